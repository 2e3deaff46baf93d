// Installed setuid root or with file capabilities: files are opened with the
// user's rights; the installed rights come back only to open a port that
// needs them (raw I/O), before any file is read, and are given up for good
// right after. The ids are a fake (the tests run as root, never setuid).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "port/DirectPort.h"
#include "port/Host.h"
#include "port/PluginPort.h"
#include "port/PortIo.h"
#include "tests/support/FakeDevice.h"

namespace kestro {
namespace {

constexpr unsigned kUser = 1000, kRoot = 0;

// The kernel's rules for the ids and the raw-I/O capability, as a setuid-root
// program (real user, effective and saved root) or one with the capability
// in its file (all ids the user's) sees them.
class FakeIds final : public UserIds {
public:
    unsigned ruid = kUser, euid = kRoot, suid = kRoot;
    bool secure = true;
    bool permitted = true, effective = true; // the capability
    bool noNewPrivs = false;
    // Faults: a call that fails, a drop that leaves the saved id or the
    // capability, a root that stays reachable.
    bool failEffective = false, failAll = false, keepSaved = false, keepCaps = false,
         rootReachable = false;
    std::vector<std::string> log;

    static FakeIds fileCapabilities() {
        FakeIds ids;
        ids.euid = ids.suid = kUser;
        return ids;
    }
    bool privileged() override { return secure; }
    IdSet get() override { return {ruid, euid, suid, kUser, kUser, kUser}; }
    bool setEffective(unsigned uid, unsigned) override {
        log.push_back("effective " + std::to_string(uid));
        if (failEffective || (euid != kRoot && uid != ruid && uid != suid)) return false;
        if (euid == kRoot && uid != kRoot) effective = false;
        if (euid != kRoot && uid == kRoot) effective = permitted;
        euid = uid;
        return true;
    }
    bool setAll(unsigned uid, unsigned) override {
        log.push_back("all " + std::to_string(uid));
        if (failAll) return false;
        ruid = euid = uid;
        if (!keepSaved) suid = uid;
        if (uid != kRoot && suid != kRoot && !keepCaps) permitted = effective = false;
        return true;
    }
    bool setCapabilities(Caps caps) override {
        log.push_back(caps == Caps::kLowered  ? "caps lowered"
                      : caps == Caps::kRaised ? "caps raised"
                                              : "caps cleared");
        effective = caps == Caps::kRaised && permitted;
        if (caps == Caps::kCleared) {
            if (!keepCaps) permitted = effective = false;
            noNewPrivs = true;
        }
        return true;
    }
    bool hasCapabilities() override { return permitted || effective; }
    bool canBecomeRoot() override {
        log.push_back("setuid 0");
        return rootReachable || ruid == kRoot || suid == kRoot;
    }
    // "effective N" while the way back is open, "all N" once it is closed;
    // "+rawio" while the capability is in effect.
    std::string state() const {
        std::string s = ruid == euid && euid == suid ? "all " : "effective ";
        s += std::to_string(euid);
        if (effective) s += " +rawio";
        return s;
    }
};

// A port that needs the installed rights (raw I/O) or not; tells the ids it
// was opened with.
class FakePort final : public PortIo {
public:
    FakePort(bool raw, FakeIds& ids, std::vector<std::string>& seen)
        : raw_(raw), ids_(ids), seen_(seen) {}
    bool open(const PortTarget& t, std::string&) override {
        seen_.push_back("port open " + std::to_string(t.base) + ": " + ids_.state());
        return true;
    }
    std::uint8_t read(std::uint16_t) override { return 0xFF; }
    void write(std::uint16_t, std::uint8_t) override {}
    bool needsPrivileges() const override { return raw_; }

private:
    bool raw_;
    FakeIds& ids_;
    std::vector<std::string>& seen_;
};

class RunPrivileges : public ::testing::Test {
protected:
    void SetUp() override { setUserIds(&ids); }
    void TearDown() override {
        setUserIds(nullptr);
        if (previous_) setPortIo(std::move(previous_));
    }
    void usePort(bool raw) { previous_ = setPortIo(std::make_unique<FakePort>(raw, ids, seen)); }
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
    std::size_t indexOf(const std::string& what) const {
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == what) return i;
        return seen.size();
    }

    FakeIds ids;
    std::vector<std::string> seen;
    std::unique_ptr<PortIo> previous_;
};

TEST_F(RunPrivileges, RootOnlyToTakeARawPortThenTheUsersForGood) {
    usePort(true);
    test::RunBench b;
    watch(b.bytewise);
    const std::string image = b.dir.path() + "/out.bin";
    const auto r = b.run({image, "/cr", "/size=4", "/lptaddr=3bc"});
    EXPECT_EQ(r.status, 0);
    // Root's while the port is taken (no line driven, before anything else
    // of the run's set-up), then the user's for good.
    EXPECT_TRUE(saw("setInitialDelay: all 1000"));
    EXPECT_LT(indexOf("port open 956: effective 0 +rawio"), indexOf("openPort: all 1000"));
    EXPECT_TRUE(saw("powerUp: all 1000"));
    EXPECT_EQ(ids.state(), "all 1000");
    EXPECT_TRUE(ids.noNewPrivs);
}

// The image is read only after the drop: a missing one ends the run with the
// rights already given up and the port taken (on the old order the run ended
// still able to become root again).
TEST_F(RunPrivileges, TheImageIsReadOnlyAfterTheDrop) {
    usePort(true);
    test::RunBench b;
    const auto r = b.run({b.dir.path() + "/missing.hex", "/cw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ids.state(), "all 1000");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "port open 888: effective 0 +rawio");
}

// Installed with the raw-I/O capability (no id changes): the capability is
// out of effect at the start, in effect only to take the port, then cleared.
TEST_F(RunPrivileges, FileCapabilitiesAreLoweredThenCleared) {
    ids = FakeIds::fileCapabilities();
    usePort(true);
    test::RunBench b;
    watch(b.bytewise);
    EXPECT_EQ(b.run({b.dir.path() + "/out.bin", "/cr", "/size=4"}).status, 0);
    EXPECT_TRUE(saw("setInitialDelay: all 1000"));
    EXPECT_TRUE(saw("port open 888: all 1000 +rawio"));
    EXPECT_TRUE(saw("powerUp: all 1000"));
    EXPECT_FALSE(ids.permitted);
    EXPECT_TRUE(ids.noNewPrivs);
}

// Every other port (ppdev, GPIO, the simulator, a plugin) is opened with the
// user's own rights, after the drop.
TEST_F(RunPrivileges, OtherPortsNeverGetTheInstalledRights) {
    for (const bool setuidRoot : {true, false}) {
        ids = setuidRoot ? FakeIds() : FakeIds::fileCapabilities();
        resetPrivileges();
        seen.clear();
        usePort(false);
        test::RunBench b;
        watch(b.bytewise);
        EXPECT_EQ(b.run({b.dir.path() + "/out.bin", "/cr", "/size=4"}).status, 0);
        EXPECT_TRUE(saw("openPort: all 1000")) << setuidRoot;
        for (const auto& s : seen) {
            EXPECT_EQ(s.find("effective 0"), std::string::npos) << s;
            EXPECT_EQ(s.find("rawio"), std::string::npos) << s;
        }
    }
}

TEST_F(RunPrivileges, NotPrivilegedNothingChanges) {
    ids.euid = ids.suid = ids.ruid;
    ids.secure = false;
    usePort(true);
    test::RunBench b;
    EXPECT_EQ(b.run({b.dir.path() + "/out.bin", "/cr", "/size=4"}).status, 0);
    EXPECT_TRUE(ids.log.empty());
}

// Ids that cannot be set, or a drop that cannot be confirmed, stop the run
// (status 1) before any line is driven.
TEST_F(RunPrivileges, ADropThatFailsOrCannotBeConfirmedStopsTheRun) {
    usePort(true);
    const std::vector<std::pair<const char*, void (*)(FakeIds&)>> faults = {
        {"effective ids refused", [](FakeIds& f) { f.failEffective = true; }},
        {"all ids refused", [](FakeIds& f) { f.failAll = true; }},
        {"saved id kept", [](FakeIds& f) { f.keepSaved = true; }},
        {"capability kept", [](FakeIds& f) { f.keepCaps = true; }},
        {"root reachable", [](FakeIds& f) { f.rootReachable = true; }},
    };
    for (const auto& [name, fault] : faults) {
        ids = FakeIds();
        fault(ids);
        resetPrivileges();
        test::RunBench b;
        testing::internal::CaptureStderr();
        EXPECT_EQ(b.run({b.dir.path() + "/out.bin", "/cr"}).status, 1) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("kestro: cannot ", 0), 0u) << name << ": " << err;
        EXPECT_EQ(b.bytewise.count("openPort"), 0) << name;
        EXPECT_EQ(b.bytewise.count("readCodeByte"), 0) << name;
    }
}

// Privileged, a port plugin (a user's library with the installed rights) is
// refused, whether setuid or with capabilities.
TEST_F(RunPrivileges, APluginIsRefusedWhenPrivileged) {
    for (const bool setuidRoot : {true, false}) {
        ids = setuidRoot ? FakeIds() : FakeIds::fileCapabilities();
        resetPrivileges();
        EXPECT_TRUE(processRunsSetId()) << setuidRoot;
        PluginPort plugin("/nonexistent/libport.so");
        std::string error;
        EXPECT_FALSE(plugin.open(PortTarget{}, error));
        EXPECT_EQ(error.rfind("refusing to load a port plugin", 0), 0u) << error;
    }
}

// Raw I/O for a user: only a parallel port's window (any other may reach
// power control, SMBus or disks).
TEST(DirectPortWindow, OnlyParallelPortsForAUser) {
    const std::string ioports = "0000-0cf7 : PCI Bus 0000:00\n"
                                "  0000-001f : dma1\n"
                                "  0378-037a : parport0\n"
                                "  0400-047f : pnp 00:00\n"
                                "    0404-0407 : ACPI PM1a_CNT_BLK\n"
                                "d000-dfff : PCI Bus 0000:02\n"
                                "  d010-d017 : parport1\n"
                                "  d020-d027 : 0000:02:00.0\n";
    EXPECT_TRUE(parallelPortBase(0x378, ""));
    EXPECT_TRUE(parallelPortBase(0x278, ""));
    EXPECT_TRUE(parallelPortBase(0x3BC, ""));
    EXPECT_TRUE(parallelPortBase(0xD010, ioports));
    EXPECT_TRUE(parallelPortBase(0xD015, ioports));
    EXPECT_FALSE(parallelPortBase(0xD016, ioports)); // base+2 outside the region
    EXPECT_FALSE(parallelPortBase(0x405, ioports));
    EXPECT_FALSE(parallelPortBase(0xD020, ioports));
    EXPECT_FALSE(parallelPortBase(0x0, "0000-0000 : parport0\n")); // the unprivileged view
}

TEST_F(RunPrivileges, DirectRefusesAnyOtherWindowWhenPrivileged) {
    std::string error;
    auto port = makeDirectPort(error);
    if (!port) GTEST_SKIP() << error;
    EXPECT_TRUE(port->needsPrivileges());
    PortTarget t;
    t.base = 0x405;
    EXPECT_FALSE(port->open(t, error));
    EXPECT_EQ(error.rfind("port 405(HEX) is not a parallel port", 0), 0u) << error;
    // The run opens it again after the drop: the same answer.
    std::string again;
    EXPECT_FALSE(port->open(t, again));
    EXPECT_EQ(again, error);
}

// Real installed copies of kestro, run by nobody: setuid root, and with the
// raw-I/O capability in the file (where the tests run as root on a file
// system that honours both).
constexpr uid_t kNobody = 65534;

class InstalledCopy : public ::testing::Test {
protected:
    enum class How { kSetuidRoot, kCapability };

    // Skips the test where the copy cannot be made or cannot run privileged.
    void install(How how) {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make an installed copy";
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line == "NoNewPrivs:\t1") GTEST_SKIP() << "no new privileges for this process";
        struct statvfs fs {};
        if (statvfs(dir.path().c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID))
            GTEST_SKIP() << dir.path() << " is mounted nosuid";
        bin = dir.file("kestro");
        std::filesystem::copy_file(test::kestroBinary(), bin);
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        if (how == How::kSetuidRoot) {
            ASSERT_EQ(chmod(bin.c_str(), 04755), 0);
        } else {
            ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
            // cap_sys_rawio+ep, as setcap writes it.
            vfs_cap_data caps{};
            caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
            caps.data[0].permitted = 1u << CAP_SYS_RAWIO;
            if (setxattr(bin.c_str(), "security.capability", &caps, sizeof caps, 0) != 0)
                GTEST_SKIP() << "no file capabilities here";
        }
        own = dir.file("own");
        std::filesystem::create_directory(own);
        ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
        // The copy must start as nobody (the capability may be outside this
        // machine's bounding set: then the kernel refuses the program).
        if (runAsNobody({"--version"}, "sim") != 0) GTEST_SKIP() << "the copy does not run";
    }

    // Runs the copy as nobody with KESTRO_PORT=port; returns the exit status
    // and keeps standard error.
    int runAsNobody(const std::vector<std::string>& args, const std::string& port) {
        const std::string errFile = dir.file("stderr");
        const std::string env = "KESTRO_PORT=" + port;
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(errFd, 2);
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(126);
            std::vector<char*> argv{const_cast<char*>(bin.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
            execve(bin.c_str(), argv.data(), envp);
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        err = test::readFile(errFile);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }

    // What every installed copy refuses a user: a raw I/O window that is not
    // a parallel port, a port plugin, a device node the user may not open.
    void expectRefusals() {
        const std::string image = own + "/x.bin";
        EXPECT_EQ(runAsNobody({image, "atmega8", "/cr", "/lptaddr=300"}, "direct"), 1);
        EXPECT_NE(err.find("kestro: port 300(HEX) is not a parallel port"), std::string::npos)
            << err;
        EXPECT_EQ(
            runAsNobody({image, "atmega8", "/cr"}, std::string("plugin:") + KESTRO_FAKE_DLPORTIO),
            1);
        EXPECT_NE(err.find("refusing to load a port plugin"), std::string::npos) << err;
        // A GPIO chip node only root may open: opened with nobody's rights.
        const std::string node = "/dev/gpiochip-kestro-test-" + std::to_string(getpid());
        struct Removed {
            const std::string& path;
            ~Removed() {
                std::error_code ec;
                std::filesystem::remove(path, ec);
            }
        } removed{node};
        std::ofstream(node).close();
        if (chmod(node.c_str(), 0600) != 0) return; // /dev is not ours to write here
        EXPECT_EQ(runAsNobody({image, "atmega8", "/cr"}, "gpio:chip=" + node + ",3=1,4=2,6=3,12=4"),
                  1);
        EXPECT_NE(err.find(node + ": permission denied"), std::string::npos) << err;
        // The same for an SPI device: refused before the RESET line is taken.
        EXPECT_EQ(runAsNobody({image, "atmega8", "/cr"},
                              "spidev:dev=" + node + ",reset=/nonexistent/gpiochip:25"),
                  1);
        EXPECT_NE(err.find(node + ": permission denied (join the spi group"), std::string::npos)
            << err;
    }

    test::TempDir dir;
    std::string bin, own, err;
};

TEST_F(InstalledCopy, SetuidRootRefusesWhatTheUserMayNotDo) {
    install(How::kSetuidRoot);
    expectRefusals();

    // Files: a root-only image is not read, a closed folder not written.
    const std::string secret = dir.file("secret.bin"), closed = dir.file("closed");
    test::writeFile(secret, test::randomBytes(500, 3));
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    std::filesystem::create_directory(closed);
    const std::string app = own + "/app.bin";
    test::writeFile(app, test::randomBytes(500, 4));
    ASSERT_EQ(chown(app.c_str(), kNobody, kNobody), 0);
    const std::string sim = "sim:state=" + own + "/chip.state";
    ASSERT_EQ(runAsNobody({app, "atmega8", "/cwe"}, sim), 0) << err; // the copy works
    const std::string chip = test::readFile(own + "/chip.state");
    EXPECT_EQ(runAsNobody({secret, "atmega8", "/cwe"}, sim), 1);
    EXPECT_TRUE(test::readFile(own + "/chip.state") == chip); // the root-only file is not in it
    EXPECT_EQ(runAsNobody({closed + "/dump.bin", "atmega8", "/cr"}, sim), 1);
    EXPECT_FALSE(std::filesystem::exists(closed + "/dump.bin"));
}

TEST_F(InstalledCopy, FileCapabilityRefusesWhatTheUserMayNotDo) {
    install(How::kCapability);
    expectRefusals();
}

} // namespace
} // namespace kestro
