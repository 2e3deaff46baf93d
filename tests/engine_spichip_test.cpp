// The device base class: connect, power-up and reset sequences, the
// AT89S8252 base frames, the delay settings, status polling and the progress
// lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/SpiChip.h"
#include "port/Host.h"
#include "tests/support/AvrRig.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/WireRecorder.h"

namespace kestro {
namespace {

using test::InstalledPort;
using test::PortAccess;
using test::RecordingPort;
using test::WireRecorder;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kBase = 0x378;

class TestChip : public SPI_CHIP {
public:
    TestChip() : SPI_CHIP("TEST", 8192, 512, 64, 128, 4, 1) {}
    void setResetActiveHigh() { resetHigh_ = 1; }
    void resyncByReset() { resyncByReset_ = true; }
};

// A clock that moves on by a fixed step each time it is read.
class SteppingClock : public Clock {
public:
    explicit SteppingClock(std::uint64_t stepMicros) : step_(stepMicros) { setClock(this); }
    ~SteppingClock() override { setClock(nullptr); }
    std::uint64_t nowMicros() override {
        const std::uint64_t t = now_;
        now_ += step_;
        return t;
    }
    std::uint64_t elapsed() const { return now_ - kStart; }

private:
    static constexpr std::uint64_t kStart = 1'700'000'000'000'000; // on a whole second
    std::uint64_t now_ = kStart;
    std::uint64_t step_;
};

// openPort prints the port report; the tests here are not about it.
void openQuietly(SPI_CHIP& chip) {
    chip.setResetDelay(1);
    testing::internal::CaptureStdout();
    chip.openPort(1);
    testing::internal::GetCapturedStdout();
}

std::string captured(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The SPI cable's lines after each data write, run-length encoded; digits are
// the levels of RESET (D4), /SELECT (D3), MOSI (D2), SCK (D1), /RESET CPU
// ENABLE (D0).
std::string lineTrace(const std::vector<PortAccess>& log) {
    std::string out, last;
    std::size_t n = 0;
    auto flush = [&] {
        if (n == 0) return;
        if (!out.empty()) out += ' ';
        out += last + "*" + std::to_string(n);
    };
    for (const PortAccess& a : log) {
        if (!a.write) continue;
        if (a.port != kBase) return "control write";
        std::string t;
        for (int bit = 4; bit >= 0; --bit) t += ((a.value >> bit) & 1) ? '1' : '0';
        if (t != last) {
            flush();
            last = t;
            n = 0;
        }
        ++n;
    }
    flush();
    return out;
}

// ---- connect --------------------------------------------------------------------

TEST(Connect, TargetAnsweringAtOnceCostsOneAttempt) {
    InstalledPort<WireRecorder> wire;
    TestChip chip;
    openQuietly(chip);
    wire->clear();
    // The echo of the second instruction byte comes back in the third.
    wire->answer = [](const Bytes& sent) -> std::uint8_t {
        return sent.size() % 4 == 2 ? 0x53 : 0;
    };
    int result = -1;
    EXPECT_EQ(captured([&] { result = chip.connect(); }), "  Connect series=1\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wire->sentBytes(), (Bytes{0xAC, 0x53, 0x00, 0x00}));
}

// A silent target: the SCK-pulse chips get five series of 16 attempts, an SCK
// pulse between two attempts and a RESET pulse after each series; the
// RESET-pulse chips 32 attempts, a RESET pulse after each.
TEST(Connect, SilentTargetGetsBoundedSeriesEndedByResetPulses) {
    for (const bool byReset : {false, true}) {
        InstalledPort<RecordingPort> port;
        SteppingClock clock(1'000);
        TestChip chip;
        if (byReset) chip.resyncByReset();
        openQuietly(chip);
        port->status = 0x20; // MISO idles high: the echo reads 0xFF
        port->clear();
        std::uint8_t level = port->data;
        int result = -1;
        EXPECT_EQ(captured([&] { result = chip.connect(); }),
                  byReset ? "  Connect series=32\n" : "  Connect series=80\n");
        EXPECT_EQ(result, 1);

        int sckRises = 0, resetFalls = 0;
        for (const PortAccess& a : port->log) {
            if (!a.write || a.port != kBase) continue;
            const auto rose = static_cast<std::uint8_t>(a.value & ~level);
            const auto fell = static_cast<std::uint8_t>(level & ~a.value);
            sckRises += (rose >> 1) & 1;
            resetFalls += (fell >> 4) & 1;
            level = a.value;
        }
        EXPECT_EQ(sckRises, byReset ? 32 * 32 : 80 * 32 + 5 * 15) << byReset;
        EXPECT_EQ(resetFalls, byReset ? 32 : 5) << byReset;
    }
}

// ---- line sequences ---------------------------------------------------------------

TEST(Lifecycle, SequencesTouchNoLineBeforeOpenPortButPowerUpStillWaits) {
    InstalledPort<RecordingPort> port;
    SteppingClock clock(250'000);
    TestChip chip;
    chip.setResetDelay(1);
    chip.powerUp();
    chip.resetCpu();
    chip.finish();
    EXPECT_TRUE(port->log.empty());
    // Armed for 2 seconds: it ends once the clock is into the second one.
    EXPECT_GE(clock.elapsed(), 1'000'000u);
    EXPECT_LE(clock.elapsed(), 2'250'000u);
}

struct Sequence {
    const char* name;
    std::function<void(SPI_CHIP&)> run;
    const char* lines; // lineTrace after openPort
};

class LineSequence : public testing::TestWithParam<Sequence> {};

TEST_P(LineSequence, AfterOpenPort) {
    InstalledPort<RecordingPort> port;
    SteppingClock clock(500'000);
    TestChip chip;
    openQuietly(chip); // RESET high (active-low idle), reset driver on: 11110
    port->clear();
    GetParam().run(chip);
    EXPECT_EQ(lineTrace(port->log), GetParam().lines);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Base, LineSequence, testing::Values(
    Sequence{"powerUp", [](SPI_CHIP& c) { c.setInitialDelay(1); c.powerUp(); },
             // assert x20, SCK low x5, MOSI low x5, select x20, release x20,
             // one initial-delay unit of 200 SCK-low writes, assert x20
             "11110*2000 11100*5 11000*5 10000*20 00000*2200 10000*2000"},
    Sequence{"resetCpu", [](SPI_CHIP& c) { c.resetCpu(); },
             // deselect, release, assert, deselect x5000, release
             "11110*1 01110*100 11110*5100 01110*100"},
    Sequence{"finish", [](SPI_CHIP& c) { c.finish(); },
             // deselect, release, reset driver off
             "11110*1 01110*100 01111*1"}),
    [](const testing::TestParamInfo<Sequence>& i) { return std::string(i.param.name); });
// clang-format on

TEST(Lifecycle, OpenPortLeavesResetIdleAndDriverOn) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    openQuietly(chip);
    EXPECT_EQ(chip.active(), 1);
    EXPECT_EQ(port->data, 0xFE); // all high but D0 (/RESET CPU ENABLE)
}

// The registers after openPort: openLpt's state (data all high, control
// 0x0B), then RESET at its idle level, then the reset driver (SPI cable only).
struct Idle {
    const char* name;
    int cable;
    bool resetActiveHigh; // 8051 core: idles low
    std::uint8_t data;
};

class IdleLevels : public testing::TestWithParam<Idle> {};

TEST_P(IdleLevels, AfterOpenPort) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    chip.setCable(GetParam().cable);
    if (GetParam().resetActiveHigh) chip.setResetActiveHigh();
    openQuietly(chip);
    EXPECT_EQ(port->data, GetParam().data);
    EXPECT_EQ(port->control, 0x0B);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cables, IdleLevels, testing::Values(
    Idle{"spiAvr",     0, false, 0xFE},  // D0 low: reset driver on
    Idle{"spi8051",    0, true,  0xEE},  // D4 low as well
    Idle{"alteraAvr",  1, false, 0xFF},
    Idle{"altera8051", 1, true,  0xFD},  // D1
    Idle{"atmel8051",  2, true,  0x7F},  // D7
    Idle{"xilinx8051", 3, true,  0xFB}), // D2
    [](const testing::TestParamInfo<Idle>& i) { return std::string(i.param.name); });
// clang-format on

// ---- Escape ------------------------------------------------------------------------

TEST(Escape, OtherKeysAreConsumedAndIgnored) {
    InstalledPort<RecordingPort> port;
    SteppingClock clock(250'000);
    test::ScriptedKeys keys;
    keys.pending = {'a', kKeyF10, 'y'};
    setKeys(&keys);
    TestChip chip;
    openQuietly(chip);
    EXPECT_EQ(captured([&] { chip.powerUp(); }), "");
    EXPECT_TRUE(keys.pending.empty());
    setKeys(nullptr);
}

TEST(EscapeDeathTest, EscapeInPowerUpReleasesTheTargetAndEndsWithStatusOne) {
    InstalledPort<RecordingPort> port;
    test::ScriptedKeys keys;
    TestChip chip;
    openQuietly(chip); // 0xFE
    // Read by the first three checks: two ignored keys, then Escape after
    // the assert and SCK-low steps (SCK low: 0xFC).
    keys.pending = {'a', kKeyF10, kKeyEscape, 'z'};
    EXPECT_EXIT(
        {
            setKeys(&keys);
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            atProgramExit([&] {
                std::fprintf(stderr, "data %02x, %zu key left\n", unsigned{port->data},
                             keys.pending.size());
            });
            chip.powerUp();
            std::_Exit(0);
        },
        // finish: deselect (D3 stays high), release (D4 low), driver off (D0 high)
        testing::ExitedWithCode(1), "^  Escape pressed!\ndata ed, 1 key left\n$");
}

// ---- beginProgramming ----------------------------------------------------------------

TEST(BeginProgramming, ConnectsOrSaysThereIsNoConnection) {
    SteppingClock clock(500'000);
    {
        InstalledPort<WireRecorder> wire;
        wire->answer = [](const Bytes& sent) -> std::uint8_t {
            return sent.size() % 4 == 2 ? 0x53 : 0;
        };
        TestChip chip;
        openQuietly(chip);
        wire->clear(); // the port's initial state raised SCK
        clearRunErrors();
        EXPECT_EQ(captured([&] { chip.beginProgramming(); }), "  Connect series=1\n");
        EXPECT_FALSE(runHadErrors());
    }
    {
        InstalledPort<RecordingPort> port;
        port->status = 0x20; // MISO stuck high
        TestChip chip;
        openQuietly(chip);
        EXPECT_EQ(captured([&] { chip.beginProgramming(); }),
                  "  Connect series=80\n-- No connection... --\n");
        // The run goes on, but does not end as a success.
        EXPECT_TRUE(runHadErrors());
        clearRunErrors();
    }
}

// ---- base frames ------------------------------------------------------------------

struct Frame {
    const char* name;
    std::function<void(SPI_CHIP&)> send;
    Bytes bytes;
    std::vector<unsigned> gaps; // data writes before each byte's first SCK edge
};

class BaseFrame : public testing::TestWithParam<Frame> {};

TEST_P(BaseFrame, OnTheWire) {
    InstalledPort<WireRecorder> wire;
    TestChip chip;
    openQuietly(chip);
    wire->clear();
    GetParam().send(chip);
    EXPECT_EQ(wire->sentBytes(), GetParam().bytes);
    std::vector<unsigned> gaps;
    for (const auto& b : wire->bytes) gaps.push_back(b.writesBefore);
    EXPECT_EQ(gaps, GetParam().gaps);
}

// A gap is the delay (10 MOSI-low writes a unit) plus the bit-cell edges around
// it: 5 + 5 before the first byte's edge, 4 + 5 + 5 + 5 between bytes.
// clang-format off
INSTANTIATE_TEST_SUITE_P(At89s8252, BaseFrame, testing::Values(
    Frame{"readCode",    [](SPI_CHIP& c) { c.readCodeByte(0x2345); },       {0x19, 0x45, 0x00}, {90, 59, 59}},
    Frame{"writeCode",   [](SPI_CHIP& c) { c.writeCodeByte(0x0123, 0xA5); }, {0x0A, 0x23, 0xA5}, {90, 59, 59}},
    Frame{"readEeprom",  [](SPI_CHIP& c) { c.readEepromByte(0x07F0); },     {0x3D, 0xF0, 0x00}, {90, 59, 59}},
    Frame{"writeEeprom", [](SPI_CHIP& c) { c.writeEepromByte(0x0155, 0x3C); }, {0x0E, 0x55, 0x3C}, {90, 99, 99}},
    Frame{"chipErase",   [](SPI_CHIP& c) { c.chipErase(); },                {0xAC, 0x04, 0x00}, {90, 99, 99}},
    Frame{"lock03",      [](SPI_CHIP& c) { c.writeLock(0x03); },            {0xAC, 0x87, 0x00}, {90, 99, 99}},
    Frame{"lock00",      [](SPI_CHIP& c) { c.writeLock(0x00); },            {0xAC, 0xE7, 0x00}, {90, 99, 99}},
    Frame{"lock07",      [](SPI_CHIP& c) { c.writeLock(0x07); },            {0xAC, 0x07, 0x00}, {90, 99, 99}}),
    [](const testing::TestParamInfo<Frame>& i) { return std::string(i.param.name); });
// clang-format on

TEST(BaseFrame, ReadReturnsTheThirdByte) {
    InstalledPort<WireRecorder> wire;
    TestChip chip;
    openQuietly(chip);
    wire->answer = [](const Bytes& sent) -> std::uint8_t { return sent.size() == 2 ? 0xC3 : 0; };
    wire->clear();
    EXPECT_EQ(chip.readCodeByte(0x0010), 0xC3);
}

// ---- settings -----------------------------------------------------------------------

TEST(Settings, SentinelsKeepTheInitialDelayAndClampTheResetDelay) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    chip.setInitialDelay(3);
    chip.setInitialDelay(0xFFFF);
    EXPECT_EQ(chip.initialDelay(), 3);
    chip.setInitialDelay(0);
    EXPECT_EQ(chip.initialDelay(), 0);
    chip.setResetDelay(0);
    EXPECT_EQ(chip.resetDelay(), 1u);
    chip.assertReset();
    EXPECT_EQ(port->writes(), 100u);
}

TEST(Settings, NextAddressAddsOne) {
    TestChip chip;
    EXPECT_EQ(chip.nextAddress(0), 1u);
    EXPECT_EQ(chip.nextAddress(0x1FFFF), 0x20000u);
}

// ---- deadline -------------------------------------------------------------------------

// A clock that returns the given readings in turn (seconds of local time).
class ReadingsClock : public Clock {
public:
    explicit ReadingsClock(std::vector<double> seconds) : readings_(std::move(seconds)) {
        setClock(this);
    }
    ~ReadingsClock() override { setClock(nullptr); }
    std::uint64_t nowMicros() override {
        const double s = readings_.at(next_ < readings_.size() - 1 ? next_++ : next_);
        return kMinute + static_cast<std::uint64_t>(s * 1e6 + 0.5);
    }

private:
    static constexpr std::uint64_t kMinute = 1'699'999'980'000'000; // second 0 of a minute
    std::vector<double> readings_;
    std::size_t next_ = 0;
};

struct Deadline {
    const char* name;
    unsigned seconds;
    std::vector<double> clock; // the arming reading, then one per test
    std::vector<int> reached;
};

class DeadlineTimer : public testing::TestWithParam<Deadline> {};

TEST_P(DeadlineTimer, WholeSecondsOfTheClock) {
    ReadingsClock clock(GetParam().clock);
    TestChip chip;
    chip.startDeadline(GetParam().seconds);
    std::vector<int> reached;
    for (std::size_t i = 1; i < GetParam().clock.size(); ++i)
        reached.push_back(chip.deadlineReached());
    EXPECT_EQ(reached, GetParam().reached);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Seconds, DeadlineTimer, testing::Values(
    // Expires when the second field reaches armed + n: n-1 to n seconds later.
    Deadline{"lateInTheSecond",  1, {10.999, 10.9995, 11.0},      {0, 1}},
    Deadline{"earlyInTheSecond", 2, {10.0, 11.9, 12.0},           {0, 1}},
    Deadline{"acrossTheMinute",  2, {58.9, 59.9, 60.0},           {0, 1}},
    // Once seen it stays seen; a caller that misses the exact second is not
    // kept waiting for the next minute.
    Deadline{"staysReached",     3, {20.0, 23.5, 23.6, 83.6},     {1, 1, 1}},
    Deadline{"missedSecond",     2, {30.0, 31.9, 35.0},           {0, 1}}),
    [](const testing::TestParamInfo<Deadline>& i) { return std::string(i.param.name); });
// clang-format on

// ---- status polling -----------------------------------------------------------------

class Polling : public testing::Test {
protected:
    void SetUp() override {
        openQuietly(chip);
        wire->clear();
    }
    InstalledPort<WireRecorder> wire;
    TestChip chip;
};

TEST_F(Polling, ReadyAtTheFirstPollCostsFourBytes) {
    SteppingClock clock(0);
    wire->answer = [](const Bytes&) -> std::uint8_t { return 0x00; };
    int result = -1;
    EXPECT_EQ(captured([&] { result = chip.pollStatus(); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wire->sentBytes(), (Bytes{0xF0, 0x00, 0x00, 0x00}));
}

TEST_F(Polling, BusyTargetStopsAtThePollLimitWithoutAMessage) {
    SteppingClock clock(0); // the deadline never comes
    int result = -1;
    EXPECT_EQ(captured([&] { result = chip.pollStatus(); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wire->sentBytes().size(), 5000u * 4u);
}

TEST_F(Polling, FirstTimeOutWarnsSecondSwitchesPollingOffForGood) {
    SteppingClock clock(1'000'000); // busy target, one second per clock reading
    int result = -1;
    EXPECT_EQ(captured([&] { result = chip.pollStatus(); }),
              "\n  ERROR: T-OUT POLLING CHIP STATUS !\n");
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(wire->sentBytes().empty());

    wire->clear();
    EXPECT_EQ(captured([&] { result = chip.pollStatus(); }),
              "\n  ERROR: T-OUT POLLING CHIP STATUS - POLLING IS TERMINATED\n");
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(wire->sentBytes().empty());

    wire->clear();
    EXPECT_EQ(captured([&] { result = chip.pollStatus(); }), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(chip.waitReady(), 0);
    EXPECT_TRUE(wire->bytes.empty());
}

// ---- console lines ------------------------------------------------------------------

struct Line {
    const char* name;
    std::function<void(SPI_CHIP&)> print;
    const char* text;
};

class ConsoleLine : public testing::TestWithParam<Line> {};

TEST_P(ConsoleLine, Format) {
    TestChip chip; // pages: code write 64, code read 128
    EXPECT_EQ(captured([&] { GetParam().print(chip); }), GetParam().text);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Base, ConsoleLine, testing::Values(
    Line{"pageWritten",    [](SPI_CHIP& c) { c.showPageWritten(0x1FC0); },         "  WROTE PAGE =07f\r"},
    Line{"pageWritten12",  [](SPI_CHIP& c) { c.showPageWritten(0x480); },          "  WROTE PAGE =012\r"},
    Line{"pageRead",       [](SPI_CHIP& c) { c.showPageRead(0x480); },             "  READ PAGE =009\r"},
    Line{"eepromPage",     [](SPI_CHIP& c) { c.showEepromPageWritten(0x60, 4); },  "  WROTE EEPROM PAGE =018\r"},
    Line{"eepromPageZero", [](SPI_CHIP& c) { c.showEepromPageWritten(0x60, 0); },  "  WROTE EEPROM PAGE =060\r"},
    Line{"data",           [](SPI_CHIP& c) { c.showDataProgress(0x1234, 0x1AB); }, "  ADR=01234 DATA=ab\r"},
    Line{"verify",         [](SPI_CHIP& c) { c.showVerifyProgress(0x12345, 0x1A5, -166, 3); },
                                                                                     "  ADR=12345 WR=a5 RD=5a ERR=3\r"},
    Line{"help",           [](SPI_CHIP& c) { c.individualHelp(); },
                                                                "\n -- Individual help TEST NOT READY --\n\n"}),
    [](const testing::TestParamInfo<Line>& i) { return std::string(i.param.name); });
// clang-format on

TEST(BaseDefaults, NoSignatureNoDeviceOptionsAndSilentPagedOperations) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    unsigned char b = 0x55;
    EXPECT_LT(chip.readSignatureByte(0, b), 0);
    char arg[] = "/FUSE";
    char* argv[] = {arg, nullptr};
    EXPECT_EQ(chip.extendedOperation(1, argv), 0);
    EXPECT_EQ(captured([&] {
                  chip.writeCodePaged(1);
                  chip.readCodePaged();
                  chip.eraseEepromPaged();
                  chip.readEepromPaged();
                  chip.writeEepromPaged();
              }),
              "");
    EXPECT_TRUE(port->log.empty());
}

} // namespace
} // namespace kestro

namespace kestro {
namespace {

// A monotonic clock driven by the port: every access costs `nsPerAccess`,
// as on a port card of that speed.
class PortSpeedClock : public Clock {
public:
    PortSpeedClock(const test::RecordingPort& port, std::uint64_t nsPerAccess)
        : port_(port), ns_(nsPerAccess) {
        setClock(this);
    }
    ~PortSpeedClock() override { setClock(nullptr); }
    std::uint64_t nowMicros() override { return monotonicMicros(); }
    std::uint64_t monotonicMicros() override { return port_.log.size() * ns_ / 1000; }

private:
    const test::RecordingPort& port_;
    std::uint64_t ns_;
};

struct WriteWaitCase {
    const char* name;
    std::uint64_t nsPerAccess;
    std::uint32_t us;
    unsigned counted;
    std::size_t minAccesses; // the longer of the counted part and `us` of port time
};

class WaitWriteTime : public ::testing::TestWithParam<WriteWaitCase> {};

// The wait lasts its counted port operations, and at least the write time
// however fast the port: a faster port only adds accesses, never shortens
// the time.
TEST_P(WaitWriteTime, LastsTheCountAndAtLeastTheWriteTime) {
    const WriteWaitCase& c = GetParam();
    InstalledPort<RecordingPort> port;
    TestChip chip;
    openQuietly(chip);
    port->clear();
    PortSpeedClock clock(*port, c.nsPerAccess);
    chip.waitWriteTime(c.us, c.counted);
    const std::size_t accesses = port->log.size();
    EXPECT_GE(accesses, c.minAccesses);
    // One delay unit (20 accesses) of overshoot at most.
    EXPECT_LE(accesses, c.minAccesses + 20);
    EXPECT_GE(clock.monotonicMicros(), c.us);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(PortSpeeds, WaitWriteTime, ::testing::Values(
    WriteWaitCase{"CountCoversAtOneMicrosecond", 1000, 4000, 200, 4000},
    WriteWaitCase{"ClockAddsAtHalfAMicrosecond", 500, 4000, 200, 8000},
    WriteWaitCase{"ClockAddsAtOneTenth", 100, 9000, 450, 90000},
    WriteWaitCase{"ClockAloneWithoutCount", 250, 2000, 0, 8000},
    WriteWaitCase{"CountAloneWithoutTime", 100, 0, 10, 200},
    WriteWaitCase{"NothingToWait", 100, 0, 0, 0}),
    [](const ::testing::TestParamInfo<WriteWaitCase>& i) { return std::string(i.param.name); });
// clang-format on

} // namespace
} // namespace kestro

namespace kestro {
namespace {

// A fast port (10 ns an access) and a nanosecond clock that each reading
// moves on by 5 ns; every port access is stamped with the clock's time.
class FastPortClock : public Clock {
public:
    explicit FastPortClock(const RecordingPort& port) : port_(port) { setClock(this); }
    ~FastPortClock() override { setClock(nullptr); }
    std::uint64_t nowMicros() override { return monotonicNanos() / 1000; }
    std::uint64_t monotonicNanos() override {
        sync();
        const std::uint64_t t = now_;
        now_ += 5;
        return t;
    }
    void waitUntilNanos(std::uint64_t t) override {
        sync();
        if (now_ < t) now_ = t;
    }
    // Time of each port access so far.
    const std::vector<std::uint64_t>& stamps() {
        sync();
        return stamps_;
    }

private:
    void sync() {
        while (stamps_.size() < port_.log.size()) {
            now_ += 10;
            stamps_.push_back(now_);
        }
    }
    const RecordingPort& port_;
    std::uint64_t now_ = 1'000'000;
    std::vector<std::uint64_t> stamps_;
};

// Clock-timed, a bit is two writes of the data register as kept in memory
// (SCK low with MOSI, then SCK high) and one MISO read after the rising
// edge; each SCK phase lasts the chip's minimum however fast the port.
TEST(ClockTimedBits, TwoWritesAndOneReadABitAndPhasesOnTheClock) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    SckRequest sixteen;
    sixteen.clockHz = 16000000;
    chip.setSckRequest(sixteen);
    openQuietly(chip);
    ASSERT_EQ(chip.sckPhaseNs(), 188u);
    port->clear();
    FastPortClock clock(*port);
    // MISO on PE (status bit 5): 1, 0, 1, 0, 0, 1, 1, 0.
    for (int b : {1, 0, 1, 0, 0, 1, 1, 0})
        port->statusQueue.push_back(static_cast<std::uint8_t>(b ? 0x20 : 0x00));
    EXPECT_EQ(chip.transferByte(0xC5), 0xA6);

    const auto& log = port->log;
    const auto& t = clock.stamps();
    ASSERT_EQ(log.size(), 24u);
    std::uint64_t lastEdge = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const PortAccess& low = log[static_cast<std::size_t>(3 * bit)];
        const PortAccess& high = log[static_cast<std::size_t>(3 * bit + 1)];
        const PortAccess& miso = log[static_cast<std::size_t>(3 * bit + 2)];
        const int mosi = (0xC5 >> (7 - bit)) & 1;
        SCOPED_TRACE(bit);
        EXPECT_TRUE(low.write && low.port == kBase);
        EXPECT_EQ(low.value & 0x06, mosi << 2); // SCK (D1) low, MOSI (D2)
        EXPECT_TRUE(high.write && high.port == kBase);
        EXPECT_EQ(high.value & 0x06, 0x02 | (mosi << 2));
        EXPECT_TRUE(!miso.write && miso.port == kBase + 1);
        const std::uint64_t fall = t[static_cast<std::size_t>(3 * bit)];
        const std::uint64_t rise = t[static_cast<std::size_t>(3 * bit + 1)];
        if (bit > 0) {
            EXPECT_GE(fall - lastEdge, 188u) << "high phase";
        }
        EXPECT_GE(rise - fall, 188u) << "low phase";
        lastEdge = rise;
    }
}

} // namespace
} // namespace kestro
