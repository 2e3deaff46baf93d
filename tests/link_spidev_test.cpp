// The spidev link: its settings, the driver calls it makes, and whole runs
// on the simulated chip behind the fake spidev and GPIO kernels
// (KESTRO_PORT=spidev:dev=sim), with the chip's clock enforced.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/SpiChip.h"
#include "port/SpidevBus.h"
#include "sim/SimSpidev.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::RunResult;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The figure before `what` in the simulator's summary line.
std::uint64_t figure(const std::string& err, const std::string& what) {
    const std::size_t end = err.find(" " + what);
    if (end == std::string::npos) return ~std::uint64_t{0};
    std::size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(err[start - 1]))) --start;
    return std::stoull(err.substr(start, end - start));
}

// ---- settings ---------------------------------------------------------------

struct SettingCase {
    const char* text;
    bool ok;
    const char* chip; // the RESET line's chip path when ok
    long line;
};

class SpidevSettingText : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SpidevSettingText, ParsesOrRefusesInOneLine) {
    const SettingCase& c = GetParam();
    SpidevSettings s;
    std::string error;
    ASSERT_EQ(parseSpidevSettings(c.text, s, error), c.ok) << error;
    if (!c.ok) {
        EXPECT_TRUE(has(error, "KESTRO_PORT=spidev")) << error;
        EXPECT_FALSE(has(error, "\n")) << error;
        return;
    }
    EXPECT_EQ(s.reset.chipPath, c.chip);
    EXPECT_EQ(s.reset.line[2], c.line);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, SpidevSettingText, ::testing::Values(
    SettingCase{"dev=/dev/spidev0.0,reset=gpiochip0:25", true, "/dev/gpiochip0", 25},
    SettingCase{"reset=/dev/gpiochip4:8,dev=/dev/spidev1.1", true, "/dev/gpiochip4", 8},
    SettingCase{"dev=sim", true, "", -1},
    SettingCase{"", false, "", 0},
    SettingCase{"dev=/dev/spidev0.0", false, "", 0},                 // no RESET line
    SettingCase{"dev=/dev/spidev0.0,reset=gpiochip0", false, "", 0}, // no line number
    SettingCase{"dev=/dev/spidev0.0,reset=gpiochip0:x", false, "", 0},
    SettingCase{"dev=/dev/spidev0.0,reset=:25", false, "", 0},
    SettingCase{"dev=a,dev=b,reset=gpiochip0:1", false, "", 0},
    SettingCase{"dev=sim,reset=gpiochip0:25", false, "", 0},
    SettingCase{"speed=1m,dev=sim", false, "", 0}));
// clang-format on

// ---- the driver calls ---------------------------------------------------------

// A GPIO kernel that refuses or counts what it is asked.
class CountingGpio final : public GpioCalls {
public:
    explicit CountingGpio(int openError) : openError_(openError) {}
    int open(const char*) override {
        ++opens;
        return -openError_;
    }
    int ioctl(int, unsigned long, void*) override { return -EBADF; }
    void close(int) override {}
    int opens = 0;

private:
    int openError_;
};

class SpidevCalls_ : public ::testing::Test {
protected:
    std::shared_ptr<SimSpiPins> pins = std::make_shared<SimSpiPins>(sim::SimSettings{});
};

// A refused or missing device: the reason in one line, and the RESET line
// is never taken, so nothing is driven.
TEST_F(SpidevCalls_, RefusedDeviceTakesNoLine) {
    for (int err : {ENOENT, EACCES}) {
        auto spi = std::make_unique<SimSpidevCalls>(pins);
        spi->openError = err;
        auto gpio = std::make_unique<CountingGpio>(0);
        CountingGpio* g = gpio.get();
        SpidevSettings s;
        std::string error;
        ASSERT_TRUE(parseSpidevSettings("dev=/dev/spidev0.0,reset=gpiochip0:25", s, error));
        SpidevBus bus(s, std::move(spi), std::move(gpio));
        EXPECT_FALSE(bus.open(error));
        EXPECT_TRUE(has(error, "/dev/spidev0.0: ")) << error;
        EXPECT_TRUE(has(error, err == ENOENT ? "dtparam=spi=on" : "spi group")) << error;
        EXPECT_EQ(g->opens, 0);
        EXPECT_FALSE(bus.setReset(false));
        std::uint8_t b = 0;
        EXPECT_FALSE(bus.transfer(&b, &b, 1));
    }
}

// The RESET line refused after the device opened: the device is let go and
// no SPI message was sent.
TEST_F(SpidevCalls_, RefusedResetLineSendsNothing) {
    auto spi = std::make_unique<SimSpidevCalls>(pins);
    SimSpidevCalls* s = spi.get();
    SpidevSettings settings;
    std::string error;
    ASSERT_TRUE(parseSpidevSettings("dev=/dev/spidev0.0,reset=gpiochip0:25", settings, error));
    SpidevBus bus(settings, std::move(spi), std::make_unique<CountingGpio>(EACCES));
    EXPECT_FALSE(bus.open(error));
    EXPECT_TRUE(has(error, "the RESET line: /dev/gpiochip0: permission denied")) << error;
    EXPECT_EQ(s->messages, 0u);
    EXPECT_EQ(bus.transactions(), 0u);
}

// What does not fit the driver's buffer goes in more calls, each within it.
TEST_F(SpidevCalls_, SplitsAtTheDriverBuffer) {
    auto spi = std::make_unique<SimSpidevCalls>(pins, 1000);
    SimSpidevCalls* s = spi.get();
    SpidevBus bus(simSpidevSettings(), std::move(spi), std::make_unique<SimResetGpioCalls>(pins));
    std::string error;
    ASSERT_TRUE(bus.open(error)) << error;
    EXPECT_EQ(bus.setSckHz(250000), 250000u);
    std::vector<std::uint8_t> out(2500, 0xAA), in(2500, 0);
    ASSERT_TRUE(bus.transfer(out.data(), in.data(), out.size()));
    EXPECT_EQ(s->messages, 3u);
    EXPECT_EQ(bus.transactions(), 3u);
    ASSERT_TRUE(bus.transfer(out.data(), in.data(), 1000));
    EXPECT_EQ(s->messages, 4u);
}

// ---- the engine's side of the seam ---------------------------------------------

// A link that answers each byte with its complement and records each
// transfer; it fails from the transfer numbered failAt on.
class ScriptedBus final : public SpiBus {
public:
    explicit ScriptedBus(std::vector<std::vector<std::uint8_t>>& log, std::size_t failAt)
        : log_(log), failAt_(failAt) {}
    bool open(std::string&) override { return true; }
    void close() override {}
    std::uint32_t setSckHz(std::uint32_t hz) override { return hz; }
    bool setReset(bool) override { return true; }
    bool transfer(const std::uint8_t* out, std::uint8_t* in, std::size_t n) override {
        if (log_.size() >= failAt_) return false;
        log_.emplace_back(out, out + n);
        for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<std::uint8_t>(~out[i]);
        return true;
    }
    std::uint64_t transactions() const override { return log_.size(); }

private:
    std::vector<std::vector<std::uint8_t>>& log_;
    std::size_t failAt_;
};

class LinkChip : public SPI_CHIP {
public:
    LinkChip() : SPI_CHIP("TEST", 8192, 512, 64, 128, 4, 1) {}
    // An AT89S8252-style read whose answer is the last of its three bytes.
    int readAt(unsigned long address) {
        const std::uint8_t f[3] = {0x01, static_cast<std::uint8_t>(address), 0x00};
        return exchange(f, nullptr, 3);
    }
};

class Seam : public ::testing::Test {
protected:
    void open(LinkChip& chip) {
        testing::internal::CaptureStdout();
        chip.openPort(1);
        testing::internal::GetCapturedStdout();
        log.clear(); // what RESET and the port's opening sent
    }
    std::vector<std::vector<std::uint8_t>> log;
};

// Instructions nobody reads wait for the next answer and go with it in one
// transfer; a read run is one transfer whose answers land per read.
TEST_F(Seam, BatchesUntilAnAnswerIsNeeded) {
    test::InstalledPort<SpiBusPort> port(std::make_unique<ScriptedBus>(log, ~std::size_t{0}));
    LinkChip chip;
    open(chip);
    ASSERT_TRUE(chip.clockTimed()) << "a byte link runs on the datasheet's waits";
    const std::uint8_t load[4] = {0x40, 0x00, 0x01, 0x5A};
    chip.post(load, 4);
    chip.post(load, 4);
    EXPECT_TRUE(log.empty());
    const std::uint8_t read[4] = {0x20, 0x00, 0x02, 0x00};
    std::uint8_t answer[4] = {};
    EXPECT_EQ(chip.exchange(read, answer, 4), 0xFF);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].size(), 12u);
    EXPECT_EQ(answer[0], 0xDF);

    std::uint8_t out[5] = {};
    chip.readRun(static_cast<SPI_CHIP::ReadByte>(&LinkChip::readAt), 0x10, 5, out);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].size(), 15u);
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0xFF) << i; // ~0x00
    chip.post(load, 4);
    chip.waitWriteTime(10, 0); // a wait sends what waits first
    EXPECT_EQ(log.size(), 3u);
}

// A link that fails mid-run: one line, status 1, no second attempt at the
// batch on the way out.
void readOverAFailingLink() {
    std::vector<std::vector<std::uint8_t>> none;
    test::InstalledPort<SpiBusPort> port(std::make_unique<ScriptedBus>(none, 0));
    LinkChip chip;
    testing::internal::CaptureStdout();
    chip.openPort(1);
    const std::uint8_t read[4] = {0x20, 0x00, 0x02, 0x00};
    chip.exchange(read, nullptr, 4);
    std::_Exit(0);
}

TEST(SeamDeathTest, FailedLinkEndsTheRunInOneLine) {
    EXPECT_EXIT(readOverAFailingLink(), testing::ExitedWithCode(1),
                "^kestro: the link to the chip failed\n$");
}

// ---- runs -----------------------------------------------------------------------

class SpidevRuns : public ::testing::Test {
protected:
    // One run over the simulated spidev link; the chip's state lives in the
    // test's own file, which the sim port can open as well.
    RunResult run(std::vector<std::string> args, const std::string& bench,
                  const std::string& key = {}) {
        std::string sim = "state=" + dir.file("chip.state") + ",stats=1";
        if (!bench.empty()) sim += "," + bench;
        if (!key.empty()) sim += ",key=" + key + "@9999s";
        return test::runKestro(args, {{"KESTRO_PORT", "spidev:dev=sim"}, {"KESTRO_SIM", sim}});
    }
    RunResult runOnPort(std::vector<std::string> args, const std::string& bench) {
        std::string port = "sim:state=" + dir.file("chip.state");
        if (!bench.empty()) port += "," + bench;
        return test::runKestro(args, {{"KESTRO_PORT", port}});
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    test::TempDir dir;
};

struct Linked {
    const char* device;
    const char* option; // /clock=, /sck= or nothing
    const char* bench;
    std::size_t code, eeprom;
    int pageSize; // flash page; 0: byte writes
};

class SpidevRoundTrip : public SpidevRuns, public ::testing::WithParamInterface<Linked> {};

// Flash and EEPROM written and read back over the link at the chip's own
// SCK, no phase too short; a paged flash costs at most 4 link transactions
// a page, polls and verify included.
TEST_P(SpidevRoundTrip, FlashAndEeprom) {
    const Linked& c = GetParam();
    const std::string image = test::randomBytes(c.code, 11);
    test::writeFile(file("image.bin"), image);
    std::vector<std::string> args{file("image.bin"), c.device, "/cwe"};
    if (*c.option) args.push_back(c.option);
    RunResult r = run(args, c.bench);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, ", 0 SCK phases too short, ")) << r.err;
    EXPECT_EQ(countOf(r.err, "kestro"), 1) << r.err; // the summary only
    if (c.pageSize) {
        EXPECT_LE(figure(r.err, "link transactions"), 4u * c.code / unsigned(c.pageSize)) << r.err;
    }

    args = {file("read.bin"), c.device, "/cr", "/size=" + std::to_string(c.code)};
    if (*c.option) args.push_back(c.option);
    r = run(args, c.bench);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(file("read.bin")), image);
    if (c.eeprom == 0) return;
    const std::string ee = test::randomBytes(c.eeprom, 12);
    test::writeFile(file("ee.bin"), ee);
    args = {file("ee.bin"), c.device, "/fw"};
    if (*c.option) args.push_back(c.option);
    r = run(args, c.bench);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The port reads what the link wrote: the same chip, the same cells.
    r = runOnPort({file("ee-read.bin"), c.device, "/fr", "/size=" + std::to_string(c.eeprom)},
                  c.bench);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(file("ee-read.bin")), ee);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Families, SpidevRoundTrip, ::testing::Values(
    Linked{"atmega328p", "/sck=1m",    "fck=16MHz", 4096, 256, 128},
    Linked{"atmega2560", "/clock=16m", "fck=16MHz", 2048, 64,  256},
    Linked{"atmega8",    "",           "",          1024, 32,  64},
    Linked{"attiny85",   "/clock=1m",  "fck=1MHz",  2048, 64,  64},
    Linked{"at90s8515",  "/clock=8m",  "fck=8MHz",  512,  64,  0},
    Linked{"at89s52",    "/clock=12m", "fck=12MHz", 512,  0,   0},
    Linked{"at89s8253",  "",           "",          1024, 128, 0}),
    [](const ::testing::TestParamInfo<Linked>& i) {
        std::string name = std::string(i.param.device) + "_" + i.param.option;
        for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });
// clang-format on

struct Protected {
    const char* device;
    std::vector<std::string> fuseWrite; // empty: the device has no fuse to write
    const char* fuseRead;
    const char* lockCode;
};

class SpidevFusesAndLock : public SpidevRuns, public ::testing::WithParamInterface<Protected> {};

// A fuse written over the link reads back the same over the parallel port;
// a lock written over the link hides the flash from both, and a chip erase
// over the link releases it.
TEST_P(SpidevFusesAndLock, WrittenAndReleased) {
    const Protected& c = GetParam();
    if (!c.fuseWrite.empty()) {
        std::vector<std::string> args{file("none.bin"), c.device};
        args.insert(args.end(), c.fuseWrite.begin(), c.fuseWrite.end());
        RunResult r = run(args, "", "y");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = run({file("none.bin"), c.device, c.fuseRead}, "");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const RunResult port = runOnPort({file("none.bin"), c.device, c.fuseRead}, "");
        ASSERT_EQ(port.status, 0) << port.out << port.err;
        const std::string legend = r.out.substr(r.out.find(" -- "));
        EXPECT_EQ(legend, port.out.substr(port.out.find(" -- ")));
    }
    const std::string image = test::randomBytes(256, 5);
    test::writeFile(file("image.bin"), image);
    ASSERT_EQ(run({file("image.bin"), c.device, "/cwe"}, "").status, 0);
    RunResult r = run({file("none.bin"), c.device, "/lock", c.lockCode}, "", "y");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({file("read.bin"), c.device, "/cr", "/size=64"}, "");
    const RunResult port = runOnPort({file("port.bin"), c.device, "/cr", "/size=64"}, "");
    EXPECT_NE(test::readFile(file("read.bin")), image.substr(0, 64)) << "the lock hides the flash";
    EXPECT_EQ(test::readFile(file("read.bin")), test::readFile(file("port.bin")));
    r = run({file("none.bin"), c.device, "/erase", "/sizev=256"}, "");
    EXPECT_TRUE(has(r.out, "  FOUND ERRORS=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, ", 0 SCK phases too short, ")) << r.err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Families, SpidevFusesAndLock, ::testing::Values(
    Protected{"atmega8",   {"/wfuseh=01"}, "/rfuseh", "/lockcode=03"},
    Protected{"attiny85",  {"/wfusee=01"}, "/rfusee", "/lockcode=03"},
    Protected{"at90s8515", {},             "",        "/lockcode=03"},
    Protected{"at89s52",   {},             "",        "/lockcode=03"}),
    [](const ::testing::TestParamInfo<Protected>& i) { return std::string(i.param.device); });
// clang-format on

// A device that is not there: one kestro: line with the reason, status 1,
// and the port's own not-found text.
TEST_F(SpidevRuns, MissingDeviceIsOneLine) {
    const RunResult r = test::runKestro(
        {file("read.bin"), "atmega8", "/cr"},
        {{"KESTRO_PORT", "spidev:dev=" + file("no-spidev") + ",reset=gpiochip0:25"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(countOf(r.err, "kestro: "), 1) << r.err;
    EXPECT_TRUE(has(r.err, "no such SPI device")) << r.err;
    EXPECT_TRUE(has(r.out, "LPT PORT NOT FOUND")) << r.out;
}

// A malformed setting is refused in one line before anything opens.
TEST_F(SpidevRuns, MalformedSettingIsOneLine) {
    const RunResult r = test::runKestro({file("read.bin"), "atmega8", "/cr"},
                                        {{"KESTRO_PORT", "spidev:dev=/dev/spidev0.0"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(countOf(r.err, "kestro: "), 1) << r.err;
    EXPECT_TRUE(has(r.err, "reset=CHIP:LINE")) << r.err;
}

// Too fast for the chip's clock: no connection, nothing written, and the
// hint to slow down.
TEST_F(SpidevRuns, TooFastFailsSafe) {
    test::writeFile(file("image.bin"), test::randomBytes(1024, 9));
    RunResult r = run({file("image.bin"), "atmega328p", "/cwe", "/sck=4m"}, "fck=1MHz");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.err, "try a slower /clock= or /sck=")) << r.err;
    EXPECT_TRUE(has(r.err, " 0 bytes programmed")) << r.err;
}

} // namespace
} // namespace kestro
