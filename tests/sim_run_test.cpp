// The kestro binary on the simulated bench, as a user runs it: separate runs
// that share a chip through its state file, the cable on the bench, lock
// bits, faults, scripted keys, the trace, waveform and statistics, and the
// DlPortIO library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/RunKestro.h"

namespace kestro::test {
namespace {

class SimRun : public ::testing::Test {
protected:
    // One run of kestro with KESTRO_PORT=sim[:settings]; the state files live
    // under this test's own XDG_STATE_HOME.
    RunResult run(const std::vector<std::string>& args, const std::string& settings = {}) {
        return runKestro(args, {{"KESTRO_PORT", settings.empty() ? "sim" : "sim:" + settings},
                                {"XDG_STATE_HOME", dir.file("state")}});
    }
    std::string image(std::size_t n, unsigned seed) {
        const std::string path = dir.file("image" + std::to_string(seed) + ".bin");
        writeFile(path, randomBytes(n, seed));
        return path;
    }
    // True when text holds pattern somewhere, where '#' in the pattern stands
    // for one or more digits and '~' for one or more spaces.
    static bool containsShape(const std::string& text, const std::string& pattern) {
        const auto matchAt = [&](std::size_t t) {
            for (std::size_t p = 0; p < pattern.size(); ++p) {
                const char want = pattern[p];
                if (want == '#' || want == '~') {
                    const auto fits = [want](char c) {
                        return want == '#' ? c >= '0' && c <= '9' : c == ' ';
                    };
                    if (t >= text.size() || !fits(text[t])) return false;
                    while (t < text.size() && fits(text[t])) ++t;
                } else {
                    if (t >= text.size() || text[t] != want) return false;
                    ++t;
                }
            }
            return true;
        };
        for (std::size_t t = 0; t < text.size(); ++t)
            if (matchAt(t)) return true;
        return false;
    }
    static bool allBytes(const std::string& s, char v) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [v](char c) { return c == v; });
    }

    TempDir dir;
};

// Written in one run, read back in the next: the chip lives in its default
// state file, and stats=1 reports the run.
TEST_F(SimRun, ImageWrittenInOneRunReadsBackInTheNext) {
    const std::string in = image(8192, 7), out = dir.file("out.bin");
    const RunResult w = run({in, "atmega8", "/cwe"}, "stats=1");
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    EXPECT_NE(w.out.find("ADR=01fff WR="), std::string::npos);
    EXPECT_TRUE(containsShape(w.err,
                              "kestro simulator: ATMEGA8 on the SPI cable: # port operations, #.# "
                              "s virtual time, # instruction frames (0 lost while busy), "
                              "8192 bytes programmed, # resets, 0 writes cut short, "
                              "0 SCK phases too short\n"))
        << w.err;
    EXPECT_FALSE(readFile(dir.file("state/kestro/sim/ATMEGA8.state")).empty());

    const RunResult r = run({out, "atmega8", "/cr"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out), readFile(in));
}

// The bench has the program's cable unless cable= sets another; then the
// lines meet the wrong pins and nothing connects.
TEST_F(SimRun, ACableOtherThanTheProgramsDoesNotConnect) {
    struct Case {
        const char* option;   // the program's cable
        const char* settings; // the bench's
        bool connects;
    };
    const Case cases[] = {
        {"/spi", "", true},
        {"/altera", "", true},
        {"/atmel", "", true},
        {"/xilinx", "", true},
        {"/atmel", "cable=atmel", true},
        {"/spi", "cable=atmel", false},
        {"/spi", "cable=xilinx", false},
        {"/xilinx", "cable=spi", false},
        {"/altera", "cable=spi", false},
    };
    for (const Case& c : cases) {
        const RunResult r = run({dir.file("out.bin"), "at90s2313", "/cr", c.option}, c.settings);
        EXPECT_EQ(r.status, c.connects ? 0 : 2) << c.option << " " << c.settings;
        EXPECT_EQ(r.out.find("-- No connection... --") == std::string::npos, c.connects)
            << c.option << " " << c.settings;
    }
}

// LB1 and LB2 programmed: the flash reads 0x00; chip erase clears the lock
// bits and the flash. The confirmation is answered by a scripted key, due
// once the connect and the signature (16 bytes) are through.
TEST_F(SimRun, LockBitLb2ReadsZerosUntilChipErase) {
    const std::string in = image(8192, 3), out = dir.file("out.bin");
    ASSERT_EQ(run({in, "atmega8", "/cwe"}).status, 0);
    const RunResult lock = run({"atmega8", "/lock", "/lockcode=03"}, "key=y@16b");
    ASSERT_EQ(lock.status, 0) << lock.out;
    EXPECT_NE(lock.out.find(" O.K. - write begin"), std::string::npos) << lock.out;

    ASSERT_EQ(run({out, "atmega8", "/cr"}).status, 0);
    EXPECT_TRUE(allBytes(readFile(out), '\x00'));

    const RunResult erase = run({"atmega8", "/erase"});
    EXPECT_EQ(erase.status, 0) << erase.out;
    EXPECT_NE(erase.out.find("FOUND ERRORS=0"), std::string::npos) << erase.out;
    ASSERT_EQ(run({out, "atmega8", "/cr"}).status, 0);
    EXPECT_TRUE(allBytes(readFile(out), '\xFF'));
}

// One trace line per instruction frame (virtual time, bytes in -> bytes
// out, instruction) and a waveform that GTKWave reads.
TEST_F(SimRun, TraceAndWaveformOfARun) {
    const std::string trace = dir.file("run.trace"), vcd = dir.file("run.vcd");
    const RunResult r =
        run({dir.file("out.bin"), "atiny13", "/cr"}, "trace=" + trace + ",vcd=" + vcd);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string t = readFile(trace);
    EXPECT_TRUE(containsShape(t, "\n~#.#  AC 53 00 00 -> FF FF 53 FF  pgm_enable\n"))
        << t.substr(0, 400);
    EXPECT_NE(t.find("30 00 01 00 -> 00 30 00 90  signature.read\n"), std::string::npos);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("  flash.read_lo\n") + count("  flash.read_hi\n"), 1024u);

    const std::string v = readFile(vcd);
    for (const char* line :
         {"$timescale 1ns $end\n", "$var wire 1 ! SCK $end\n", "$var wire 1 # MISO $end\n",
          "$var wire 1 $ RESET $end\n", "$enddefinitions $end\n", "$dumpvars\n"})
        EXPECT_NE(v.find(line), std::string::npos) << line;
    // Time stamps only move forward.
    std::uint64_t last = 0;
    bool ordered = true;
    std::size_t stamps = 0;
    for (std::size_t at = v.find("\n#"); at != std::string::npos; at = v.find("\n#", at + 1)) {
        const std::uint64_t now = std::strtoull(v.c_str() + at + 2, nullptr, 10);
        ordered = ordered && now >= last;
        last = now;
        ++stamps;
    }
    EXPECT_TRUE(ordered);
    EXPECT_GT(stamps, 1024u * 32u);
}

TEST_F(SimRun, BadSettingsAndStateFilesEndTheRunWithOneLine) {
    const RunResult bad = run({dir.file("a.bin"), "atmega8", "/cr"}, "tick=fast");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "kestro: simulator setting 'tick=fast': expected a time per port operation "
                       "from 1ns to 1s, such as 1us\n");

    const std::string state = dir.file("foreign.state");
    writeFile(state, "not a chip");
    const RunResult damaged = run({dir.file("a.bin"), "atmega8", "/cr"}, "state=" + state);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, "kestro: " + state + " is not a kestro simulator state file\n");
    EXPECT_EQ(readFile(state), "not a chip");

    // A state that could not be kept is refused before anything is programmed.
    const std::string nowhere = dir.file("file/chip.state");
    writeFile(dir.file("file"), "a file, not a directory");
    const RunResult lost = run({image(8192, 1), "atmega8", "/cwe"}, "state=" + nowhere);
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err.rfind("kestro: cannot write simulator state " + nowhere + ": ", 0), 0u)
        << lost.err;
    EXPECT_EQ(std::count(lost.err.begin(), lost.err.end(), '\n'), 1);
}

TEST_F(SimRun, FaultsOnTheBench) {
    // The chip's framing out of step: the connect's SCK pulses bring it back
    // (an AT90S2313 20 bits ahead is in step after 12 of them).
    const std::string in = image(2048, 5), out = dir.file("out.bin");
    ASSERT_EQ(run({in, "at90s2313", "/cwe"}).status, 0);
    const RunResult skewed = run({out, "at90s2313", "/cr"}, "outofstep=20,glitch=7");
    EXPECT_EQ(skewed.status, 0) << skewed.out;
    EXPECT_NE(skewed.out.find("  Connect series=13\n"), std::string::npos) << skewed.out;
    EXPECT_EQ(readFile(out), readFile(in));
    ASSERT_EQ(run({in, "atiny2313", "/cwe"}).status, 0);

    // Nothing on the cable, or MISO stuck: no connection.
    for (const char* fault : {"notarget=1", "miso=low", "miso=high"}) {
        const RunResult r = run({out, "atiny2313", "/cr"}, fault);
        EXPECT_EQ(r.status, 2) << fault;
        EXPECT_NE(r.out.find("-- No connection... --"), std::string::npos) << fault;
    }

    // Escape after 2000 bytes into the chip stops the read: a new image keeps
    // what was read, an image that was there stays as it was.
    const std::string part = dir.file("part.bin"), before = readFile(out);
    for (const std::string& name : {part, out}) {
        const RunResult esc = run({name, "atiny2313", "/cr"}, "key=esc@2000b");
        EXPECT_EQ(esc.status, 1);
    }
    EXPECT_LT(readFile(part).size(), 2048u);
    EXPECT_TRUE(readFile(out) == before);
}

// The DlPortIO library drives the same chip through the same state file. Its
// time is the host's plus 1 us per port operation, so the waits that kestro
// counts in port operations (the ATmega8 has no RDY/BSY polling) last as
// long as on a real port; the runs take their power-up waits for real.
TEST_F(SimRun, DlPortIoLibrarySharesTheStateFile) {
    const std::string state = dir.file("m8.state"), in = image(8192, 9), out = dir.file("out.bin");
    const auto library = [&](const std::vector<std::string>& args) {
        return runKestro(args, {{"KESTRO_PORT", std::string("plugin:").append(test::simLibrary())},
                                {"KESTRO_SIM", "chip=ATMEGA8,state=" + state + ",stats=1"}});
    };
    ASSERT_EQ(run({in, "atmega8", "/cwe"}, "state=" + state).status, 0);
    const RunResult r = library({out, "atmega8", "/cr"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(out), readFile(in));
    EXPECT_NE(r.err.find(" s host time, "), std::string::npos) << r.err;

    const std::string eeprom = image(512, 10), back = dir.file("back.bin");
    const RunResult w = library({eeprom, "atmega8", "/fw"});
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    EXPECT_NE(w.err.find("(0 lost while busy), 512 bytes programmed"), std::string::npos) << w.err;
    ASSERT_EQ(run({back, "atmega8", "/fr"}, "state=" + state).status, 0);
    EXPECT_EQ(readFile(back), readFile(eeprom));
}

} // namespace
} // namespace kestro::test
