// Fuse writes that cut a chip off from serial programming, end to end on the
// simulated target: the warning comes before the question, the chip really
// is lost from the next run on (the state file keeps the lock-out), a clock
// source outside the chip leaves it mute on a bench without a crystal, and a
// fuse or lock byte that did not take fails the run.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/Lockout.h"
#include "sim/ChipState.h"
#include "sim/ChipTable.h"
#include "sim/Lockout.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::RunResult;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const char kNoConnection[] = "-- No connection... --\n";
const char kPrompt[] = " Are you shure ? (Y/N)";

class ChipOnBench {
public:
    // One run on the chip whose state lives in this test's directory.
    // `answer` goes to standard input (the confirmation); `bench` adds
    // simulator settings such as xtal=0.
    RunResult run(const std::string& device, std::vector<std::string> options,
                  const std::string& answer = {}, const std::string& bench = {}) {
        std::string port = "sim:state=" + dir.file("chip.state");
        if (!bench.empty()) port += "," + bench;
        options.insert(options.begin(), {dir.file("none.bin"), device});
        test::RunOptions how;
        how.stdinPipe = true;
        return test::runKestro(options, {{"KESTRO_PORT", port}}, answer, how);
    }

    // The same run with standard error merged into standard output, in the
    // order the user sees them on a terminal.
    std::string merged(const std::string& device, const std::string& options) {
        const std::string command = "KESTRO_PORT=sim:state=" + dir.file("chip.state") + " '" +
                                    test::kestroBinary() + "' " + dir.file("none.bin") + " " +
                                    device + " " + options + " </dev/null 2>&1";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            pclose(p);
        }
        return out;
    }

    test::TempDir dir;
};

struct LockoutCase {
    const char* label;
    const char* device;
    const char* write; // the fuse option with a value that locks the chip out
    const char* read;  // a read option of the same device
    const char* warning;
};

class FuseLockout : public ::testing::TestWithParam<LockoutCase> {};

// clang-format off
const LockoutCase kLockouts[] = {
    {"ATmega8_RSTDISBL",     "atmega8",    "/wfuseh=80", "/rfuseh", "this programs RSTDISBL"},
    {"ATmega328P_DWEN",      "atmega328p", "/wfuseh=40", "/rfuseh", "this programs DWEN"},
    {"ATmega16U2_DWEN_bit7", "atmega16u2", "/wfuseh=80", "/rfuseh", "this programs DWEN"},
    {"ATmega329_RSTDISBL_ext","atmega329", "/wfusee=01", "/rfusee", "this programs RSTDISBL"},
    {"ATtiny13_RSTDISBL_bit0","atiny13",   "/wfuseh=01", "/rfuseh", "this programs RSTDISBL"},
    {"ATtiny2313_DWEN",      "atiny2313",  "/wfuseh=80", "/rfuseh", "this programs DWEN"},
    {"ATtiny26_RSTDISBL",    "atiny26",    "/wfuseh=10", "/rfuseh", "this programs RSTDISBL"},
    {"ATtiny12_RSTDISBL",    "atiny12",    "/wfuse=12",  "/rfuse",  "this programs RSTDISBL"},
    {"AT89S2051_ISP_off",    "at89s2051",  "/wfuse=0C",  "/rfuse",  "this disables ISP"},
    {"AT89S8253_ISP_off",    "at89s8253",  "/wfuse=0C",  "/rfuse",  "this disables ISP"},
};
// clang-format on

TEST_P(FuseLockout, WarnsBeforeTheQuestionAndTheChipIsLostFromTheNextRun) {
    const LockoutCase& c = GetParam();
    ChipOnBench bench;

    // Refused: the warning stands before the question, and nothing changes.
    const std::string seen = bench.merged(c.device, c.write);
    const auto warning = seen.find(c.warning);
    ASSERT_NE(warning, std::string::npos) << seen;
    EXPECT_LT(warning, seen.find(kPrompt)) << seen;
    EXPECT_TRUE(has(seen, "No write fuse codes !")) << seen;
    RunResult r = bench.run(c.device, {c.read});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // Confirmed: the write itself works (the chip stays in programming mode
    // until the run ends) ...
    r = bench.run(c.device, {c.write}, "y");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, " O.K. - write begin")) << r.out;
    EXPECT_TRUE(has(r.err, c.warning)) << r.err;

    // ... and from the next run on the chip no longer answers.
    for (int run = 0; run < 2; ++run) {
        r = bench.run(c.device, {c.read});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.out, kNoConnection)) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, FuseLockout, testing::ValuesIn(kLockouts),
                         [](const testing::TestParamInfo<LockoutCase>& p) {
                             return std::string(p.param.label);
                         });

// Writes that leave the reset pin and the clock alone say nothing more.
TEST(FuseLockoutWarning, NotForHarmlessBits) {
    ChipOnBench bench;
    // BOOTRST; CKDIV8 with the internal RC oscillator (CKSEL 0010); BODLEVEL0.
    for (const char* option : {"/wfuseh=01", "/wfuse=8D", "/wfusee=01"}) {
        const RunResult r = bench.run("atmega328p", {option}, "y");
        EXPECT_EQ(r.status, 0) << option << "\n" << r.err;
        EXPECT_FALSE(has(r.err, "warning")) << option << "\n" << r.err;
    }
    // ISP, X2 and user row programming on, crystal oscillator in use.
    const RunResult r = bench.run("at89s2051", {"/wfuse=07"}, "y");
    EXPECT_FALSE(has(r.err, "warning")) << r.err;
}

// CKSEL 0000 on an ATmega8: an external clock. On a bench without a crystal
// or clock (xtal=0) the chip is mute; with one it answers again.
TEST(ExternalClock, ChipAnswersOnlyWithACrystalFitted) {
    ChipOnBench bench;
    // Factory-new, it runs from its own RC oscillator: no crystal needed.
    RunResult r = bench.run("atmega8", {"/rfuse"}, {}, "xtal=0");
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    r = bench.run("atmega8", {"/wfuse=0F"}, "y", "xtal=0");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "kestro: warning: this selects an external clock")) << r.err;

    r = bench.run("atmega8", {"/rfuse"}, {}, "xtal=0");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, kNoConnection)) << r.out;

    r = bench.run("atmega8", {"/rfuse"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "CKSEL0   is set   (0)\nCKSEL1   is set   (0)\nCKSEL2   is set   (0)\n"
                           "CKSEL3   is set   (0)\n"))
        << r.out;
    EXPECT_TRUE(has(r.err, "kestro: low fuse byte = F0 (datasheet notation, 0 = programmed)\n"))
        << r.err;
}

// The AT89S2051 oscillator bypass: the chip then needs a clock on XTAL1.
TEST(ExternalClock, At89OscillatorBypassWarns) {
    ChipOnBench bench;
    const RunResult r = bench.run("at89s2051", {"/wfuse=0D"}, "y");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "this bypasses the crystal oscillator")) << r.err;
    EXPECT_FALSE(has(r.err, "disables ISP")) << r.err;
}

// A write the chip ignores is noticed by reading the byte back.
TEST(FuseReadBack, WriteOnALockedChipEndsWithStatus2) {
    ChipOnBench bench;
    RunResult r = bench.run("atmega8", {"/lock", "/lockcode=03"}, "y");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    r = bench.run("atmega8", {"/wfuse=04"}, "y");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, " O.K. - write begin")) << r.out;
    EXPECT_TRUE(has(r.err, "kestro: the low fuse byte did not take: the chip holds E1, not FB"))
        << r.err;

    // The same write after a chip erase (which releases the lock) takes.
    r = bench.run("atmega8", {"/erase"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = bench.run("atmega8", {"/wfuse=04"}, "y");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "did not take")) << r.err;
}

// Lock bits only ever get programmed: asking to release them by a lock write
// does not take, on every family that can read its lock bits.
TEST(FuseReadBack, LockBitsThatCannotBeReleased) {
    struct Case {
        const char* device;
        const char* answer;
    };
    for (const Case c : {Case{"atmega162", ""}, Case{"atmega8", "y"}, Case{"atiny12", ""},
                         Case{"at90s8535", ""}, Case{"at89s52", "y"}, Case{"at89s2051", "y"}}) {
        SCOPED_TRACE(c.device);
        ChipOnBench bench;
        RunResult r = bench.run(c.device, {"/lock", "/lockcode=01"}, c.answer);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(has(r.err, "did not take")) << r.err;
        r = bench.run(c.device, {"/lock", "/lockcode=00"}, c.answer);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "kestro: the lock byte did not take")) << r.err;
    }
}

// The byte in datasheet notation: after the legend of a read, and for the
// byte a write will store before its question.
TEST(FuseNotation, ReadAndPrompt) {
    ChipOnBench bench;
    RunResult r = bench.run("atmega328p", {"/rfuseh"});
    EXPECT_EQ(r.err, "kestro: high fuse byte = D9 (datasheet notation, 0 = programmed)\n");
    const std::string seen = bench.merged("atmega328p", "/wfuse=80");
    EXPECT_TRUE(has(seen, "CKDIV8 is set   (0)\n"
                          "kestro: low fuse byte to be written: 7F (datasheet notation, 0 = "
                          "programmed)\n"))
        << seen;
    EXPECT_LT(seen.find("to be written"), seen.find(kPrompt)) << seen;
}

// The ATmega162 extended fuse keeps its bits in 1..4: BODLEVEL0..2 and M161C.
TEST(MendedLegends, Atmega162ExtendedFuseWrittenAndReadInPlace) {
    ChipOnBench bench;
    RunResult r = bench.run("atmega162", {"/wfusee=12"}, "y");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = bench.run("atmega162", {"/rfusee"});
    EXPECT_TRUE(has(r.out, " -- Read Extended fuse bits --\n"
                           "BODLEVEL0 is set   (0)\nBODLEVEL1 is reset (1)\n"
                           "BODLEVEL2 is reset (1)\nM161C     is set   (0)\n"))
        << r.out;
    EXPECT_TRUE(has(r.err, "kestro: extended fuse byte = ED")) << r.err;
}

// The ATmega169 help and printout put BODLEVEL0..2 where the chip has them.
TEST(MendedLegends, Atmega169ExtendedFuse) {
    ChipOnBench bench;
    RunResult r = bench.run("atmega169", {"/wfusee=02"}, "y");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "did not take")) << r.err;
    r = bench.run("atmega169", {"/rfusee"});
    EXPECT_TRUE(has(r.out, " -- Read Extended fuse bits --\n"
                           "BODLEVEL0 is set   (0)\nBODLEVEL1 is reset (1)\n"
                           "BODLEVEL2 is reset (1)\n"))
        << r.out;
}

// A state file from before the lock-out byte (version 1) still loads, with
// the fuses it holds in force; a saved file keeps the lock-out byte.
TEST(LockoutStateFile, VersionOneLoadsWithItsFusesInForce) {
    test::TempDir dir;
    const sim::ChipInfo& chip = *sim::findChip("ATMEGA8");
    sim::ChipState state = sim::ChipState::factoryNew(chip);
    state.fuse[1] = 0x59; // RSTDISBL (bit 7) programmed
    state.lockout = 0;    // not yet in force: the chip has not left programming mode
    std::string error;
    ASSERT_TRUE(state.save(dir.file("v2.state"), error)) << error;

    sim::ChipState loaded;
    bool missing = true;
    ASSERT_TRUE(loaded.load(dir.file("v2.state"), chip, missing, error)) << error;
    EXPECT_EQ(loaded.lockout, 0);

    // The same file as version 1 wrote it: no lock-out byte after the lock
    // byte, version 1, and its own CRC-32.
    std::string bytes = test::readFile(dir.file("v2.state"));
    const std::size_t lockoutAt = 8 + 4 + 16 + 3 * 4 + 3 + 1;
    bytes.erase(lockoutAt, 1);
    bytes[8] = 1;
    bytes.resize(bytes.size() - 4);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(crc >> (8 * i)));
    test::writeFile(dir.file("v1.state"), bytes);

    ASSERT_TRUE(loaded.load(dir.file("v1.state"), chip, missing, error)) << error;
    EXPECT_EQ(loaded.fuse[1], 0x59);
    EXPECT_EQ(loaded.lockout, sim::kResetDisabled);
    EXPECT_EQ(loaded.flash, state.flash);
}

// The programmer's warnings and the simulated chip's lock-out are written
// separately from the same facts; for every device and every fuse byte with
// one bit programmed (and every CKSEL value) they must agree.
TEST(LockoutFacts, ProgrammerAndSimulatedChipAgree) {
    for (const DeviceGeometry& g : kDeviceGeometry) {
        SCOPED_TRACE(g.name);
        ASSERT_TRUE(hasLockoutFacts(g.name));
        const sim::ChipInfo* chip = sim::findChip(g.name);
        ASSERT_NE(chip, nullptr);
        if (isAt89(chip->family)) continue; // the ISP-enable fuse is checked end to end
        // Chips with no oscillator of their own need their crystal whatever
        // the fuses say: nothing to warn of.
        bool ownOscillator = false;
        for (unsigned v = 0; v < 16 && chip->fuseCount > 0; ++v) {
            const std::uint8_t fuse[3] = {static_cast<std::uint8_t>(0xF0 | v), 0xFF, 0xFF};
            ownOscillator =
                ownOscillator || !(sim::lockoutFromFuses(*chip, fuse) & sim::kExternalClock);
        }
        for (int byte = 0; byte < chip->fuseCount; ++byte) {
            for (unsigned v = 0; v < 256; ++v) {
                // One bit programmed, or the low nibble (CKSEL) set to every value.
                const bool oneBit = std::has_single_bit(~v & 0xFFu);
                const bool cksel = byte == 0 && (v & 0xF0) == 0xF0;
                if (!oneBit && !cksel) continue;
                std::uint8_t fuse[3] = {0xFF, 0xFF, 0xFF};
                // A chip set to its own oscillator keeps it while the other bytes vary.
                fuse[0] = chip->factoryFuse[0];
                fuse[byte] = static_cast<std::uint8_t>(v);
                const unsigned chipSays = sim::lockoutFromFuses(*chip, fuse);
                const unsigned warned = lockoutRisks(g.name, static_cast<FuseByte>(byte), v);
                EXPECT_EQ((chipSays & sim::kResetDisabled) != 0, (warned & kRiskResetDisabled) != 0)
                    << "byte " << byte << " value " << std::hex << v;
                EXPECT_EQ((chipSays & sim::kDebugWire) != 0, (warned & kRiskDebugWire) != 0)
                    << "byte " << byte << " value " << std::hex << v;
                if (byte == 0 && ownOscillator) {
                    EXPECT_EQ((chipSays & sim::kExternalClock) != 0,
                              (warned & kRiskOutsideClock) != 0)
                        << "value " << std::hex << v;
                }
            }
        }
    }
}

} // namespace
} // namespace kestro
