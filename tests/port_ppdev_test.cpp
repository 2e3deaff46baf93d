// The ppdev backend against a fake kernel: which /dev/parportN a port
// resolves to, the claim, the register-to-request mapping, and the errors.
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "port/LptPorts.h"
#include "port/PpdevPort.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

// The kernel's side: register values and what was asked of it.
struct FakeKernel {
    int openResult = 5;                    // fd, or -errno
    std::map<unsigned long, int> failures; // request -> errno
    unsigned char data = 0x00;
    unsigned char status = 0x00;
    unsigned char control = 0x00;
    std::vector<std::string> calls;
};

std::string requestName(unsigned long r) {
    switch (r) {
    case PPEXCL:
        return "EXCL";
    case PPCLAIM:
        return "CLAIM";
    case PPRELEASE:
        return "RELEASE";
    case PPRDATA:
        return "RDATA";
    case PPWDATA:
        return "WDATA";
    case PPRSTATUS:
        return "RSTATUS";
    case PPRCONTROL:
        return "RCONTROL";
    case PPWCONTROL:
        return "WCONTROL";
    default:
        return "other";
    }
}

class FakePpdev final : public PpdevCalls {
public:
    explicit FakePpdev(std::shared_ptr<FakeKernel> k) : k_(std::move(k)) {}
    int open(const char* path) override {
        k_->calls.push_back(std::string("open ") + path);
        return k_->openResult;
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        std::string call = requestName(request) + " fd" + std::to_string(fd);
        auto* byte = static_cast<unsigned char*>(arg);
        switch (request) {
        case PPRDATA:
            *byte = k_->data;
            break;
        case PPRSTATUS:
            *byte = k_->status;
            break;
        case PPRCONTROL:
            *byte = k_->control;
            break;
        case PPWDATA:
        case PPWCONTROL: {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %02x", *byte);
            call += hex;
            break;
        }
        default:
            break;
        }
        k_->calls.push_back(call);
        const auto f = k_->failures.find(request);
        return f == k_->failures.end() ? 0 : -f->second;
    }
    void close(int fd) override { k_->calls.push_back("close fd" + std::to_string(fd)); }

private:
    std::shared_ptr<FakeKernel> k_;
};

PortTarget lpt(int number, std::uint16_t base, bool user = false) {
    PortTarget t;
    t.base = base;
    t.lptNumber = number;
    t.userAddress = user;
    return t;
}

class Ppdev : public testing::Test {
protected:
    // One folder per port under proc/, each with a base-addr file.
    void addPort(const std::string& name, const std::string& baseAddr) {
        std::filesystem::create_directories(dir.file("proc/" + name));
        if (!baseAddr.empty()) test::writeFile(dir.file("proc/" + name + "/base-addr"), baseAddr);
    }
    std::unique_ptr<PpdevPort> port() {
        return std::make_unique<PpdevPort>(std::make_unique<FakePpdev>(kernel), dir.file("proc"),
                                           "/dev");
    }
    test::TempDir dir;
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
};

TEST_F(Ppdev, RegistersMapToTheDataStatusAndControlRequests) {
    addPort("parport0", "888\t1912\n");
    auto p = port();
    std::string error;
    ASSERT_TRUE(p->open(lpt(1, 0x378), error)) << error;
    kernel->data = 0xA5;
    kernel->status = 0x7F; // raw: BUSY reads 0 while pin 11 is high
    kernel->control = 0x0B;

    p->write(0x378, 0x5A);
    EXPECT_EQ(p->read(0x378), 0xA5);
    EXPECT_EQ(p->read(0x379), 0x7F);
    p->write(0x379, 0x00); // input register: nothing to do
    EXPECT_EQ(p->read(0x37A), 0x0B);
    p->write(0x37A, 0xEB); // only the four line bits reach the kernel
    EXPECT_EQ(p->read(0x37B), 0xFF);
    p->write(0x377, 0x00);
    p->close();
    p->close();
    p.reset();

    EXPECT_EQ(kernel->calls,
              (std::vector<std::string>{"open /dev/parport0", "EXCL fd5", "CLAIM fd5",
                                        "WDATA fd5 5a", "RDATA fd5", "RSTATUS fd5", "RCONTROL fd5",
                                        "WCONTROL fd5 0b", "RELEASE fd5", "close fd5"}));
}

TEST_F(Ppdev, OpeningThePortThroughLptportsWritesItsInitialState) {
    auto* raw = port().release();
    auto previous = setPortIo(std::unique_ptr<PortIo>(raw));
    kernel->control = 0x04;
    {
        LPTPORTS_ l;
        EXPECT_EQ(l.openLpt(1), 0);
    }
    setPortIo(std::move(previous));
    // The soft copy stays 0x04 in the fake, so each write shows one bit's change.
    EXPECT_EQ(kernel->calls, (std::vector<std::string>{
                                 "open /dev/parport0", "EXCL fd5", "CLAIM fd5", "WDATA fd5 ff",
                                 "RCONTROL fd5", "WCONTROL fd5 05", "RCONTROL fd5",
                                 "WCONTROL fd5 06", "RCONTROL fd5", "WCONTROL fd5 00",
                                 "RCONTROL fd5", "WCONTROL fd5 0c", "RELEASE fd5", "close fd5"}));
}

struct Resolve {
    const char* name;
    std::vector<std::pair<const char*, const char*>> ports; // proc entries
    PortTarget target;
    const char* device; // empty: no device
    const char* error;
};

class PpdevResolve : public Ppdev, public testing::WithParamInterface<Resolve> {};

TEST_P(PpdevResolve, DevicePath) {
    for (const auto& [name, base] : GetParam().ports) addPort(name, base);
    std::string error;
    EXPECT_EQ(port()->devicePath(GetParam().target, error), GetParam().device);
    const std::string proc = dir.file("proc");
    if (const auto at = error.find(proc); at != std::string::npos)
        error.replace(at, proc.size(), "PROC");
    EXPECT_EQ(error, GetParam().error);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kernel, PpdevResolve, testing::Values(
    Resolve{"baseMatch",        {{"parport0", "956\t1980\n"}, {"parport1", "888\t1912\n"}, {"default", ""}},
            lpt(1, 0x378), "/dev/parport1", ""},
    Resolve{"lpt1Fallback",     {{"parport0", "53264\t-1\n"}}, lpt(1, 0x378), "/dev/parport0", ""},
    Resolve{"lpt2Fallback",     {{"parport0", "53264\t-1\n"}}, lpt(2, 0x278), "/dev/parport1", ""},
    Resolve{"noProcLpt2",       {}, lpt(2, 0x278), "/dev/parport1", ""},
    Resolve{"userAddressMatch", {{"parport0", "888\n"}, {"parport12", "53264\t53272\n"}},
            lpt(1, 0xD010, true), "/dev/parport12", ""},
    Resolve{"userAddressUnknown", {{"parport0", "888\n"}}, lpt(1, 0x3BC, true), "",
            "no parallel port at 3bc(HEX) is known to the kernel (see PROC); "
            "KESTRO_PORT=direct drives other cards"}),
    [](const testing::TestParamInfo<Resolve>& i) { return std::string(i.param.name); });
// clang-format on

struct Failure {
    const char* name;
    int openErrno;  // 0: open succeeds
    int claimErrno; // 0: claim succeeds
    const char* error;
};

class PpdevFailure : public Ppdev, public testing::WithParamInterface<Failure> {};

TEST_P(PpdevFailure, IsOneLineAndLeavesNothingOpen) {
    const Failure& f = GetParam();
    if (f.openErrno) kernel->openResult = -f.openErrno;
    if (f.claimErrno) kernel->failures[PPCLAIM] = f.claimErrno;
    auto p = port();
    std::string error;
    EXPECT_FALSE(p->open(lpt(1, 0x378), error));
    EXPECT_EQ(error, f.error);
    EXPECT_EQ(p->read(0x378), 0xFF);
    p->write(0x378, 0);
    p.reset();
    if (f.claimErrno) {
        EXPECT_EQ(kernel->calls.back(), "close fd5");
    }
    for (const auto& c : kernel->calls) EXPECT_EQ(c.find("DATA"), std::string::npos) << c;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Errors, PpdevFailure, testing::Values(
    Failure{"noDevice",   ENOENT, 0, "/dev/parport0: no such device (no parallel port, or the "
                                     "parport_pc and ppdev modules are not loaded)"},
    Failure{"permission", EACCES, 0, "/dev/parport0: permission denied (join the lp group: "
                                     "sudo usermod -aG lp $USER, then log in again)"},
    Failure{"noPort",     ENXIO,  0, "/dev/parport0: no parallel port behind this device"},
    Failure{"held",       0, ENXIO,  "/dev/parport0: port busy (another driver such as lp, or "
                                     "another program, holds it)"},
    Failure{"busy",       0, EBUSY,  "/dev/parport0: port busy (another driver such as lp, or "
                                     "another program, holds it)"}),
    [](const testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });
// clang-format on

TEST_F(Ppdev, MissingDeviceNodeWithTheRealCalls) {
    PpdevPort p(systemPpdevCalls(), dir.file("proc"), dir.path());
    std::string error;
    EXPECT_FALSE(p.open(lpt(2, 0x278), error));
    EXPECT_EQ(error, dir.path() + "/parport1: no such device (no parallel port, or the parport_pc "
                                  "and ppdev modules are not loaded)");
}

TEST_F(Ppdev, LosingThePortMidRunEndsTheProgram) {
    auto p = port();
    std::string error;
    ASSERT_TRUE(p->open(lpt(1, 0x378), error));
    kernel->failures[PPWDATA] = ENODEV;
    EXPECT_EXIT(p->write(0x378, 0x01), testing::ExitedWithCode(1),
                "^kestro: /dev/parport0: lost the port \\(write: No such device\\)\n$");
}

} // namespace
} // namespace kestro
