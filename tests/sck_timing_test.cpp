// SCK from the chip's clock: the option values, the datasheet phases, and
// whole runs on a simulated chip whose clock is enforced.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/SckTiming.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::RunResult;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- values -------------------------------------------------------------------

struct Frequency {
    const char* text;
    std::uint64_t hz; // 0: refused
};

class FrequencyText : public ::testing::TestWithParam<Frequency> {};

TEST_P(FrequencyText, ParsesOrRefuses) {
    std::uint64_t hz = 12345;
    const bool ok = parseFrequency(GetParam().text, hz);
    EXPECT_EQ(ok, GetParam().hz != 0);
    if (ok) {
        EXPECT_EQ(hz, GetParam().hz);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, FrequencyText, ::testing::Values(
    Frequency{"16M", 16000000}, Frequency{"1m", 1000000}, Frequency{"11.0592M", 11059200},
    Frequency{"8000K", 8000000}, Frequency{"1000000", 1000000}, Frequency{"16MHZ", 16000000},
    Frequency{"3.6864mhz", 3686400}, Frequency{"0.5K", 500},
    Frequency{"", 0}, Frequency{"M", 0}, Frequency{"0", 0}, Frequency{"0.0000001", 0},
    Frequency{"1.2.3M", 0}, Frequency{"-1M", 0}, Frequency{"16G", 0}, Frequency{"2000M", 0},
    Frequency{"99999999999999999999", 0}, Frequency{"1MK", 0}, Frequency{"1.0000001M", 0}));
// clang-format on

TEST(SckPhase, DatasheetLimits) {
    // AVR: 2 clocks below 12 MHz, 3 from 12 MHz; AT89S: 8 oscillator periods.
    EXPECT_EQ(minSckPhaseNs(SckFamily::kAvr, 1000000), 2000u);
    EXPECT_EQ(minSckPhaseNs(SckFamily::kAvr, 11059200), 181u);
    EXPECT_EQ(minSckPhaseNs(SckFamily::kAvr, 12000000), 250u);
    EXPECT_EQ(minSckPhaseNs(SckFamily::kAvr, 16000000), 188u);
    EXPECT_EQ(minSckPhaseNs(SckFamily::kAt89, 12000000), 667u);
    EXPECT_EQ(countedFloorNs(SckFamily::kAvr), 2000u);
    EXPECT_EQ(countedFloorNs(SckFamily::kAt89), 667u);
    // /SCK= alone, and with /CLOCK= the slower of the two wins.
    EXPECT_EQ(requestedPhaseNs({0, 250000}, SckFamily::kAvr), 2000u);
    EXPECT_EQ(requestedPhaseNs({16000000, 100000}, SckFamily::kAvr), 5000u);
    EXPECT_EQ(requestedPhaseNs({1000000, 4000000}, SckFamily::kAvr), 2000u);
    EXPECT_EQ(requestedPhaseNs({}, SckFamily::kAvr), 0u);
}

// ---- runs -----------------------------------------------------------------------

class SimRuns : public ::testing::Test {
protected:
    RunResult run(std::vector<std::string> args, const std::string& sim,
                  const std::string& key = {}) {
        std::string port = "sim:state=" + dir.file("chip.state") + ",stats=1";
        if (!sim.empty()) port += "," + sim;
        if (!key.empty()) port += ",key=" + key + "@9999s";
        return test::runKestro(args, {{"KESTRO_PORT", port}});
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    test::TempDir dir;
};

TEST_F(SimRuns, MalformedOrImpossibleValuesStopBeforeThePortOpens) {
    for (const char* bad : {"/clock=fast", "/clock=0", "/clock=100m", "/sck=1.5.3k", "/sck=50m"}) {
        const RunResult r = run({file("x.bin"), "atmega8", "/cr", bad}, {});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_FALSE(has(r.out, "PORT")) << bad << r.out;
        EXPECT_TRUE(has(r.err, std::string("kestro: ") + bad + ": ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

// The counted cells keep their port operations: an ATmega8 /cwe costs what it
// always did. On a fast port they wait on the clock instead, adding no port
// operation to a read, and the chip at 1 MHz sees no phase too short.
TEST_F(SimRuns, CountedCellsKeepTheirOperationsAndFloorOnAFastPort) {
    test::writeFile(file("image.bin"), test::randomBytes(8192, 21));
    RunResult r = run({file("image.bin"), "atmega8", "/cwe"}, "tick=1us");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, ": 12693893 port operations, ")) << r.err;
    EXPECT_TRUE(has(r.err, ", 0 SCK phases too short")) << r.err;
    std::string counts[2];
    for (int fast = 0; fast < 2; ++fast) {
        r = run({file("read.bin"), "atmega8", "/cr"}, fast ? "tick=0.1us" : "tick=1us");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(test::readFile(file("read.bin")), test::readFile(file("image.bin")));
        EXPECT_TRUE(has(r.err, ", 0 SCK phases too short")) << r.err;
        counts[fast] = r.err.substr(0, r.err.find(" port operations"));
    }
    EXPECT_EQ(counts[0], counts[1]);
}

struct Clocked {
    const char* device;
    const char* option; // /clock= or /sck=
    const char* bench;  // the chip's clock on the bench
    std::size_t code, eeprom;
};

class ClockedRoundTrip : public SimRuns, public ::testing::WithParamInterface<Clocked> {};

// Flash and EEPROM written and read back at the chip's own SCK, no phase
// too short for its clock.
TEST_P(ClockedRoundTrip, FlashAndEeprom) {
    const Clocked& c = GetParam();
    const std::string sim = std::string("tick=0.1us,") + c.bench;
    const std::string image = test::randomBytes(c.code, 7);
    test::writeFile(file("image.bin"), image);
    RunResult r = run({file("image.bin"), c.device, "/cwe", c.option}, sim);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, ", 0 SCK phases too short")) << r.err;
    r = run({file("read.bin"), c.device, "/cr", c.option, "/size=" + std::to_string(c.code)}, sim);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(file("read.bin")), image);
    if (c.eeprom != 0) {
        const std::string ee = test::randomBytes(c.eeprom, 8);
        test::writeFile(file("ee.bin"), ee);
        r = run({file("ee.bin"), c.device, "/fw", c.option}, sim);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = run(
            {file("ee-read.bin"), c.device, "/fr", c.option, "/size=" + std::to_string(c.eeprom)},
            sim);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(test::readFile(file("ee-read.bin")), ee);
        EXPECT_TRUE(has(r.err, ", 0 SCK phases too short")) << r.err;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Families, ClockedRoundTrip, ::testing::Values(
    Clocked{"atmega8",    "/clock=1m",  "fck=1MHz",  8192, 512},
    Clocked{"atmega8",    "/clock=16m", "fck=16MHz", 8192, 512},
    Clocked{"atmega328p", "/clock=16m", "fck=16MHz", 4096, 256},
    Clocked{"atmega2560", "/clock=1m",  "fck=1MHz",  2048, 64},
    Clocked{"attiny85",   "/clock=1m",  "fck=1MHz",  8192, 512},
    Clocked{"attiny85",   "/clock=16m", "fck=16MHz", 8192, 512},
    Clocked{"at90s8515",  "/clock=1m",  "fck=1MHz",  2048, 512},
    Clocked{"at90s8515",  "/clock=8m",  "fck=8MHz",  2048, 512},
    Clocked{"at89s52",    "/clock=12m", "fck=12MHz", 2048, 0},
    Clocked{"at89s8253",  "/clock=12m", "fck=12MHz", 2048, 512},
    Clocked{"atmega8",    "/sck=100k",  "fck=1MHz",  1024, 16}),
    [](const ::testing::TestParamInfo<Clocked>& i) {
        std::string name = std::string(i.param.device) + "_" + i.param.option;
        for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });
// clang-format on

// Fuses and lock bits at the chip's SCK: written, read back, and a chip
// erase releases the lock.
TEST_F(SimRuns, ClockedFusesAndLock) {
    const std::string sim = "tick=0.1us,fck=16MHz";
    RunResult r = run({file("none.bin"), "atmega8", "/wfuseh=01", "/clock=16m"}, sim, "y");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({file("none.bin"), "atmega8", "/rfuseh", "/clock=16m"}, sim);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string fuses = r.out;
    r = run({file("none.bin"), "atmega8", "/rfuseh"}, "tick=1us,fck=16MHz");
    EXPECT_EQ(r.out.substr(r.out.find(" -- ")), fuses.substr(fuses.find(" -- ")));

    test::writeFile(file("image.bin"), test::randomBytes(256, 3));
    ASSERT_EQ(run({file("image.bin"), "atmega8", "/cwe", "/clock=16m"}, sim).status, 0);
    r = run({file("none.bin"), "atmega8", "/lock", "/lockcode=03", "/clock=16m"}, sim, "y");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({file("read.bin"), "atmega8", "/cr", "/size=16", "/clock=16m"}, sim);
    EXPECT_EQ(test::readFile(file("read.bin")), std::string(16, '\0')) << "lock 2 reads zeros";
    r = run({file("none.bin"), "atmega8", "/erase", "/sizev=256", "/clock=16m"}, sim);
    EXPECT_TRUE(has(r.out, "  FOUND ERRORS=0\n")) << r.out;
    EXPECT_TRUE(has(r.err, ", 0 SCK phases too short")) << r.err;
}

// A chip that stays busy is polled for its three seconds, not for a count of
// polls that clock-timed would use up in a fraction of that: the time-outs
// are reported as in a counted run, and the run ends with status 2.
TEST_F(SimRuns, ClockTimedPollingTimesOutOnAStuckChip) {
    test::writeFile(file("image.bin"), test::randomBytes(1024, 4));
    const RunResult r =
        run({file("image.bin"), "atmega88", "/cwe", "/clock=16m"}, "stuckbusy=1,fck=16MHz");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n  ERROR: T-OUT POLLING CHIP STATUS !\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n  ERROR: T-OUT POLLING CHIP STATUS - POLLING IS TERMINATED\n"))
        << r.out;
    EXPECT_TRUE(has(r.err, ", 0 bytes programmed, ")) << r.err;
}

// A chip clocked slower than /clock= says cannot follow the SCK: it misses
// the edges, the run writes nothing and says what to try.
struct TooFast {
    const char* device;
    const char* option;
    const char* bench;
    std::size_t code;
};

class TooFastFailsSafe : public SimRuns, public ::testing::WithParamInterface<TooFast> {};

TEST_P(TooFastFailsSafe, NothingWrittenAndASlowerClockSuggested) {
    const TooFast& c = GetParam();
    test::writeFile(file("image.bin"), test::randomBytes(4096, 9));
    RunResult r = run({file("image.bin"), c.device, "/cwe", c.option}, c.bench);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "-- No connection... --")) << r.out;
    EXPECT_TRUE(has(r.err, "nothing was erased or written")) << r.err;
    EXPECT_TRUE(has(r.err, "try a slower /clock= or /sck=")) << r.err;
    EXPECT_TRUE(has(r.err, ", 0 bytes programmed, ")) << r.err;
    EXPECT_FALSE(has(r.err, ", 0 SCK phases too short")) << r.err;
    r = run({file("read.bin"), c.device, "/cr"}, c.bench);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(file("read.bin")), std::string(c.code, '\xFF'));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Chips, TooFastFailsSafe, ::testing::Values(
    TooFast{"atmega328p", "/clock=16m", "fck=1MHz", 32768},
    TooFast{"attiny85", "/sck=1m", "fck=1MHz", 8192},
    TooFast{"at89s52", "/clock=33m", "fck=3MHz", 8192},
    TooFast{"at89s8252", "/clock=33m", "fck=3MHz", 8192}),   // no signature to compare
    [](const ::testing::TestParamInfo<TooFast>& i) { return std::string(i.param.device); });
// clang-format on

} // namespace
} // namespace kestro
