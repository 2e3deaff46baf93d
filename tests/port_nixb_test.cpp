// The port-unlock driver link against a fake driver: identity exchange, the
// 136-byte port request, retries, lock and unlock results and messages; and
// MSTR.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/SpiChip.h"
#include "port/LptPorts.h"
#include "port/NixbLpt.h"
#include "tests/support/RecordingPort.h"

namespace kestro {
namespace {

using test::InstalledPort;
using test::RecordingPort;

struct Request {
    std::uint32_t code;
    std::vector<unsigned char> in;
    std::uint32_t outSize;
};

// What the fake driver does and what it saw; shared by every channel the
// link creates.
struct FakeDriver {
    bool installed = true;
    std::uint32_t identity = 0x11101974;
    bool acceptPortRequests = true;

    std::vector<std::string> opened;
    int closes = 0;
    std::vector<Request> requests;
    std::vector<std::string> events;
    int lastErrorClears = 0;
};

FakeDriver* gDriver = nullptr;

class FakeChannel final : public DriverChannel {
public:
    bool openDevice(const char* name) override {
        gDriver->opened.push_back(name);
        return gDriver->installed;
    }
    void closeDevice() override { ++gDriver->closes; }
    bool control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize) override {
        const auto* p = static_cast<const unsigned char*>(in);
        gDriver->requests.push_back({code, std::vector<unsigned char>(p, p + inSize), outSize});
        if (code == 0x223008 && out != nullptr && outSize == 4) {
            std::memcpy(out, &gDriver->identity, 4);
            return true;
        }
        return code == 0x22300C && gDriver->acceptPortRequests;
    }
    void openEvent(const char* name) override { gDriver->events.push_back(name); }
    void clearLastError() override { ++gDriver->lastErrorClears; }
};

class DriverLink : public testing::Test {
protected:
    void SetUp() override {
        gDriver = &driver;
        setDriverChannelFactory(
            []() -> std::unique_ptr<DriverChannel> { return std::make_unique<FakeChannel>(); });
    }
    void TearDown() override {
        setDriverChannelFactory(nullptr);
        gDriver = nullptr;
    }

    static std::vector<unsigned char> portRequest(int index, int command) {
        std::vector<unsigned char> r(136, 0);
        r[0] = static_cast<unsigned char>(index);
        r[4] = static_cast<unsigned char>(command);
        return r;
    }

    FakeDriver driver;
};

TEST_F(DriverLink, IdentifiesTheDriverThenSendsPortRequests) {
    {
        CNixbLpt link;
        EXPECT_EQ(link.openLink(), 1);
        EXPECT_EQ(driver.opened, (std::vector<std::string>{"\\\\.\\LPTNIXBARLINK0"}));
        ASSERT_EQ(driver.requests.size(), 1u);
        EXPECT_EQ(driver.requests[0].code, 0x223008u);
        EXPECT_EQ(driver.requests[0].in, (std::vector<unsigned char>{0, 0, 0, 0}));
        EXPECT_EQ(driver.requests[0].outSize, 4u);
        EXPECT_EQ(driver.events, (std::vector<std::string>{"LPTNIXBAREV0P0", "LPTNIXBAREV0P1"}));

        EXPECT_EQ(link.lockPort(2), 0);
        EXPECT_NE(link.releasePort(1), 0);
        ASSERT_EQ(driver.requests.size(), 3u);
        EXPECT_EQ(driver.requests[1].code, 0x22300Cu);
        EXPECT_EQ(driver.requests[1].in, portRequest(1, 2));
        EXPECT_EQ(driver.requests[1].outSize, 0u);
        EXPECT_EQ(driver.requests[2].in, portRequest(0, 3));
        // Found once, the driver is not looked for again.
        EXPECT_EQ(driver.opened.size(), 1u);
        EXPECT_EQ(driver.lastErrorClears, 3);
        EXPECT_EQ(driver.closes, 0);
    }
    EXPECT_EQ(driver.closes, 1);
}

TEST_F(DriverLink, WrongIdentityClosesTheDeviceAndTheNextCallTriesAgain) {
    driver.identity = 0x12345678;
    CNixbLpt link;
    EXPECT_EQ(link.openLink(), 0);
    EXPECT_EQ(driver.closes, 1);
    EXPECT_TRUE(driver.events.empty());
    EXPECT_EQ(link.lockPort(1), 1); // not present: nothing is sent
    EXPECT_EQ(driver.opened.size(), 2u);
    driver.identity = 0x11101974;
    EXPECT_EQ(link.openLink(), 1);
    EXPECT_EQ(driver.opened.size(), 3u);
    for (const Request& r : driver.requests) EXPECT_EQ(r.code, 0x223008u);
}

struct LinkCase {
    const char* name;
    bool installed;
    bool accepts;
    int lock;    // lockPort result
    bool unlock; // releasePort result nonzero
    const char* unlockText;
    int unlockResult;
};

class LinkResults : public DriverLink, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkResults, LockUnlockAndTheUnlockMessage) {
    const LinkCase& c = GetParam();
    driver.installed = c.installed;
    driver.acceptPortRequests = c.accepts;
    CNixbLpt link;
    EXPECT_EQ(link.lockPort(1), c.lock);
    EXPECT_EQ(link.releasePort(1) != 0, c.unlock);

    LPTPORTS_ port;
    testing::internal::CaptureStdout();
    EXPECT_EQ(port.unlockPort(2), c.unlockResult);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.unlockText);
    if (c.installed) {
        EXPECT_EQ(driver.requests.back().in, portRequest(1, 3));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Driver, LinkResults, testing::Values(
    LinkCase{"absent",   false, true,  1, false, "  Lpt Nixbar NOT Found\n",        0},
    LinkCase{"refusing", true,  false, 2, false, "  Already Not Locked\n",          0},
    LinkCase{"willing",  true,  true,  0, true,  "  UnLock port - successfull !\n", 1}),
    [](const testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST_F(DriverLink, OpenPortReportsALockedPortOnlyWhenTheDriverLockedIt) {
    InstalledPort<RecordingPort> port;
    SPI_CHIP locked("TEST", 8192, 0, 1, 1, 1, 1);
    locked.setUserAddress(0x3BC);
    testing::internal::CaptureStdout();
    locked.openPort(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  LPT2 PORT\n  USER SET ADDR LPT =3bc(HEX)\n"
                                                      "  LPT-port is locked (by LptNixbar.sys)!\n");
    // The lock names the LPT number, not the user address.
    EXPECT_EQ(driver.requests.back().in, portRequest(1, 2));

    driver.acceptPortRequests = false;
    SPI_CHIP refused("TEST", 8192, 0, 1, 1, 1, 1);
    testing::internal::CaptureStdout();
    refused.openPort(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  LPT1 PORT\n");
}

TEST(DefaultDriverLink, FindsNoDriverHere) {
    CNixbLpt link;
    EXPECT_EQ(link.openLink(), 0);
    EXPECT_EQ(link.lockPort(1), 1);
    EXPECT_EQ(link.releasePort(1), 0);
}

TEST(Mstr, OwnsACopyAndReadsEmptyWhenUnset) {
    MSTR s;
    EXPECT_STREQ(s.text(), "");
    EXPECT_EQ(s.capacity(), 1);
    EXPECT_EQ(s.valid(), 1);
    char name[] = "AB";
    s.assign(name);
    name[0] = 'X';
    EXPECT_STREQ(s.text(), "AB");
    EXPECT_EQ(s.capacity(), 3);
    s.assign(s.text()); // its own text
    EXPECT_STREQ(s.text(), "AB");
    s.assign(nullptr);
    EXPECT_STREQ(s.text(), "");
    EXPECT_EQ(s.capacity(), 1);
}

} // namespace
} // namespace kestro
