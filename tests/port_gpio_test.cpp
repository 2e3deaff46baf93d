// The gpio backend against a fake GPIO character device: the map, the one
// line request, the lines set per register write and read per status read,
// the inversions, the release and every refusal. Then whole runs through
// its lines wired to the simulated target, for two chips and two cables.
#include <gtest/gtest.h>
#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/PortSelect.h"
#include "app/Run.h"
#include "devices/Catalogue.h"
#include "port/GpioPort.h"
#include "port/Host.h"
#include "port/LptPorts.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/FakeGpio.h"
#include "tests/support/GpioSimWire.h"
#include "tests/support/KernelGpioSim.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/RunKestro.h"
#include "tests/support/SimBench.h"

namespace kestro {
namespace {

using test::FakeGpio;
using test::FakeGpioChip;

// ---- the map ---------------------------------------------------------------

struct MapCase {
    const char* name;
    const char* settings;
    const char* chipPath; // empty: refused
    const char* error;
};

class GpioMapParse : public testing::TestWithParam<MapCase> {};

TEST_P(GpioMapParse, AcceptsOrRefusesWithOneLine) {
    const MapCase& c = GetParam();
    GpioMap map;
    std::string error;
    const bool ok = parseGpioMap(c.settings, map, error);
    EXPECT_EQ(ok, *c.chipPath != '\0') << error;
    if (ok) {
        EXPECT_EQ(map.chipPath, c.chipPath);
    }
    EXPECT_EQ(error, c.error);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, GpioMapParse, testing::Values(
    MapCase{"example",      "chip=gpiochip0,2=17,3=27,4=22,6=23,12=24", "/dev/gpiochip0", ""},
    MapCase{"path",         "chip=/dev/gpiochip4,1=5", "/dev/gpiochip4", ""},
    MapCase{"number",       "chip=2,17=0", "/dev/gpiochip2", ""},
    MapCase{"emptyItems",   ",chip=gpiochip0,,15=3,", "/dev/gpiochip0", ""},
    MapCase{"bare",         "", "", "KESTRO_PORT=gpio needs the chip: gpio:chip=gpiochip0,PIN=LINE,... (ls /dev/gpiochip* lists the chips)"},
    MapCase{"noChip",       "2=17", "", "KESTRO_PORT=gpio needs the chip: gpio:chip=gpiochip0,PIN=LINE,... (ls /dev/gpiochip* lists the chips)"},
    MapCase{"noPin",        "chip=gpiochip0", "", "KESTRO_PORT=gpio maps no connector pin: add PIN=LINE entries (data 2-9, status 10-13 and 15, control 1, 14, 16, 17)"},
    MapCase{"pinTwice",     "chip=gpiochip0,2=17,3=27,2=18", "", "KESTRO_PORT=gpio: pin 2 is mapped twice"},
    MapCase{"lineTwice",    "chip=gpiochip0,2=17,12=17", "", "KESTRO_PORT=gpio: line 17 is given to pins 2 and 12"},
    MapCase{"ground",       "chip=gpiochip0,18=5", "", "KESTRO_PORT=gpio: pin 18 carries no signal of the port (data 2-9, status 10-13 and 15, control 1, 14, 16, 17)"},
    MapCase{"pinZero",      "chip=gpiochip0,0=5", "", "KESTRO_PORT=gpio: pin 0 carries no signal of the port (data 2-9, status 10-13 and 15, control 1, 14, 16, 17)"},
    MapCase{"pinHuge",      "chip=gpiochip0,4294967298=5", "", "KESTRO_PORT=gpio: '4294967298=5' is neither chip=NAME nor PIN=LINE"},
    MapCase{"negativeLine", "chip=gpiochip0,2=-1", "", "KESTRO_PORT=gpio: pin 2 needs a line number, not '-1'"},
    MapCase{"emptyLine",    "chip=gpiochip0,2=", "", "KESTRO_PORT=gpio: pin 2 needs a line number, not ''"},
    MapCase{"noValue",      "chip=gpiochip0,2", "", "KESTRO_PORT=gpio: '2' is neither chip=NAME nor PIN=LINE"},
    MapCase{"signalName",   "chip=gpiochip0,sck=3", "", "KESTRO_PORT=gpio: 'sck=3' is neither chip=NAME nor PIN=LINE"},
    MapCase{"chipTwice",    "chip=gpiochip0,chip=gpiochip1,2=1", "", "KESTRO_PORT=gpio: chip= is given twice"},
    MapCase{"chipEmpty",    "chip=,2=1", "", "KESTRO_PORT=gpio: chip= needs the chip's name (gpiochip0) or its path"},
    MapCase{"chipRelative", "chip=../gpiochip0,2=1", "", "KESTRO_PORT=gpio: chip '../gpiochip0' is neither a name under /dev nor a path"}),
    [](const testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });
// clang-format on

// ---- the backend on a fake chip ---------------------------------------------

// Every signal pin wired: pin p to line p + 10 (pin 1 to line 11, ...).
constexpr const char* kAllPins = "chip=gpiochip0,1=11,2=12,3=13,4=14,5=15,6=16,7=17,8=18,9=19,"
                                 "10=20,11=21,12=22,13=23,14=24,15=25,16=26,17=27";

GpioMap mapOf(const std::string& settings) {
    GpioMap map;
    std::string error;
    EXPECT_TRUE(parseGpioMap(settings, map, error)) << error;
    return map;
}

PortTarget lpt1() {
    PortTarget t;
    t.base = 0x378;
    return t;
}

class Gpio : public testing::Test {
protected:
    std::unique_ptr<GpioPort> port(const std::string& settings = kAllPins) {
        return std::make_unique<GpioPort>(mapOf(settings), std::make_unique<FakeGpio>(chip));
    }
    std::unique_ptr<GpioPort> opened(const std::string& settings = kAllPins) {
        auto p = port(settings);
        std::string error;
        EXPECT_TRUE(p->open(lpt1(), error)) << error;
        chip->calls.clear();
        return p;
    }
    std::shared_ptr<FakeGpioChip> chip = std::make_shared<FakeGpioChip>();
};

TEST_F(Gpio, OneRequestForEveryMappedLineAtPowerUpLevels) {
    auto p = port();
    std::string error;
    ASSERT_TRUE(p->open(lpt1(), error)) << error;
    // Every line taken as it is, the chip closed at once; then, all lines
    // held, outputs as a port after power-up: data high, control 0x04 (pins
    // 1, 14, 16, 17 high); status pins inputs with pull-up.
    EXPECT_EQ(chip->calls,
              (std::vector<std::string>{
                  "open /dev/gpiochip0", "CHIPINFO",
                  "REQUEST kestro 11:as-is 12:as-is 13:as-is 14:as-is 15:as-is 16:as-is 17:as-is "
                  "18:as-is 19:as-is 20:as-is 21:as-is 22:as-is 23:as-is 24:as-is 25:as-is "
                  "26:as-is 27:as-is",
                  "close chip",
                  "CONFIG 11:out=1 12:out=1 13:out=1 14:out=1 15:out=1 16:out=1 17:out=1 18:out=1 "
                  "19:out=1 20:in+pull-up 21:in+pull-up 22:in+pull-up 23:in+pull-up 24:out=1 "
                  "25:in+pull-up 26:out=1 27:out=1"}));
    EXPECT_EQ(chip->openFds, 1);
    EXPECT_EQ(p->read(0x378), 0xFF);
    EXPECT_EQ(p->read(0x37A), 0x04);
}

TEST_F(Gpio, OnlyMappedPinsAreRequested) {
    auto p = port("chip=gpiochip0,2=17,3=27,4=22,6=23,12=24");
    std::string error;
    ASSERT_TRUE(p->open(lpt1(), error)) << error;
    EXPECT_EQ(chip->calls[2], "REQUEST kestro 17:as-is 27:as-is 22:as-is 23:as-is 24:as-is");
    EXPECT_EQ(chip->calls[4], "CONFIG 17:out=1 27:out=1 22:out=1 23:out=1 24:in+pull-up");
}

// One register access, and what reached the chip for it.
struct Access {
    bool write;
    std::uint16_t port;
    std::uint8_t value; // written, or expected back
    std::vector<std::string> calls;
};

struct AccessCase {
    const char* name;
    const char* settings;
    std::vector<Access> steps;
};

class GpioAccess : public Gpio, public testing::WithParamInterface<AccessCase> {};

TEST_P(GpioAccess, EachAccessIsAtMostOneIoctl) {
    auto p = opened(GetParam().settings);
    int step = 0;
    for (const Access& a : GetParam().steps) {
        chip->calls.clear();
        if (a.write)
            p->write(a.port, a.value);
        else
            EXPECT_EQ(p->read(a.port), a.value) << "step " << step;
        EXPECT_EQ(chip->calls, a.calls) << "step " << step;
        ++step;
    }
}

const std::vector<std::string> kNone;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Registers, GpioAccess, testing::Values(
    AccessCase{"dataSetsTheChangedLines", kAllPins, {
        {true, 0x378, 0xFE, {"SET 12=0"}},
        {true, 0x378, 0x5A, {"SET 14=0 17=0 19=0"}},        // only the bits that changed
        {false, 0x378, 0x5A, {"GET 12 13 14 15 16 17 18 19"}},
        // Nothing changes: still one access, the lines at their levels.
        {true, 0x378, 0x5A, {"SET 12=0 13=1 14=0 15=1 16=1 17=0 18=1 19=0"}}}},
    AccessCase{"controlInversions", kAllPins, {
        {true, 0x37A, 0x05, {"SET 11=0"}},                  // bit 0 set: pin 1 low
        {true, 0x37A, 0x07, {"SET 24=0"}},                  // bit 1 set: pin 14 low
        {true, 0x37A, 0x03, {"SET 26=0"}},                  // bit 2 clear: pin 16 low
        {true, 0x37A, 0x0B, {"SET 27=0"}},                  // bit 3 set: pin 17 low
        {false, 0x37A, 0x0B, {"GET 11 24 26 27"}},
        {true, 0x37A, 0xF4, {"SET 11=1 24=1 26=1 27=1"}},   // upper bits reach no pin
        {false, 0x37A, 0xF4, {"GET 11 24 26 27"}}}},
    AccessCase{"unmappedPinsDoNothing", "chip=gpiochip0,3=5,14=6", {
        {true, 0x378, 0x00, {"SET 5=0"}},
        {true, 0x378, 0xFD, {"SET 5=0"}},                   // pins 2, 4-9 are open
        {false, 0x378, 0xFD, {"GET 5"}},
        {true, 0x37A, 0x01, {"SET 6=1"}},
        {true, 0x37A, 0x03, {"SET 6=0"}},
        {false, 0x37A, 0x03, {"GET 6"}}}},
    AccessCase{"noPinOfTheRegister", "chip=gpiochip0,2=1", {
        {true, 0x37A, 0x0B, kNone},
        {false, 0x37A, 0x0B, kNone},
        {false, 0x379, 0x7F, kNone}}},
    AccessCase{"statusAndStrayPorts", kAllPins, {
        {true, 0x379, 0x00, kNone},                         // input only
        {true, 0x37B, 0x00, kNone},
        {true, 0x377, 0x00, kNone},
        {false, 0x37B, 0xFF, kNone},
        {false, 0x379, 0x7F, {"GET 20 21 22 23 25"}}}}),
    [](const testing::TestParamInfo<AccessCase>& i) { return std::string(i.param.name); });
// clang-format on

// The status register from the levels of the input lines.
struct StatusCase {
    const char* name;
    std::vector<int> lowPins;
    std::uint8_t status;
};

class GpioStatus : public Gpio, public testing::WithParamInterface<StatusCase> {};

TEST_P(GpioStatus, PinLevelsBecomeStatusBits) {
    auto p = opened();
    for (int pin : GetParam().lowPins) chip->outside[static_cast<unsigned>(pin + 10)] = false;
    EXPECT_EQ(p->read(0x379), GetParam().status);
    EXPECT_EQ(chip->gets, 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pins, GpioStatus, testing::Values(
    StatusCase{"allHigh",      {}, 0x7F},
    StatusCase{"ackLow",       {10}, 0x3F},
    StatusCase{"busyLow",      {11}, 0xFF},                 // BUSY reads inverted
    StatusCase{"paperLow",     {12}, 0x5F},
    StatusCase{"selectLow",    {13}, 0x6F},
    StatusCase{"errorLow",     {15}, 0x77},
    StatusCase{"allLow",       {10, 11, 12, 13, 15}, 0x87}),
    [](const testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST_F(Gpio, UnmappedStatusPinsReadHigh) {
    auto p = opened("chip=gpiochip0,2=1,12=2");
    chip->outside[2] = false;
    chip->calls.clear();
    EXPECT_EQ(p->read(0x379), 0x5F);
    EXPECT_EQ(chip->calls, (std::vector<std::string>{"GET 2"}));
}

TEST_F(Gpio, OpeningThroughLptportsAndTheBitOperations) {
    test::InstalledPort<GpioPort> installed(mapOf(kAllPins), std::make_unique<FakeGpio>(chip));
    {
        LPTPORTS_ l;
        EXPECT_EQ(l.openLpt(1), 0);
        // Data 0xFF is already on the lines; each control bit is one line,
        // each read-modify-write one read and one write.
        const std::string control = "GET 11 24 26 27";
        EXPECT_EQ(chip->calls,
                  (std::vector<std::string>{
                      "open /dev/gpiochip0", "CHIPINFO", chip->calls[2], "close chip",
                      chip->calls[4], "SET 12=1 13=1 14=1 15=1 16=1 17=1 18=1 19=1", control,
                      "SET 11=0", control, "SET 24=0", control, "SET 26=0", control, "SET 27=0"}));
        chip->calls.clear();
        chip->outside[21] = false; // pin 11 low: BUSY level 0
        EXPECT_EQ(l.clearData(1), 0);
        EXPECT_EQ(l.testBusy(), 0);
        EXPECT_EQ(l.testPaper(), 1);
        EXPECT_EQ(l.clearControl1(), 0);
        EXPECT_EQ(chip->calls, (std::vector<std::string>{"GET 12 13 14 15 16 17 18 19", "SET 13=0",
                                                         "GET 20 21 22 23 25", "GET 20 21 22 23 25",
                                                         "GET 11 24 26 27", "SET 24=1"}));
    }
}

TEST_F(Gpio, CloseReleasesTheLinesAsTheyAre) {
    auto p = opened();
    p->write(0x378, 0x00);
    chip->calls.clear();
    p->close();
    p->close();
    EXPECT_EQ(chip->calls, (std::vector<std::string>{"close lines"}));
    EXPECT_EQ(chip->openFds, 0);
    EXPECT_EQ(p->read(0x378), 0xFF);
    p->write(0x378, 0x55);
    p.reset();
    EXPECT_EQ(chip->calls, (std::vector<std::string>{"close lines"}));
    EXPECT_EQ(chip->level[12], false); // not changed on the way out
}

TEST_F(Gpio, OpeningAgainReleasesFirst) {
    auto p = opened();
    std::string error;
    ASSERT_TRUE(p->open(lpt1(), error)) << error;
    EXPECT_EQ(chip->calls.front(), "close lines");
    EXPECT_EQ(chip->openFds, 1);
}

struct Refusal {
    const char* name;
    const char* settings;
    std::function<void(FakeGpioChip&)> setUp;
    const char* error;
    bool requested; // whether a line request was made
};

class GpioRefusal : public Gpio, public testing::WithParamInterface<Refusal> {};

TEST_P(GpioRefusal, IsOneLineAndLeavesNothingOpen) {
    const Refusal& r = GetParam();
    r.setUp(*chip);
    auto p = port(r.settings);
    std::string error;
    EXPECT_FALSE(p->open(lpt1(), error));
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(chip->openFds, 0);
    bool requested = false;
    for (const auto& c : chip->calls) requested = requested || c.rfind("REQUEST", 0) == 0;
    EXPECT_EQ(requested, r.requested);
    // Nothing was driven: a busy line among them leaves every line as it was.
    EXPECT_EQ(chip->everDriven, 0u);
    chip->calls.clear();
    EXPECT_EQ(p->read(0x379), 0xFF);
    p->write(0x378, 0x00);
    p.reset();
    EXPECT_TRUE(chip->calls.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Errors, GpioRefusal, testing::Values(
    Refusal{"noChip", "chip=gpiochip7,2=1", [](FakeGpioChip&) {},
            "/dev/gpiochip7: no such GPIO chip (ls /dev/gpiochip* lists the chips)", false},
    Refusal{"permission", kAllPins, [](FakeGpioChip& c) { c.openErrno = EACCES; },
            "/dev/gpiochip0: permission denied (join the gpio group: sudo usermod -aG gpio $USER, "
            "then log in again; or give the chip to your group with a udev rule)", false},
    Refusal{"otherOpenError", kAllPins, [](FakeGpioChip& c) { c.openErrno = EIO; },
            "/dev/gpiochip0: Input/output error", false},
    Refusal{"notAChip", kAllPins, [](FakeGpioChip& c) { c.failures[GPIO_GET_CHIPINFO_IOCTL] = ENOTTY; },
            "/dev/gpiochip0: not a GPIO chip", false},
    Refusal{"lineBeyondChip", "chip=gpiochip0,2=17,6=23,12=19", [](FakeGpioChip& c) { c.lines = 20; },
            "/dev/gpiochip0 (pinctrl-fake) has lines 0-19 only: pin 6 is mapped to line 23", false},
    Refusal{"chipWithoutLines", "chip=gpiochip0,2=0", [](FakeGpioChip& c) { c.lines = 0; },
            "/dev/gpiochip0 (pinctrl-fake) has no lines", false},
    Refusal{"busy", "chip=gpiochip0,2=17,3=27,12=24",
            [](FakeGpioChip& c) { c.usedBy[17] = "spi0 CS1"; c.usedBy[24] = ""; },
            "/dev/gpiochip0: line in use: line 17 (pin 2) by \"spi0 CS1\", line 24 (pin 12) by "
            "an unnamed user", true},
    Refusal{"laterLineBusy", "chip=gpiochip0,2=17,3=27,12=24",
            [](FakeGpioChip& c) { c.usedBy[24] = "spi0"; },
            "/dev/gpiochip0: line in use: line 24 (pin 12) by \"spi0\"", true},
    Refusal{"busyNameFillsTheField", "chip=gpiochip0,2=17",
            [](FakeGpioChip& c) { c.usedBy[17] = std::string(32, 'x'); },
            "/dev/gpiochip0: line in use: line 17 (pin 2) by \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"", true},
    Refusal{"noV2Interface", kAllPins, [](FakeGpioChip& c) { c.failures[GPIO_V2_GET_LINE_IOCTL] = EINVAL; },
            "/dev/gpiochip0: kernel lacks the GPIO v2 interface (Linux 5.10 or later)", true},
    Refusal{"requestRefused", kAllPins, [](FakeGpioChip& c) { c.failures[GPIO_V2_GET_LINE_IOCTL] = ENOMEM; },
            "/dev/gpiochip0: cannot request the lines: Cannot allocate memory", true},
    Refusal{"setUpRefused", kAllPins, [](FakeGpioChip& c) { c.failures[GPIO_V2_LINE_SET_CONFIG_IOCTL] = EIO; },
            "/dev/gpiochip0: cannot set up the lines: Input/output error", true}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });
// clang-format on

// The fake kernel refuses what drivers/gpio/gpiolib-cdev.c refuses, so a
// backend that asks for something contradictory fails here as on a board.
struct KernelCase {
    const char* name;
    std::function<void(gpio_v2_line_request&)> change;
    int err; // 0: accepted
};

class FakeKernel : public testing::TestWithParam<KernelCase> {};

void setFlags(gpio_v2_line_request& r, std::uint64_t flags, std::uint64_t mask = 3) {
    auto& a = r.config.attrs[r.config.num_attrs++];
    a.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    a.attr.flags = flags;
    a.mask = mask;
}

TEST_P(FakeKernel, RefusesARequestAsTheKernelDoes) {
    auto chip = std::make_shared<FakeGpioChip>();
    FakeGpio gpio(chip);
    const int fd = gpio.open("/dev/gpiochip0");
    gpio_v2_line_request req;
    std::memset(&req, 0, sizeof req);
    req.num_lines = 2;
    req.offsets[0] = 17;
    req.offsets[1] = 27;
    GetParam().change(req);
    EXPECT_EQ(gpio.ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &req), -GetParam().err);
    EXPECT_EQ(chip->requested, GetParam().err == 0);
    if (GetParam().err) {
        EXPECT_EQ(chip->everDriven, 0u);
    }
}

constexpr std::uint64_t kIn = GPIO_V2_LINE_FLAG_INPUT, kOut = GPIO_V2_LINE_FLAG_OUTPUT;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requests, FakeKernel, testing::Values(
    KernelCase{"asIs", [](gpio_v2_line_request&) {}, 0},
    KernelCase{"inputWithPullUp", [](gpio_v2_line_request& r) { setFlags(r, kIn | GPIO_V2_LINE_FLAG_BIAS_PULL_UP); }, 0},
    KernelCase{"firstAttributeWins", [](gpio_v2_line_request& r) { setFlags(r, kOut); setFlags(r, kIn | kOut); }, 0},
    KernelCase{"noLines", [](gpio_v2_line_request& r) { r.num_lines = 0; }, EINVAL},
    KernelCase{"moreThan64Lines", [](gpio_v2_line_request& r) { r.num_lines = 65; }, EINVAL},
    KernelCase{"requestPadding", [](gpio_v2_line_request& r) { r.padding[4] = 1; }, EINVAL},
    KernelCase{"configPadding", [](gpio_v2_line_request& r) { r.config.padding[0] = 1; }, EINVAL},
    KernelCase{"elevenAttributes", [](gpio_v2_line_request& r) { r.config.num_attrs = 11; }, EINVAL},
    KernelCase{"inAndOut", [](gpio_v2_line_request& r) { r.config.flags = kIn | kOut; }, EINVAL},
    KernelCase{"biasWithoutDirection", [](gpio_v2_line_request& r) { setFlags(r, GPIO_V2_LINE_FLAG_BIAS_PULL_UP); }, EINVAL},
    KernelCase{"twoPulls", [](gpio_v2_line_request& r) { setFlags(r, kIn | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN); }, EINVAL},
    KernelCase{"biasOffAndPull", [](gpio_v2_line_request& r) { setFlags(r, kOut | GPIO_V2_LINE_FLAG_BIAS_DISABLED | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN); }, EINVAL},
    KernelCase{"openDrainInput", [](gpio_v2_line_request& r) { setFlags(r, kIn | GPIO_V2_LINE_FLAG_OPEN_DRAIN, 2); }, EINVAL},
    KernelCase{"drainAndSource", [](gpio_v2_line_request& r) { setFlags(r, kOut | GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE); }, EINVAL},
    KernelCase{"edgeOnOutput", [](gpio_v2_line_request& r) { setFlags(r, kOut | GPIO_V2_LINE_FLAG_EDGE_RISING); }, EINVAL},
    KernelCase{"usedFlag", [](gpio_v2_line_request& r) { setFlags(r, kIn | GPIO_V2_LINE_FLAG_USED); }, EINVAL},
    KernelCase{"unknownFlag", [](gpio_v2_line_request& r) { setFlags(r, kIn | (std::uint64_t{1} << 40)); }, EINVAL},
    KernelCase{"debounceOnOutput", [](gpio_v2_line_request& r) {
        setFlags(r, kOut);
        r.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
        r.config.attrs[1].mask = 1;
        r.config.num_attrs = 2; }, EINVAL},
    KernelCase{"lineBeyondChip", [](gpio_v2_line_request& r) { r.offsets[1] = 32; }, EINVAL}),
    [](const testing::TestParamInfo<KernelCase>& i) { return std::string(i.param.name); });
// clang-format on

// Lines are taken one by one: the first is an output at its level before the
// busy second one ends the request (what a request with directions risks).
// Active-low and open drain change what reaches the pin; empty value masks
// and writes to inputs are refused.
TEST(FakeKernelLines, OneByOneWithActiveLowAndOpenDrain) {
    auto chip = std::make_shared<FakeGpioChip>();
    FakeGpio gpio(chip);
    const int fd = gpio.open("/dev/gpiochip0");
    gpio_v2_line_request req;
    std::memset(&req, 0, sizeof req);
    req.num_lines = 3;
    req.offsets[0] = 17;
    req.offsets[1] = 27;
    req.offsets[2] = 22;
    setFlags(req, kOut | GPIO_V2_LINE_FLAG_ACTIVE_LOW, 1);
    setFlags(req, kOut | GPIO_V2_LINE_FLAG_OPEN_DRAIN, 2);
    setFlags(req, kIn, 4);
    auto& values = req.config.attrs[req.config.num_attrs++];
    values.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    values.attr.values = 3;
    values.mask = 3;
    chip->usedBy[27] = "other";
    EXPECT_EQ(gpio.ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &req), -EBUSY);
    EXPECT_EQ(chip->everDriven, std::uint64_t{1} << 17);
    EXPECT_TRUE(chip->output[17]);
    EXPECT_FALSE(chip->level[17]); // active low: value 1 is a low pin
    EXPECT_EQ(chip->calls.back(), "REQUEST  17:active-low+out=1 27:out+open-drain=1 22:in");

    chip->usedBy.clear();
    ASSERT_EQ(gpio.ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &req), 0);
    EXPECT_FALSE(chip->output[27]); // open drain, value 1: released
    chip->outside[27] = false;
    gpio_v2_line_values v{};
    v.mask = 7;
    ASSERT_EQ(gpio.ioctl(req.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), 0);
    EXPECT_EQ(v.bits, 1u | 4u); // 17 reads its value back, 27 the outside low, 22 high
    v.mask = 0;
    EXPECT_EQ(gpio.ioctl(req.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), -EINVAL);
    EXPECT_EQ(gpio.ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v), -EINVAL);
    v.mask = 4;
    EXPECT_EQ(gpio.ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v), -EPERM);
    v.mask = 2;
    v.bits = 0;
    ASSERT_EQ(gpio.ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v), 0);
    EXPECT_TRUE(chip->output[27]); // open drain, value 0: driven low
    EXPECT_FALSE(chip->level[27]);

    // A new configuration leaves a line without a direction flag as it is.
    gpio_v2_line_config config;
    std::memset(&config, 0, sizeof config);
    config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    config.attrs[0].attr.flags = kIn;
    config.attrs[0].mask = 1;
    config.num_attrs = 1;
    ASSERT_EQ(gpio.ioctl(req.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), 0);
    EXPECT_FALSE(chip->output[17]);
    EXPECT_TRUE(chip->output[27]);
    config.flags = kIn | kOut;
    EXPECT_EQ(gpio.ioctl(req.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), -EINVAL);
}

TEST_F(Gpio, LosingTheLinesMidRunEndsTheProgram) {
    auto p = opened();
    chip->failures[GPIO_V2_LINE_SET_VALUES_IOCTL] = ENODEV;
    EXPECT_EXIT(p->write(0x378, 0x01), testing::ExitedWithCode(1),
                "^kestro: /dev/gpiochip0: lost the GPIO lines \\(write: No such device\\)\n$");
    chip->failures.clear();
    chip->failures[GPIO_V2_LINE_GET_VALUES_IOCTL] = EIO;
    EXPECT_EXIT(p->read(0x379), testing::ExitedWithCode(1),
                "^kestro: /dev/gpiochip0: lost the GPIO lines \\(read: Input/output error\\)\n$");
}

TEST_F(Gpio, TheBackendIsChosenByKestroPort) {
    std::string error;
    EXPECT_NE(selectPortBackend("gpio:chip=gpiochip0,2=17", error), nullptr) << error;
    EXPECT_EQ(selectPortBackend("gpio:chip=gpiochip0,2=17,2=18", error), nullptr);
    EXPECT_EQ(error, "KESTRO_PORT=gpio: pin 2 is mapped twice");
    EXPECT_EQ(selectPortBackend("gpio", error), nullptr);
    EXPECT_EQ(error, "KESTRO_PORT=gpio needs the chip: gpio:chip=gpiochip0,PIN=LINE,... "
                     "(ls /dev/gpiochip* lists the chips)");
}

// The binary as a user meets it: one line on stderr, then the port report.
struct UserRun {
    const char* name;
    const char* setting;
    const char* line;
};

class GpioUserRun : public testing::TestWithParam<UserRun> {};

TEST_P(GpioUserRun, RefusedBeforeAnyLineWithOneLineAndStatusOne) {
    const test::RunResult r =
        test::runKestro({"x.bin", "atmega8", "/reset"}, {{"KESTRO_PORT", GetParam().setting}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("kestro: ") + GetParam().line + "\n");
    const std::string tail = "  CABLE TYPE: SPI\n  Chip : ATMEGA8\n  LPT PORT NOT FOUND..\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, GpioUserRun, testing::Values(
    UserRun{"pinTwice", "gpio:chip=gpiochip0,2=17,2=27", "KESTRO_PORT=gpio: pin 2 is mapped twice"},
    UserRun{"groundPin", "gpio:chip=gpiochip0,25=4", "KESTRO_PORT=gpio: pin 25 carries no signal of the port (data 2-9, status 10-13 and 15, control 1, 14, 16, 17)"},
    UserRun{"noSuchChip", "gpio:chip=/nonexistent/gpiochip9,2=17",
            "/nonexistent/gpiochip9: no such GPIO chip (ls /dev/gpiochip* lists the chips)"},
    UserRun{"notAChip", "gpio:chip=/dev/null,2=17", "/dev/null: not a GPIO chip"}),
    [](const testing::TestParamInfo<UserRun>& i) { return std::string(i.param.name); });
// clang-format on

// ---- whole runs through the lines, on the simulated target ------------------

// A board's wiring of one cable: connector pins to lines, and the levels the
// run must leave on the cable's pins when it releases the lines.
struct Wiring {
    const char* name;
    const char* map;
    const char* cableOption;
    int cable;
    std::vector<std::pair<int, bool>> idleAvr; // pin, level
    std::vector<std::pair<int, bool>> idle8051;
};

// clang-format off
const Wiring kSpiFull{"spi", "chip=gpiochip0,2=17,3=27,4=22,5=5,6=23,12=24", "/spi", 0,
                      {{2, true}, {5, true}, {6, true}}, {{2, true}, {5, true}, {6, false}}};
// No buffer: /SELECT (pin 5) is not wired, the target sees the lines directly.
const Wiring kSpiDirect{"spiDirect", "chip=gpiochip0,2=17,3=27,4=22,6=23,12=24", "/spi", 0,
                        {{2, true}, {6, true}}, {{2, true}, {6, false}}};
const Wiring kAtmel{"atmel", "chip=gpiochip0,4=5,5=6,6=11,7=10,9=25,10=9", "/atmel", 2,
                    {{4, true}, {5, true}, {9, true}}, {{4, true}, {5, true}, {9, false}}};
// clang-format on

struct Target {
    const char* typed;
    const char* name;
    bool avr;
    std::size_t size; // bytes written and read back
};

const Target kAtmega8{"atmega8", "ATMEGA8", true, 8192}; // the whole flash
// Byte by byte, each write waited out: a quarter of the flash keeps it short.
const Target kAt89s52{"at89s52", "AT89S52", false, 2048};
// The byte-wise classic AVR and a paged ATtiny complete the families.
const Target kAt90s2313{"at90s2313", "AT90S2313", true, 2048};
const Target kAtiny85{"atiny85", "ATINY85", true, 8192};

struct RunCase {
    Target target;
    Wiring wiring;
};

// Bytes that differ, and any difference in length.
std::size_t mismatches(const std::string& got, const std::string& want) {
    std::size_t n = got.size() > want.size() ? got.size() - want.size() : want.size() - got.size();
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) n += got[i] != want[i];
    return n;
}

int runInProcess(std::vector<std::string> args, std::string& out) {
    test::CommandLine line(std::move(args));
    clearRunErrors();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int status = runFlow(deviceTable(), line.argc(), line.argv());
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    return status;
}

// Writes `size` bytes with /cwe and reads them back with /cr through the
// gpio backend on `calls`, whose chip (or its mirror) is wired to the
// simulated target. levelOf tells a connector pin's level as the chip holds
// it, checked when the run has ended, before the lines are released.
void writeAndReadBack(const RunCase& c, const GpioMap& map, FakeGpioChip& chip,
                      std::unique_ptr<GpioCalls> calls, std::size_t size,
                      const std::function<int(int pin)>& levelOf) {
    const Target& t = c.target;
    const Wiring& w = c.wiring;
    test::SimBench bench(t.name, {}, w.cable);
    ASSERT_TRUE(bench.opened()) << bench.error();
    test::GpioSimWire wire(chip, map, bench.backend());
    auto previous = setPortIo(std::make_unique<GpioPort>(map, std::move(calls)));

    const std::string image = test::randomBytes(size, 52);
    test::writeFile(bench.dir.file("image.bin"), image);
    std::string out;
    EXPECT_EQ(runInProcess({bench.dir.file("image.bin"), t.typed, "/cwe", w.cableOption}, out), 0)
        << out.substr(0, 2000);
    EXPECT_NE(out.find("  LPT1 PORT\n"), std::string::npos) << out.substr(0, 2000);
    // The run leaves the cable deselected, RESET at rest and the reset
    // driver off; the lines are then released as they are.
    for (const auto& [pin, level] : t.avr ? w.idleAvr : w.idle8051)
        EXPECT_EQ(levelOf(pin), level ? 1 : 0) << "pin " << pin;
    portIo().close();
    EXPECT_FALSE(chip.requested);
    const auto& flash = bench.sim().state().flash;
    EXPECT_EQ(
        mismatches(std::string(flash.begin(), flash.begin() + static_cast<long>(size)), image), 0u);

    const std::string sizeOption = "/size=" + std::to_string(size);
    EXPECT_EQ(
        runInProcess({bench.dir.file("read.bin"), t.typed, "/cr", sizeOption, w.cableOption}, out),
        0)
        << out.substr(0, 2000);
    portIo().close();
    EXPECT_EQ(mismatches(test::readFile(bench.dir.file("read.bin")), image), 0u);
    EXPECT_GT(chip.sets, 0);
    EXPECT_GT(chip.gets, 0);
    setPortIo(std::move(previous));
}

class GpioOnSimulatedTarget : public testing::TestWithParam<RunCase> {};

TEST_P(GpioOnSimulatedTarget, WritesReadsBackAndReleasesAtIdle) {
    auto chip = std::make_shared<FakeGpioChip>();
    chip->logging = false;
    const GpioMap map = mapOf(GetParam().wiring.map);
    writeAndReadBack(
        GetParam(), map, *chip, std::make_unique<FakeGpio>(chip), GetParam().target.size,
        [&](int pin) {
            return chip->level[static_cast<std::size_t>(map.line[static_cast<std::size_t>(pin)])]
                       ? 1
                       : 0;
        });
    EXPECT_EQ(chip->openFds, 0);
}

// Escape while the target powers up: the run ends with status 1 by the
// program's own way out, which leaves the lines at their idle levels and then
// releases them.
TEST(GpioDeathTest, EscapeWhilePoweringUpReleasesTheLinesAtIdle) {
    auto body = [] {
        test::SimBench bench("ATMEGA8", "key=esc@1s", 0);
        auto chip = std::make_shared<FakeGpioChip>();
        chip->logging = false;
        const GpioMap map = mapOf(kSpiFull.map);
        test::GpioSimWire wire(*chip, map, bench.backend());
        setPortIo(std::make_unique<GpioPort>(map, std::make_unique<FakeGpio>(chip)));
        // Hooks run last registered first: the port's release, then this.
        atProgramExit([chip, map] {
            std::string levels;
            for (int pin : {2, 5, 6})
                levels +=
                    " " + std::to_string(pin) + "=" +
                    (chip->level[static_cast<std::size_t>(map.line[static_cast<std::size_t>(pin)])]
                         ? "1"
                         : "0");
            std::fprintf(stderr, "released=%d%s\n", chip->requested ? 0 : 1, levels.c_str());
        });
        atProgramExit([] { portIo().close(); });
        test::writeFile(bench.dir.file("image.bin"), test::randomBytes(8192, 7));
        test::CommandLine line({bench.dir.file("image.bin"), "atmega8", "/cwe"});
        exitProgram(runFlow(deviceTable(), line.argc(), line.argv()));
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(1), "^released=1 2=1 5=1 6=1\n$");
}

// The same run on the kernel's own simulated GPIO chip, where the module is
// there (it needs root).
TEST(GpioOnKernelGpioSim, WritesReadsBackAndReleasesAtIdle) {
    test::KernelGpioSim kernel;
    std::string why;
    if (!kernel.create(32, why)) GTEST_SKIP() << why;
    FakeGpioChip mirror;
    mirror.logging = false;
    const GpioMap map = mapOf("chip=" + kernel.chipPath() + ",2=17,3=27,4=22,5=5,6=23,12=24");
    writeAndReadBack(
        RunCase{kAtmega8, kSpiFull}, map, mirror, kernel.calls(mirror), 1024, [&](int pin) {
            return kernel.value(static_cast<unsigned>(map.line[static_cast<std::size_t>(pin)]));
        });
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cables, GpioOnSimulatedTarget, testing::Values(
    RunCase{kAtmega8, kSpiFull}, RunCase{kAtmega8, kSpiDirect}, RunCase{kAtmega8, kAtmel},
    RunCase{kAt89s52, kSpiFull}, RunCase{kAt89s52, kAtmel}, RunCase{kAt90s2313, kAtmel},
    RunCase{kAtiny85, kSpiFull}),
    [](const testing::TestParamInfo<RunCase>& i) {
        return std::string(i.param.target.typed) + "_" + i.param.wiring.name;
    });
// clang-format on

} // namespace
} // namespace kestro

namespace kestro {
namespace {

// Clock-timed, a bit costs at most three ioctls: one SET for MOSI with SCK
// low, one SET for SCK high, one GET of MISO. A read of 128 more bytes adds
// 128 frames of 32 bits and no more than three ioctls for each bit.
TEST(GpioClockTimed, AtMostThreeIoctlsABit) {
    test::SimBench bench("ATMEGA8", "fck=16MHz", 0);
    ASSERT_TRUE(bench.opened()) << bench.error();
    auto chip = std::make_shared<FakeGpioChip>();
    chip->logging = false;
    const GpioMap map = mapOf(kSpiFull.map);
    test::GpioSimWire wire(*chip, map, bench.backend());
    auto previous = setPortIo(std::make_unique<GpioPort>(map, std::make_unique<FakeGpio>(chip)));
    int ioctls[2] = {};
    for (int i = 0; i < 2; ++i) {
        const int before = chip->sets + chip->gets;
        std::string out;
        const std::string size = "/size=" + std::to_string(128 * (i + 1));
        EXPECT_EQ(
            runInProcess({bench.dir.file("read.bin"), "atmega8", "/cr", "/clock=16m", size}, out),
            0)
            << out.substr(0, 2000);
        portIo().close();
        ioctls[i] = chip->sets + chip->gets - before;
    }
    EXPECT_LE(ioctls[1] - ioctls[0], 3 * 32 * 128) << ioctls[1] - ioctls[0];
    EXPECT_GE(ioctls[1] - ioctls[0], 2 * 32 * 128);
    EXPECT_EQ(bench.sim().stats().shortPhases, 0u);
    setPortIo(std::move(previous));
}

} // namespace
} // namespace kestro
