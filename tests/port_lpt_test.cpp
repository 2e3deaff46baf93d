// LPTPORTS_: address resolution, the register state after opening, the bit
// operations, the port report, and the way out when no port can be opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#include <sys/io.h>
#define KESTRO_TEST_RAW_IO 1
#endif

#include "app/PortSelect.h"
#include "engine/SpiChip.h"
#include "port/LptPorts.h"
#include "tests/support/RecordingPort.h"

namespace kestro {
namespace {

using test::InstalledPort;
using test::PortAccess;
using test::RecordingPort;

struct Resolution {
    const char* name;
    int lpt;
    int userAddress; // 0: none
    int result;
    int base; // after opening
};

class LptResolution : public testing::TestWithParam<Resolution> {};

TEST_P(LptResolution, BaseAddressResultAndRegisterState) {
    const Resolution& c = GetParam();
    InstalledPort<RecordingPort> port;
    port->control = 0xF4; // INIT set, the upper bits too
    LPTPORTS_ lpt;
    lpt.setCable(2);
    if (c.userAddress) lpt.setUserAddress(c.userAddress);
    EXPECT_EQ(lpt.openLpt(c.lpt), c.result);
    EXPECT_EQ(lpt.baseAddress(), c.base);
    EXPECT_EQ(lpt.lptNumber(), c.lpt);
    if (c.result < 0) {
        EXPECT_EQ(port->opens, 0);
        EXPECT_TRUE(port->log.empty());
        return;
    }
    EXPECT_EQ(port->opens, 1);
    EXPECT_EQ(port->target.base, c.base);
    EXPECT_EQ(port->target.lptNumber, c.lpt);
    EXPECT_EQ(port->target.userAddress, c.userAddress != 0);
    EXPECT_EQ(port->target.cable, 2);
    // Data lines all high, then one read-modify-write of the control register
    // each: set bit 0, set bit 1, clear bit 2, set bit 3.
    const auto d = static_cast<std::uint16_t>(c.base);
    const auto ctl = static_cast<std::uint16_t>(c.base + 2);
    const std::vector<std::pair<bool, std::uint16_t>> expected = {
        {true, d},    {false, ctl}, {true, ctl},  {false, ctl}, {true, ctl},
        {false, ctl}, {true, ctl},  {false, ctl}, {true, ctl}};
    std::vector<std::pair<bool, std::uint16_t>> got;
    for (const PortAccess& a : port->log) got.emplace_back(a.write, a.port);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(port->data, 0xFF);
    EXPECT_EQ(port->control, 0xFB);
    std::vector<int> controlWrites;
    for (const PortAccess& a : port->log)
        if (a.write && a.port == ctl) controlWrites.push_back(a.value);
    EXPECT_EQ(controlWrites, (std::vector<int>{0xF5, 0xF7, 0xF3, 0xFB}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lpt, LptResolution, testing::Values(
    Resolution{"lpt1",            1, 0,       0, 0x378},
    Resolution{"lpt2",            2, 0,       0, 0x278},
    Resolution{"lpt3",            3, 0,      -1, 0},
    Resolution{"lpt3UserAddress", 3, 0x3BC,  -1, 0},
    Resolution{"lpt2UserAddress", 2, 0x38AE,  0, 0x38AE},
    Resolution{"lpt1UserAddress", 1, 0xD010,  0, 0xD010},
    // base+2 must stay a 16-bit port number
    Resolution{"addressTooWide",  1, 0x10378, -1, 0x10378},
    Resolution{"addressAtTop",    1, 0xFFFE, -1, 0xFFFE}),
    [](const testing::TestParamInfo<Resolution>& i) { return std::string(i.param.name); });
// clang-format on

TEST(LptBits, WithoutABaseAddressEveryOperationFailsUntouched) {
    InstalledPort<RecordingPort> port;
    LPTPORTS_ lpt;
    ASSERT_EQ(lpt.openLpt(3), -1);
    EXPECT_EQ(lpt.setData(0), -1);
    EXPECT_EQ(lpt.clearData(7), -1);
    EXPECT_EQ(lpt.setControl0(), -1);
    EXPECT_EQ(lpt.setControl1(), -1);
    EXPECT_EQ(lpt.setControl3(), -1);
    EXPECT_EQ(lpt.clearControl1(), -1);
    EXPECT_EQ(lpt.clearControl2(), -1);
    EXPECT_EQ(lpt.testSelect(), -1);
    EXPECT_EQ(lpt.testPaper(), -1);
    EXPECT_EQ(lpt.testAck(), -1);
    EXPECT_EQ(lpt.testBusy(), -1);
    EXPECT_TRUE(port->log.empty());
}

TEST(LptBits, StatusTestsReadOnceAndBusyGivesThePinLevel) {
    InstalledPort<RecordingPort> port;
    LPTPORTS_ lpt;
    struct Case {
        std::uint8_t status;
        int select, paper, ack, busy;
    };
    for (const Case& c : {Case{0x00, 0, 0, 0, 1}, Case{0x10, 1, 0, 0, 1}, Case{0x20, 0, 1, 0, 1},
                          Case{0x40, 0, 0, 1, 1}, Case{0x80, 0, 0, 0, 0}, Case{0x7F, 1, 1, 1, 1}}) {
        port->status = c.status;
        port->clear();
        EXPECT_EQ(lpt.testSelect(), c.select) << int(c.status);
        EXPECT_EQ(lpt.testPaper(), c.paper) << int(c.status);
        EXPECT_EQ(lpt.testAck(), c.ack) << int(c.status);
        EXPECT_EQ(lpt.testBusy(), c.busy) << int(c.status);
        ASSERT_EQ(port->log.size(), 4u);
        for (const PortAccess& a : port->log) {
            EXPECT_FALSE(a.write);
            EXPECT_EQ(a.port, 0x379);
        }
    }
}

TEST(LptBits, DataBitsAreReadModifyWritesOfTheLiveRegister) {
    InstalledPort<RecordingPort> port;
    LPTPORTS_ lpt;
    for (int bit = 0; bit < 8; ++bit) {
        port->data = 0x00;
        port->clear();
        EXPECT_EQ(lpt.setData(bit), 0);
        port->data = 0xFF;
        EXPECT_EQ(lpt.clearData(bit), 0);
        ASSERT_EQ(port->log.size(), 4u);
        EXPECT_EQ(port->log[1].value, 1 << bit);
        EXPECT_EQ(port->log[3].value, 0xFF & ~(1 << bit));
    }
    // No shadow copy: a change made behind the program's back is kept.
    port->data = 0x81;
    lpt.setData(1);
    EXPECT_EQ(port->data, 0x83);
}

// ---- the port report of openPort -------------------------------------------------

TEST(PortReport, NamesThePortAndAUserAddressInHex) {
    InstalledPort<RecordingPort> port;
    SPI_CHIP lpt1("TEST", 8192, 0, 1, 1, 1, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(lpt1.openPort(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  LPT1 PORT\n");

    SPI_CHIP user("TEST", 8192, 0, 1, 1, 1, 1);
    user.setUserAddress(0x38AE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(user.openPort(2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  LPT2 PORT\n  USER SET ADDR LPT =38ae(HEX)\n");
    EXPECT_EQ(port->target.deviceName, "TEST");
}

// Runs openPort in a child with standard output joined to standard error, so
// that one pattern sees both streams in the order they were written.
void openPortJoined(SPI_CHIP& chip, int lpt) {
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    chip.openPort(lpt);
    std::fprintf(stderr, "openPort returned\n");
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(LptDeathTest, NoBaseAddressEndsTheRunWithStatusOne) {
    InstalledPort<RecordingPort> port;
    SPI_CHIP chip("TEST", 8192, 0, 1, 1, 1, 1);
    EXPECT_EXIT(openPortJoined(chip, 3), testing::ExitedWithCode(1), "^  LPT PORT NOT FOUND..\n$");
}

// The machine-bound backends fail here unless the machine has what they need.
bool hasParport0() {
    return std::filesystem::exists("/dev/parport0");
}
bool rawIoGranted() {
#if defined(KESTRO_TEST_RAW_IO)
    if (ioperm(0x378, 3, 1) != 0) return false;
    ioperm(0x378, 3, 0);
    return true;
#else
    return false;
#endif
}

struct BackendFailure {
    const char* name;
    const char* setting;
    const char* line;              // the one stderr line, a pattern
    bool (*opensHere)() = nullptr; // the case cannot fail on this machine
};

class KestroPortDeathTest : public testing::TestWithParam<BackendFailure> {};

TEST_P(KestroPortDeathTest, BackendFailureIsOneLineThenNotFoundAndStatusOne) {
    if (GetParam().opensHere && GetParam().opensHere())
        GTEST_SKIP() << "this machine has the port the backend needs";
    auto previous = setPortIo(portBackendFor(GetParam().setting));
    SPI_CHIP chip("TEST", 8192, 0, 1, 1, 1, 1);
    EXPECT_EXIT(openPortJoined(chip, 1), testing::ExitedWithCode(1),
                std::string("^kestro: ") + GetParam().line + "\n  LPT PORT NOT FOUND..\n$");
    setPortIo(std::move(previous));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, KestroPortDeathTest, testing::Values(
    BackendFailure{"unknown",       "parallel", "unknown KESTRO_PORT value 'parallel' \\(use ppdev, direct, gpio:MAP, spidev:dev=DEVICE,reset=CHIP:LINE, ftdi:mode=mpsse\\|syncbb, plugin:PATH or sim\\)"},
    BackendFailure{"spidevMissing", "spidev:dev=/nonexistent/spidev0.0,reset=gpiochip0:25",
                   "/nonexistent/spidev0.0: no such SPI device \\(enable the controller: [^\n]*\\)"},
    BackendFailure{"pluginNoPath",  "plugin:",  "KESTRO_PORT=plugin: needs the library path after the colon"},
    BackendFailure{"pluginBare",    "plugin",   "KESTRO_PORT=plugin needs the library: plugin:PATH"},
    BackendFailure{"pluginMissing", "plugin:/nonexistent/libdlportio.so",
                   "cannot load port plugin /nonexistent/libdlportio.so: [^\n]*"},
    BackendFailure{"pluginNoSymbol", "plugin:" KESTRO_FAKE_DLPORTIO_NOWRITE,
                   "port plugin [^\n]* lacks DlPortWritePortUchar"},
    BackendFailure{"ppdevNoPort",   "ppdev",
                   "/dev/parport0: no such device \\(no parallel port, or the parport_pc and "
                   "ppdev modules are not loaded\\)", hasParport0},
    BackendFailure{"directRefused", "direct",
                   "(ioperm refused for ports 378\\.\\.37a\\(HEX\\): [^\n]*|"
                   "KESTRO_PORT=direct is not available[^\n]*)", rawIoGranted}),
    [](const testing::TestParamInfo<BackendFailure>& i) { return std::string(i.param.name); });
// clang-format on

TEST(LptDeathTest, AddressBeyondSixteenBitsIsOneLine) {
    InstalledPort<RecordingPort> port;
    SPI_CHIP chip("TEST", 8192, 0, 1, 1, 1, 1);
    chip.setUserAddress(0x10378);
    EXPECT_EXIT(openPortJoined(chip, 1), testing::ExitedWithCode(1),
                "^kestro: port address 10378\\(HEX\\) is outside the 16-bit I/O space\n"
                "  LPT PORT NOT FOUND..\n$");
}

} // namespace
} // namespace kestro
