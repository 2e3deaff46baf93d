// Write cycles on fast ports, end to end: the kestro binary on the simulated
// bench. Every chip programs and verifies with port accesses well under a
// microsecond, no run leaves programming mode while the chip is still
// writing, the /RESET pulse reaches the chip on every cable, and an
// AT89S8253 whose framing is out of step is not taken for a connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/ChipTable.h"
#include "tests/support/ParamName.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::RunResult;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Bench {
public:
    // One run on the chip whose state lives in this bench's directory. A key
    // scripted far ahead is only taken by a wait for a key (a confirmation).
    RunResult run(const std::vector<std::string>& args, const std::string& settings = {},
                  const std::string& key = {}) {
        std::string port = "sim:stats=1,state=" + dir.file("chip.state");
        if (!settings.empty()) port += "," + settings;
        if (!key.empty()) port += ",key=" + key + "@9999s";
        return test::runKestro(args, {{"KESTRO_PORT", port}});
    }
    test::TempDir dir;
};

// ---- every chip at fast port speeds ------------------------------------------

struct SpeedCase {
    std::string device;
    const char* tick;
    std::size_t bytes; // image size: 2 KB, or the whole flash of a smaller chip
};

std::vector<SpeedCase> speedCases() {
    std::vector<SpeedCase> cases;
    for (const sim::ChipInfo& chip : sim::chipTable())
        for (const char* tick : {"0.5us", "0.1us"})
            cases.push_back({chip.name, tick, std::min<std::size_t>(2048, chip.flashBytes)});
    return cases;
}

class FastPort : public ::testing::TestWithParam<SpeedCase> {};

// Two kilobytes (spanning several pages, or many byte writes) written with
// erase first, verified in the run and read back in the next: no instruction
// may meet a busy chip, and the image must be in the chip.
TEST_P(FastPort, ProgramsAndVerifiesEveryChip) {
    const SpeedCase& c = GetParam();
    Bench bench;
    const std::string image = test::randomBytes(c.bytes, 11);
    test::writeFile(bench.dir.file("in.bin"), image);
    const std::string tick = std::string("tick=") + c.tick;

    const RunResult w = bench.run({bench.dir.file("in.bin"), c.device, "/cwe"}, tick);
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    EXPECT_TRUE(has(w.err, "(0 lost while busy)")) << w.err;
    EXPECT_TRUE(has(w.err, " 0 writes cut short")) << w.err;

    const RunResult r = bench.run(
        {bench.dir.file("out.bin"), c.device, "/cr", "/size=" + std::to_string(c.bytes)}, tick);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(bench.dir.file("out.bin")), image);
}

INSTANTIATE_TEST_SUITE_P(AllTargets, FastPort, ::testing::ValuesIn(speedCases()),
                         [](const ::testing::TestParamInfo<SpeedCase>& i) {
                             return test::paramName(i.param.device + " tick " + i.param.tick);
                         });

// ---- the end of programming mode waits for the last write ----------------------

struct LastWrite {
    const char* what;
    std::vector<std::string> write; // a fuse or lock write that ends the run
    const char* key;                // the confirmation, if the write asks
    std::vector<std::string> look;  // a later run that shows the value ("": none)
};

class EndOfRun : public ::testing::TestWithParam<LastWrite> {};

// A fuse or lock write is the run's last instruction; releasing RESET while
// the chip still writes would leave the byte as it was.
TEST_P(EndOfRun, LastWriteIsWaitedOutBeforeReleasingReset) {
    const LastWrite& c = GetParam();
    Bench bench;
    std::string before;
    if (!c.look.empty()) before = bench.run(c.look).out;

    const RunResult w = bench.run(c.write, "tick=0.5us", c.key);
    EXPECT_TRUE(has(w.err, " 0 writes cut short")) << w.out << w.err;

    if (c.look.empty()) return;
    const RunResult after = bench.run(c.look);
    EXPECT_NE(after.out, before) << "the write did not take:\n" << after.out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Families, EndOfRun, ::testing::Values(
    LastWrite{"AT89S2051 fuse", {"at89s2051", "/wfuse=07"}, "y", {"at89s2051", "/rfuse"}},
    LastWrite{"AT89S4051 lock", {"at89s4051", "/lock", "/lockcode=01"}, "y", {"at89s4051", "/rlock"}},
    LastWrite{"AT89S8253 fuse", {"at89s8253", "/wfuse=07"}, "y", {"at89s8253", "/rfuse"}},
    LastWrite{"AT89S8253 lock", {"at89s8253", "/lock", "/lockcode=01"}, "y", {"at89s8253", "/rlock"}},
    LastWrite{"AT89S8252 lock", {"at89s8252", "/lock", "/lockcode=04"}, "", {}},
    LastWrite{"AT89S53 lock", {"at89s53", "/lock", "/lockcode=04"}, "", {}},
    LastWrite{"AT89S52 lock", {"at89s52", "/lock", "/lockcode=01"}, "y", {"at89s52", "/rlock"}},
    LastWrite{"AT90S8515 lock", {"at90s8515", "/lock", "/lockcode=01"}, "", {}},
    LastWrite{"AT90S8535 lock", {"at90s8535", "/lock", "/lockcode=01"}, "", {"at90s8535", "/rlock"}},
    LastWrite{"ATtiny12 lock", {"atiny12", "/lock", "/lockcode=01"}, "", {"atiny12", "/rlock"}},
    LastWrite{"ATmega163 lock", {"atmega163", "/lock", "/lockcode=01"}, "", {"atmega163", "/rlock"}},
    LastWrite{"ATmega8 lock", {"atmega8", "/lock", "/lockcode=01"}, "y", {"atmega8", "/rlock"}}),
    [](const ::testing::TestParamInfo<LastWrite>& i) { return test::paramName(i.param.what); });
// clang-format on

// ---- /RESET on every cable --------------------------------------------------------

struct CableCase {
    const char* option;
    const char* device;
    const char* restarts; // as stats=1 counts them
};

class ResetPulse : public ::testing::TestWithParam<CableCase> {};

// The pulse went through, whatever the cable: the chip restarted. On the
// ALTERA cable the port comes up with the buffer enabled and every data line
// high, which holds an 8051 in reset until the program opens the port: one
// restart more.
TEST_P(ResetPulse, RestartsTheChipOnEveryCable) {
    const CableCase& c = GetParam();
    Bench bench;
    const RunResult r = bench.run({c.device, "/reset", c.option});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, std::string(", ") + c.restarts + " resets,")) << r.err;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cables, ResetPulse, ::testing::Values(
    CableCase{"/spi", "atmega8", "1"}, CableCase{"/altera", "atmega8", "1"},
    CableCase{"/atmel", "atmega8", "1"}, CableCase{"/xilinx", "atmega8", "1"},
    CableCase{"/spi", "at89s52", "1"}, CableCase{"/altera", "at89s52", "2"},
    CableCase{"/atmel", "at89s52", "1"}, CableCase{"/xilinx", "at89s52", "1"}),
    [](const ::testing::TestParamInfo<CableCase>& i) {
        return test::paramName(std::string(i.param.device) + i.param.option);
    });
// clang-format on

// ---- AT89S8253 out of step -------------------------------------------------------

class OutOfStep : public ::testing::TestWithParam<unsigned> {};

// The echo passes with the framing a few bits ahead; the signature does not,
// so the run reports no connection and reads nothing.
TEST_P(OutOfStep, At89s8253IsNoConnection) {
    Bench bench;
    const std::string out = bench.dir.file("out.bin");
    const RunResult r =
        bench.run({out, "at89s8253", "/cr"}, "outofstep=" + std::to_string(GetParam()));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "-- No connection... --\n")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Bits, OutOfStep, ::testing::Values(1u, 3u, 8u, 16u));

TEST(OutOfStep, At89s8253InStepConnects) {
    Bench bench;
    const std::string out = bench.dir.file("out.bin");
    const RunResult r = bench.run({out, "at89s8253", "/cr", "/size=64"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "No connection")) << r.out;
    EXPECT_EQ(test::readFile(out), std::string(64, '\xFF'));
}

} // namespace
} // namespace kestro

namespace kestro {
namespace {

// ---- AT89S8253 data EEPROM: no auto-erase in programming mode ------------------

// Programming only clears bits, so an image over programmed bytes does not
// verify, and the run says why; after a chip erase it writes cleanly.
TEST(At89s8253Eeprom, RewriteNeedsAChipErase) {
    Bench bench;
    const std::string zeros = bench.dir.file("zeros.bin"), image = bench.dir.file("image.bin");
    test::writeFile(zeros, std::string(2048, '\0'));
    test::writeFile(image, std::string(1024, '\x5A') + std::string(1024, '\0'));

    RunResult r = bench.run({zeros, "at89s8253", "/fw"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = bench.run({image, "at89s8253", "/fw"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "  ERRORS =1024\n")) << r.out;
    EXPECT_TRUE(has(r.err, "kestro: 1024 EEPROM bytes kept bits the image has set")) << r.err;

    r = bench.run({"at89s8253", "/erase"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = bench.run({image, "at89s8253", "/fw"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "  ERRORS =0\n")) << r.out;
    EXPECT_FALSE(has(r.err, "kept bits")) << r.err;
}

} // namespace
} // namespace kestro
