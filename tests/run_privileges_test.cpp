// Installed setuid root: files are opened with the user's rights, root's
// rights come back only to open a hardware port and are given up for good
// right after. The ids are a fake (the tests run as root, never setuid).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "port/Host.h"
#include "port/PortIo.h"
#include "tests/support/FakeDevice.h"

namespace kestro {
namespace {

constexpr unsigned kUser = 1000, kRoot = 0;

// Set-user-ID root as the kernel keeps it: real, effective and saved ids.
class FakeIds final : public UserIds {
public:
    unsigned ruid = kUser, euid = kRoot, suid = kRoot;
    bool failEffective = false, failAll = false;
    std::vector<std::string> log;

    void get(unsigned& r, unsigned& e, unsigned& rg, unsigned& eg) override {
        r = ruid;
        e = euid;
        rg = eg = kUser;
    }
    bool setEffective(unsigned uid, unsigned) override {
        log.push_back("effective " + std::to_string(uid));
        if (failEffective || (uid != ruid && uid != suid)) return false;
        euid = uid;
        return true;
    }
    bool setAll(unsigned uid, unsigned) override {
        log.push_back("all " + std::to_string(uid));
        if (failAll) return false;
        ruid = euid = suid = uid;
        return true;
    }
    std::string state() const {
        if (ruid == euid && euid == suid) return "all " + std::to_string(euid);
        return "effective " + std::to_string(euid);
    }
};

class FakePort final : public PortIo {
public:
    explicit FakePort(bool hardware) : hardware_(hardware) {}
    bool open(const PortTarget&, std::string&) override { return true; }
    std::uint8_t read(std::uint16_t) override { return 0xFF; }
    void write(std::uint16_t, std::uint8_t) override {}
    bool needsPrivileges() const override { return hardware_; }

private:
    bool hardware_;
};

class RunPrivileges : public ::testing::Test {
protected:
    void SetUp() override { setUserIds(&ids); }
    void TearDown() override {
        setUserIds(nullptr);
        if (previous_) setPortIo(std::move(previous_));
    }
    void usePort(bool hardware) { previous_ = setPortIo(std::make_unique<FakePort>(hardware)); }
    // The ids at each call the device sees, by the call's name.
    void watch(test::FakeDevice& d) {
        d.onCall = [this](const std::string& call) {
            seen.push_back(call.substr(0, call.find(' ')) + ": " + ids.state());
        };
    }
    bool saw(const std::string& what) const {
        for (const auto& s : seen)
            if (s == what) return true;
        return false;
    }

    FakeIds ids;
    std::vector<std::string> seen;
    std::unique_ptr<PortIo> previous_;
};

TEST_F(RunPrivileges, RootOnlyForTheHardwarePortsOpen) {
    usePort(true);
    test::RunBench b;
    watch(b.bytewise);
    const std::string image = b.dir.path() + "/out.bin";
    const auto r = b.run({image, "/cr", "/size=4"});
    EXPECT_EQ(r.status, 0);
    // Before the port the user's ids (the image was looked at then), root's
    // while it opens, then the user's for good before the first byte.
    EXPECT_TRUE(saw("setInitialDelay: effective 1000"));
    EXPECT_TRUE(saw("openPort: effective 0"));
    EXPECT_TRUE(saw("powerUp: all 1000"));
    EXPECT_TRUE(saw("finish: all 1000"));
    EXPECT_EQ(ids.state(), "all 1000");
}

TEST_F(RunPrivileges, ASimulatedPortNeverGetsRoot) {
    usePort(false);
    test::RunBench b;
    watch(b.bytewise);
    EXPECT_EQ(b.run({b.dir.path() + "/out.bin", "/cr", "/size=4"}).status, 0);
    EXPECT_TRUE(saw("openPort: all 1000"));
    for (const auto& s : seen) EXPECT_EQ(s.find("effective 0"), std::string::npos) << s;
}

TEST_F(RunPrivileges, NotSetuidNothingChanges) {
    ids.euid = ids.suid = ids.ruid;
    usePort(true);
    test::RunBench b;
    EXPECT_EQ(b.run({b.dir.path() + "/out.bin", "/cr", "/size=4"}).status, 0);
    EXPECT_TRUE(ids.log.empty());
}

// Ids that cannot be set stop the run: before the port when the user's
// cannot be taken at the start, after it (finish, nothing read) when root's
// cannot be given up.
TEST_F(RunPrivileges, IdsThatCannotBeSetStopTheRun) {
    usePort(true);
    {
        ids.failEffective = true;
        test::RunBench b;
        EXPECT_EQ(b.run({b.dir.path() + "/out.bin", "/cr"}).status, 1);
        EXPECT_TRUE(b.bytewise.calls.empty());
    }
    resetPrivileges();
    ids.failEffective = false;
    ids.failAll = true;
    test::RunBench b;
    const std::string image = b.dir.path() + "/out.bin";
    EXPECT_EQ(b.run({image, "/cr"}).status, 1);
    EXPECT_EQ(b.bytewise.count("readCodeByte"), 0);
    EXPECT_EQ(b.bytewise.count("finish"), 1);
}

// The same on a real setuid-root copy of kestro, run by an unprivileged user
// (where the tests run as root on a file system that honours setuid).
TEST(RunSetuid, ARootOnlyFileIsNeitherReadNorWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a setuid copy";
    test::TempDir dir;
    struct statvfs fs {};
    if (statvfs(dir.path().c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID))
        GTEST_SKIP() << dir.path() << " is mounted nosuid";
    constexpr uid_t kNobody = 65534;
    const std::string bin = dir.file("kestro");
    std::filesystem::copy_file(test::kestroBinary(), bin);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(bin.c_str(), 04755), 0);
    const std::string secret = dir.file("secret.bin"), closed = dir.file("closed");
    test::writeFile(secret, test::randomBytes(500, 3));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    std::filesystem::create_directory(closed);
    const std::string own = dir.file("own");
    std::filesystem::create_directory(own);
    ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
    const std::string app = own + "/app.bin";
    test::writeFile(app, test::randomBytes(500, 4));
    ASSERT_EQ(chown(app.c_str(), kNobody, kNobody), 0);

    // Runs the setuid copy as nobody; returns the exit status.
    auto runAsNobody = [&](const std::vector<std::string>& args) {
        const std::string port = "KESTRO_PORT=sim:state=" + own + "/chip.state";
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
            std::vector<char*> argv{const_cast<char*>(bin.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            char* envp[] = {const_cast<char*>(port.c_str()), nullptr};
            execve(bin.c_str(), argv.data(), envp);
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    };

    ASSERT_EQ(runAsNobody({app, "atmega8", "/cwe"}), 0); // the copy works for the user
    const std::string chip = test::readFile(own + "/chip.state");
    EXPECT_EQ(runAsNobody({secret, "atmega8", "/cwe"}), 1);
    EXPECT_TRUE(test::readFile(own + "/chip.state") == chip); // the root-only file is not in it
    EXPECT_EQ(runAsNobody({closed + "/dump.bin", "atmega8", "/cr"}), 1);
    EXPECT_FALSE(std::filesystem::exists(closed + "/dump.bin"));
}

} // namespace
} // namespace kestro
