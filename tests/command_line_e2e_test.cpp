// One meaning per command line, on the simulated target: what kestro cannot
// be sure of stops the run before the port opens with one line on stderr and
// the image as it was; what it can do in one run it does in a fixed order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::contains;
using test::readFile;
using test::RunResult;
using test::writeFile;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

class CommandLine : public ::testing::Test {
protected:
    // "@name" is a file in the image folder; the chip's state lives apart.
    RunResult run(const std::vector<std::string>& args, const std::string& settings = {},
                  const std::string& input = {}) {
        std::vector<std::string> full;
        for (const std::string& a : args) full.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
        std::string port = "sim:state=" + chip.file("chip.state");
        if (!settings.empty()) port += "," + settings;
        test::RunOptions o;
        o.stdinPipe = !input.empty();
        return test::runKestro(full, {{"KESTRO_PORT", port}}, input, o);
    }
    // The first bytes of a memory of the simulated ATmega8.
    std::string readBack(const char* mode, std::size_t size) {
        const RunResult r =
            run({"@back.bin", "atmega8", mode, "/size=" + std::to_string(size)}, "chip=atmega8");
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(dir.file("back.bin"));
    }
    test::TempDir chip;
    test::TempDir dir;
};

// Every line here names something kestro cannot be sure of: status 1, one
// stderr line, no port opened, no chip touched, the image byte for byte.
TEST_F(CommandLine, WhatCannotBeMeantForSureStopsBeforeThePort) {
    const std::string hex = ":0400000001020304F2\n:00000001FF\n";
    const std::string raw = test::randomBytes(300, 7);
    struct Case {
        std::vector<std::string> args;
        std::string err; // a part of the one stderr line
    };
    const std::vector<Case> cases = {
        {{"@victim.hex", "m328p", "/cwe", "/fr"},
         "/cwe and /fr cannot be done in one run: the read would replace the image"},
        {{"@victim.bin", "atmega8", "/cw", "/cr"}, "/cw and /cr cannot be done in one run"},
        {{"@victim.bin", "atmega8", "/cr", "/fr"}, "one image file cannot hold two reads"},
        {{"@victim.bin", "atmega8", "/reset", "/cw"}, "a reset runs alone"},
        {{"@victim.bin", "atmega8", "/wfuse=1f", "/wfuse=2f"}, "give /wfuse= two values"},
        {{"@victim.bin", "atmega8", "-cwe"}, "'-cwe' is no option (did you mean /cwe?)"},
        {{"@victim.bin", "atmega8", "-v"}, "'-v' is no option (kestro --version"},
        {{"@victim.bin", "atmega8", "-V"}, "'-V' is no option (kestro --version"},
        {{"@victim.bin", "atmega8", "help"}, "'help' is no option (kestro --help"},
        {{"@victim.bin", "atmega8", "--usage"}, "'--usage' is no option (kestro --help"},
        {{"--help", "atmega8"}, "'--help' only works alone on the command line"},
        {{"@victim.bin", "atmega8", "/wfusee=c0"},
         "'/wfusee=c0' is no option of the ATMEGA8 (the ATMEGA128 has it)"},
        {{"@victim.bin", "atmega8", "/wfuse=0xZZ"}, "the value of /wfuse= is not a hexadecimal"},
        {{"@victim.bin", "atmega8", "/size=12A", "/cw"}, "the value of /size= is not a decimal"},
        {{"@victim.bin", "atmega8", "/cw", "/fw"},
         "is a raw image: it cannot feed both the code memory and the EEPROM"},
        // A HEX of one memory from 0 holds no EEPROM at 0x810000.
        {{"@victim.hex", "atmega8", "/cw", "/fw"}, "victim.hex holds no data for this memory"},
        {{"@victim.bin", "atmega8", "/cw", "/fuses"}, "has no .fuse or .lock section"},
        {{"@victim.bin", "atmega8"},
         "no mode was given: give /cr to read the chip over it, or a "
         "write (/cw, /cwe, /fw)"},
        {{"@victim.bin", "atmega8", "/atmel", "/xilinx", "/cw"}, "name two cables"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        writeFile(dir.file("victim.hex"), hex);
        writeFile(dir.file("victim.bin"), raw);
        const RunResult r = run(c.args, "chip=atmega8");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("kestro: ", 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_FALSE(contains(r.out, "LPT1 PORT")) << r.out;
        EXPECT_FALSE(std::filesystem::exists(chip.file("chip.state")));
        EXPECT_EQ(readFile(dir.file("victim.hex")), hex);
        EXPECT_TRUE(readFile(dir.file("victim.bin")) == raw);
    }
}

TEST_F(CommandLine, SeveralFuseBytesUnderOneConfirmationThenTheReads) {
    // Typed values are the bits to program: 1b stores E4 (the internal 8 MHz
    // oscillator), 21 stores DE.
    const RunResult w =
        run({"@x.bin", "atmega8", "/rfuseh", "/wfuseh=0x21", "/wfuse=1b", "/rfuse", "/rlock"},
            "chip=atmega8", "y");
    EXPECT_EQ(w.status, 0) << w.out << w.err;
    EXPECT_EQ(count(w.out, " Are you shure ? (Y/N)"), 1u) << w.out;
    EXPECT_TRUE(contains(w.out, " -- Write fuse bits low --\n")) << w.out;
    EXPECT_TRUE(contains(w.out, " -- Write fuse bits high --\n")) << w.out;
    // Every new byte is shown before the one question, the reads come after the writes.
    EXPECT_LT(w.err.find("low fuse byte to be written: E4"),
              w.err.find("high fuse byte to be written: DE"));
    EXPECT_LT(w.out.find(" Are you shure ?"), w.out.find(" -- Read fuse bits high --"));
    EXPECT_LT(w.out.find(" -- Read fuse bits high --"), w.out.find(" -- Read lock bits --"));
    EXPECT_TRUE(contains(w.err, "low fuse byte = E4")) << w.err;
    EXPECT_TRUE(contains(w.err, "high fuse byte = DE")) << w.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.bin")));
}

TEST_F(CommandLine, AWriteNotConfirmedFailsTheRunAndYesAnswersForScripts) {
    struct Case {
        std::vector<std::string> args;
        std::string input; // "": no key can come
        int status;
        bool written;
    };
    const std::vector<Case> cases = {
        {{"@x.bin", "atmega8", "/wfuse=1b"}, "n", 1, false},
        {{"@x.bin", "atmega8", "/wfuse=1b"}, "", 1, false},
        {{"@x.bin", "atmega8", "/wfuse=1b", "/wfuseh=21"}, "n", 1, false},
        {{"@x.bin", "atmega8", "/wfuse=1b", "/lock", "/lockcode=3"}, "n", 1, false},
        {{"@x.bin", "atmega8", "/wfuse=1b", "/yes"}, "", 0, true},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line + "<" + c.input);
        std::filesystem::remove(chip.file("chip.state"));
        const RunResult w = run(c.args, "chip=atmega8", c.input);
        EXPECT_EQ(w.status, c.status) << w.err;
        // The warnings and the legend are printed either way.
        EXPECT_TRUE(contains(w.err, "low fuse byte to be written: E4")) << w.err;
        EXPECT_EQ(contains(w.err, "the write was not confirmed"), !c.written) << w.err;
        // Nothing after a declined write: never a lock.
        EXPECT_FALSE(contains(w.out, "CHIP LOCK OPERATION")) << w.out;
        const RunResult r = run({"@x.bin", "atmega8", "/rfuse"}, "chip=atmega8");
        EXPECT_EQ(contains(r.err, "low fuse byte = E4"), c.written) << r.err;
    }
}

TEST_F(CommandLine, SaysWhatItAssumedOrFellBackTo) {
    writeFile(dir.file("app.bin"), test::randomBytes(64, 3));
    const RunResult d = run({"@app.bin", "/cw"}, "chip=at89s8252");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(contains(d.err, "kestro: no device named: the AT89S8252 is assumed\n")) << d.err;
    std::filesystem::remove(chip.file("chip.state"));
    const RunResult lp = run({"@x.bin", "atmega8", "/rfuse", "/lp=3"}, "chip=atmega8");
    EXPECT_EQ(lp.status, 0) << lp.err;
    EXPECT_TRUE(
        contains(lp.err, "kestro: /lp=3 names no port kestro knows (1 or 2): LPT1 is used\n"))
        << lp.err;
    EXPECT_TRUE(contains(lp.out, "  LPT1 PORT\n"));
}

// ---- avr-gcc output: both memories, fuses, lock and signature from one file ----

// A program with EEPROM data, fuse and lock bytes and the signature of the
// chip it is built for, as avr-libc declares them.
const char kProgram[] = R"(#include <avr/io.h>
#include <avr/eeprom.h>
#include <avr/signature.h>
FUSES = {.low = 0xE4, .high = 0xD9};
LOCKBITS = 0xFC;
uint8_t EEMEM table[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
int main(void) {
    for (;;) PORTB ^= eeprom_read_byte(&table[PINB % 5]);
}
)";

struct Built {
    std::string elf, bothHex, fullHex, code, eeprom;
};

bool build(const std::string& mcu, const test::TempDir& d, Built& b) {
    if (std::system("avr-gcc --version >/dev/null 2>&1") != 0) return false;
    const std::string base = d.file(mcu);
    writeFile(base + ".c", kProgram);
    b = {base + ".elf", base + "-both.hex", base + "-full.hex", base + ".code", base + ".eeprom"};
    // The HEX holds the code at 0 and the EEPROM at 0x810000, as avr-objcopy lays them out.
    const std::string cmd = "avr-gcc -mmcu=" + mcu + " -Os -o " + b.elf + " " + base + ".c" +
                            " && avr-objcopy -O ihex -j .text -j .data -j .eeprom " + b.elf + " " +
                            b.bothHex + " && avr-objcopy -O ihex " + b.elf + " " + b.fullHex +
                            " && avr-objcopy -O binary -j .text -j .data " + b.elf + " " + b.code +
                            " && avr-objcopy -O binary -j .eeprom --change-section-lma .eeprom=0 " +
                            b.elf + " " + b.eeprom;
    return std::system(cmd.c_str()) == 0;
}

TEST_F(CommandLine, CodeAndEepromFromOneImageInOneRun) {
    Built b;
    if (!build("atmega8", dir, b)) GTEST_SKIP() << "avr-gcc and avr-libc are not installed";
    const std::string code = readFile(b.code), eeprom = readFile(b.eeprom);
    ASSERT_EQ(eeprom.size(), 5u);
    for (const std::string& image : {b.elf, b.bothHex}) {
        SCOPED_TRACE(image);
        std::filesystem::remove(chip.file("chip.state"));
        const std::string before = readFile(image);
        const RunResult w = run({image, "atmega8", "/fw", "/cwe"}, "chip=atmega8");
        EXPECT_EQ(w.status, 0) << w.out << w.err;
        // One connection, the code first.
        EXPECT_EQ(count(w.out, "  Chip signature:"), 1u);
        EXPECT_LT(w.out.find("  ERASE CHIP"), w.out.find("  EEPROM WRITE OPERATION")) << w.out;
        EXPECT_EQ(contains(w.err, ".fuse and .lock sections were not written (/fuses writes them)"),
                  image == b.elf)
            << w.err;
        EXPECT_TRUE(readFile(image) == before);
        EXPECT_TRUE(readBack("/cr", code.size()) == code);
        EXPECT_EQ(readBack("/fr", 5), eeprom);
    }
}

TEST_F(CommandLine, FusesLockAndSignatureFromAnElfImage) {
    Built b, other;
    if (!build("atmega8", dir, b) || !build("atmega328p", dir, other))
        GTEST_SKIP() << "avr-gcc and avr-libc are not installed";

    // No device named: an AVR program never goes to the default AT89S8252.
    RunResult r = run({b.elf, "/cwe"}, "chip=atmega8");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestro: " + b.elf +
                         " is an AVR program (its .signature says ATmega8): name its device after "
                         "the image; nothing was done\n");
    EXPECT_FALSE(std::filesystem::exists(chip.file("chip.state")));

    // Built for another part than the device named: refused before the port
    // opens, unless forced.
    writeFile(dir.file("mark.bin"), "\x01\x02\x03\x04");
    ASSERT_EQ(run({"@mark.bin", "atmega8", "/cwe"}, "chip=atmega8").status, 0);
    r = run({other.elf, "atmega8", "/cwe"}, "chip=atmega8");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestro: " + other.elf +
                         " was built for the chip of signature 1e 95 0f (ATmega328P), the "
                         "ATmega8's is 1e 93 07; nothing was erased or written (/FORCE writes "
                         "anyway)\n");
    EXPECT_FALSE(contains(r.out, "Connect series")) << r.out;
    EXPECT_EQ(readBack("/cr", 4), "\x01\x02\x03\x04");
    r = run({other.elf, "atmega8", "/cwe", "/force"}, "chip=atmega8");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readBack("/cr", 4), "\x01\x02\x03\x04");

    // /fuses: the sections after the memories, through the same confirmation
    // and warnings as typed values, the lock last.
    r = run({b.elf, "atmega8", "/cwe", "/fuses", "/rfuse"}, "chip=atmega8", "yy");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, " Are you shure ? (Y/N) O.K. - write begin"), 2u) << r.out;
    EXPECT_LT(r.out.find("  VERIFY CHIP"), r.out.find(" -- Write fuse bits low --")) << r.out;
    EXPECT_LT(r.out.find(" -- Write fuse bits high --"), r.out.find("  CHIP LOCK OPERATION"));
    EXPECT_LT(r.out.find("  CHIP LOCK OPERATION"), r.out.find(" -- Read fuse bits low --"));
    EXPECT_TRUE(contains(r.err, "low fuse byte to be written: E4")) << r.err;
    EXPECT_TRUE(contains(r.err, "lock byte to be written: FC")) << r.err;
    EXPECT_TRUE(contains(r.err, "low fuse byte = E4")) << r.err;
    r = run({"@x.bin", "atmega8", "/rlock", "/rfuseh"}, "chip=atmega8");
    EXPECT_TRUE(contains(r.err, "lock byte = FC")) << r.err;
    EXPECT_TRUE(contains(r.err, "high fuse byte = D9")) << r.err;

    // A HEX file written whole by avr-objcopy says the same: fuses at
    // 0x820000, the lock at 0x830000, the signature at 0x840000.
    r = run({b.fullHex, "/cwe"}, "chip=atmega8");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "is an AVR program (its .signature says ATmega8)")) << r.err;
    r = run({b.fullHex, "atmega8", "/cwe", "/fw", "/fuses", "/yes"}, "chip=atmega8");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "low fuse byte to be written: E4")) << r.err;
    EXPECT_TRUE(contains(r.err, "lock byte to be written: FC")) << r.err;

    // A typed value and the section for the same byte: which one was meant?
    r = run({b.elf, "atmega8", "/fuses", "/wfuse=1b"}, "chip=atmega8");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "/fuses and a typed fuse value cannot both be written")) << r.err;
}

} // namespace
} // namespace kestro
