#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Options.h"
#include "devices/Catalogue.h"
#include "devices/DeviceTable.h"
#include "engine/ArgMatch.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::FakeDevice;

using test::CommandLine;

TEST(ArgMatch, PrefixCompareAndValueParserResults) {
    const std::string longArg = "/CW" + std::string(1000, 'X');
    struct Cmp {
        std::string arg;
        const char* option;
        int skip, result;
    };
    for (const Cmp& c : {Cmp{"/CWE", "/CW", 0, 0}, Cmp{"/CW", "/CW", 0, 0}, Cmp{"/C", "/CW", 0, -1},
                         Cmp{"AB", "X", 3, -2}, Cmp{"/CR", "/CW", 0, -3}, Cmp{"XXCW", "CW", 2, 0},
                         Cmp{"/cw", "/CW", 0, -3}, Cmp{longArg, "/CW", 0, -1},
                         // A '/' after the first character makes a path: no option.
                         Cmp{"/CRX/A.BIN", "/CR", 0, -4}, Cmp{"XX/CW", "/CW", 2, -4},
                         Cmp{"/", "/", 0, 0}, Cmp{"A/", "A", 0, -4}}) {
        SCOPED_TRACE(c.arg.substr(0, 10));
        EXPECT_EQ(compareArg(c.arg.c_str(), c.option, c.skip), c.result);
    }
    struct Val {
        std::string arg;
        const char* option;
        int hex, result;
        std::uint32_t value;
    };
    const std::vector<Val> values = {
        {"/SIZE=100", "/SIZE=", 0, 0, 100},
        {"/SIZE=0100", "/SIZE=", 0, 0, 100},
        {"/ADRESS=1f", "/ADRESS=", 1, 0, 0x1F},
        {"/ADRESS=FFFFFFFF", "/ADRESS=", 1, 0, 0xFFFFFFFF},
        {"/SIZEV=1", "/SIZE=", 0, -1, 0},
        {"/SIZ", "/SIZE=", 0, 4, 0},
        {"/SIZE=12A", "/SIZE=", 0, 1, 0},
        {"/SIZE=12G", "/SIZE=", 0, 3, 0},
        {"/SIZE=-1", "/SIZE=", 0, 3, 0},
        // 0x reads a value as hexadecimal, whatever the option's base.
        {"/SIZE=0x10", "/SIZE=", 1, 0, 0x10},
        {"/SIZE=0X10", "/SIZE=", 0, 0, 0x10},
        {"/SIZE=0x", "/SIZE=", 0, 3, 0},
        {"/SIZE=" + std::string(80, '1'), "/SIZE=", 0, 2, 0},
        {"/SIZE=" + std::string(79, '0'), "/SIZE=", 0, 0, 0},
        // Our choices: no value, and numbers beyond 32 bits, are malformed.
        {"/SIZE=", "/SIZE=", 0, 3, 0},
        {"/SIZE=4294967296", "/SIZE=", 0, 2, 0},
        {"/ADRESS=100000000", "/ADRESS=", 1, 2, 0},
        {"/SIZE=1/2", "/SIZE=", 0, -1, 0},
    };
    for (const auto& c : values) {
        SCOPED_TRACE(c.arg.substr(0, 20));
        ScratchBuffer buffer;
        std::uint32_t out = 0;
        EXPECT_EQ(parseValueOption(c.arg.c_str(), c.option, buffer, out, c.hex), c.result);
        EXPECT_EQ(out, c.value);
    }
}

// Four devices, the default first, as in the catalogue.
struct Table {
    FakeDevice at89{{"AT89S8252", 8192, 2048}};
    FakeDevice s8515{{"AT90S8515", 8192, 512}};
    FakeDevice mega8{{"ATMEGA8", 8192, 512, 64}};
    FakeDevice mega88{{"ATMEGA88", 8192, 512, 64}};
    SPI_CHIP* entries[5] = {&at89, &s8515, &mega8, &mega88, nullptr};
};

constexpr int kAt89 = 0, k8515 = 1, kMega8 = 2, kMega88 = 3;

struct Case {
    std::vector<std::string> args;
    std::function<void(RunSettings&)> want; // changes to the defaults
};

void expectSame(const RunSettings& got, const RunSettings& want) {
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.eraseFirst, want.eraseFirst);
    EXPECT_EQ(got.device, want.device);
    EXPECT_EQ(got.cable, want.cable);
    EXPECT_EQ(got.lpt, want.lpt);
    EXPECT_EQ(got.startAddress, want.startAddress);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.verifySize, want.verifySize);
    EXPECT_EQ(got.lockCode, want.lockCode);
    EXPECT_EQ(got.exitDelay, want.exitDelay);
    EXPECT_EQ(got.resetDelay, want.resetDelay);
    EXPECT_EQ(got.initialDelay, want.initialDelay);
    EXPECT_EQ(got.unlock, want.unlock);
}

struct Parsed {
    bool ok;
    RunSettings settings;
    std::string err;
};

Parsed parse(SPI_CHIP* const* table, const std::vector<std::string>& args) {
    CommandLine line(args);
    Parsed p;
    testing::internal::CaptureStderr();
    p.ok = parseOptions(line.argc(), line.argv(), table, p.settings);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// The run's plan in words: each step's mode, or its device options.
std::string planText(const RunSettings& s) {
    static const char* const names[] = {"CR", "CW", "FR", "FW", "LOCK", "ERASE", "FC", "RESET"};
    std::string text;
    for (const RunStep& step : s.steps) {
        if (!text.empty()) text += " ";
        if (step.mode >= 0) {
            text += names[step.mode];
            if (step.mode == kModeCodeWrite && s.eraseFirst) text += "E";
            continue;
        }
        text += "DEV(";
        for (std::size_t i = 0; i < step.deviceArgs.size(); ++i)
            text += (i ? " " : "") + step.deviceArgs[i];
        text += ")";
    }
    return text;
}

TEST(Options, SettingsAndTheRunPlan) {
    struct PlanCase {
        std::vector<std::string> args;
        std::function<void(RunSettings&)> want; // changes to the defaults
        const char* plan;
    };
    const std::vector<PlanCase> cases = {
        {{"image.bin", "at90s8515", "/cw"},
         [](RunSettings& s) {
             s.device = k8515;
             s.mode = 1;
         },
         "CW"},
        {{"x"}, [](RunSettings&) {}, "CR"},
        // Several operations: one fixed order, whatever the command line's.
        {{"x", "/lock", "/erase"}, [](RunSettings& s) { s.mode = 5; }, "ERASE LOCK"},
        {{"x", "/fw", "/cwe"},
         [](RunSettings& s) {
             s.mode = 1;
             s.eraseFirst = 1;
         },
         "CWE FW"},
        {{"x", "/fw", "/erase", "/cw"},
         [](RunSettings& s) {
             s.mode = 1;
             s.eraseFirst = 1;
         },
         "CWE FW"},
        {{"x", "/fc", "/erase"}, [](RunSettings& s) { s.mode = 5; }, "ERASE FC"},
        {{"x", "/erace"}, [](RunSettings& s) { s.mode = 5; }, "ERASE"},
        // "/CWE" is also a "/CW": the longest option an argument matches is the one it names.
        {{"x", "/cwe", "/cw"},
         [](RunSettings& s) {
             s.mode = 1;
             s.eraseFirst = 1;
         },
         "CWE"},
        {{"x", "/crazy"}, [](RunSettings&) {}, "CR"},
        {{"x", "/FWx"}, [](RunSettings& s) { s.mode = 3; }, "FW"},
        // A lock code alone selects lock mode, after the writes.
        {{"x", "/lockcode=1ff", "/cw"},
         [](RunSettings& s) {
             s.mode = 1;
             s.lockCode = 0xFF;
         },
         "CW LOCK"},
        {{"x", "/lockcode=0x5", "/lockcode=05"},
         [](RunSettings& s) {
             s.mode = 4;
             s.lockCode = 5;
         },
         "LOCK"},
        {{"x", "/delay=300"}, [](RunSettings& s) { s.exitDelay = 44; }, "CR"},
        {{"x", "/size=0x100"}, [](RunSettings& s) { s.size = 256; }, "CR"},
        {{"x", "/sizev=64", "/size=16"},
         [](RunSettings& s) {
             s.size = 16;
             s.verifySize = 64;
         },
         "CR"},
        {{"x", "/adress=1000"}, [](RunSettings& s) { s.startAddress = 0x1000; }, "CR"},
        {{"x", "/adress=fFfFfFfF"}, [](RunSettings& s) { s.startAddress = 0xFFFFFFFF; }, "CR"},
        {{"x", "/delayreset=7", "/di=12"},
         [](RunSettings& s) {
             s.resetDelay = 7;
             s.initialDelay = 12;
         },
         "CR"},
        {{"x", "/lp=2", "/lp=0x2"}, [](RunSettings& s) { s.lpt = 2; }, "CR"},
        // A port kestro does not know falls back to LPT1 (and says so).
        {{"x", "/lp=3"}, [](RunSettings&) {}, "CR"},
        {{"x", "/xilinx"}, [](RunSettings& s) { s.cable = 3; }, "CR"},
        {{"x", "/Altera", "/altera"}, [](RunSettings& s) { s.cable = 1; }, "CR"},
        {{"x", "/unlocklptport"}, [](RunSettings& s) { s.unlock = 1; }, ""},
        // Typed alone, as the usage text shows it, the unlock is no image name.
        {{"/UnlockLptPort"}, [](RunSettings& s) { s.unlock = 1; }, ""},
        {{"x", "/nostart"}, [](RunSettings&) {}, "CR"},
        {{"x", "ATmega88"}, [](RunSettings& s) { s.device = kMega88; }, "CR"},
        {{"x", "ATmega8A", "atmega8"}, [](RunSettings& s) { s.device = kMega8; }, "CR"},
        // The image names the device when nothing after it does; it is never an option.
        {{"atmega8", "/lock", "/lockcode=03"},
         [](RunSettings& s) {
             s.device = kMega8;
             s.mode = 4;
             s.lockCode = 3;
         },
         "LOCK"},
        {{"atmega8", "at90s8515"}, [](RunSettings& s) { s.device = k8515; }, "CR"},
        {{"/ERASE"}, [](RunSettings&) {}, "CR"},
        {{"/fwupdate.bin", "/reset"}, [](RunSettings& s) { s.mode = 7; }, "RESET"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Table t;
        CommandLine args(c.args);
        RunSettings got;
        testing::internal::CaptureStderr();
        const bool ok = parseOptions(args.argc(), args.argv(), t.entries, got);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << err;
        RunSettings want;
        c.want(want);
        expectSame(got, want);
        EXPECT_EQ(planText(got), c.plan);
    }
}

// What one run cannot mean for sure stops it before the port opens, with one
// line per fault that names the arguments.
TEST(Options, ConflictsStraysAndMalformedValuesStopTheRun) {
    struct Refused {
        std::vector<std::string> args;
        std::string err; // the whole of stderr
    };
    const std::vector<Refused> cases = {
        {{"x", "/cr", "/cw"},
         "kestro: /cw and /cr cannot be done in one run: the read would replace the image being "
         "written; nothing was done\n"},
        {{"x", "/cwe", "/fr"},
         "kestro: /cwe and /fr cannot be done in one run: the read would replace the image being "
         "written; nothing was done\n"},
        {{"x", "/cr", "/FR"},
         "kestro: /cr and /FR cannot be done in one run: one image file cannot hold two reads; "
         "nothing was done\n"},
        {{"x", "/reset", "/erase"},
         "kestro: /reset and /erase cannot be done in one run: a reset runs alone; nothing was "
         "done\n"},
        {{"x", "/fc", "/fw"},
         "kestro: /fc and /fw cannot be done in one run: the EEPROM write replaces the erase; "
         "nothing was done\n"},
        {{"x", "/lock", "/cr"},
         "kestro: /lock and /cr cannot be done in one run: a locked chip reads back scrambled; "
         "nothing was done\n"},
        {{"x", "/unlocklptport", "/cw"},
         "kestro: /unlocklptport and /cw cannot be done in one run: unlocking the port runs "
         "alone; nothing was done\n"},
        {{"x", "/atmel", "/spi"}, "kestro: /spi and /atmel name two cables; nothing was done\n"},
        {{"x", "atmega8", "at90s8515"},
         "kestro: 'atmega8' and 'at90s8515' name two devices; nothing was done\n"},
        {{"x", "/lp=3", "/lp=2"},
         "kestro: '/lp=3' and '/lp=2' give /lp= two values; nothing was done\n"},
        {{"x", "/size=12A", "/size=100"},
         "kestro: '/size=12A': the value of /size= is not a decimal number (0x before it reads "
         "it as hexadecimal); nothing was done\n"},
        {{"x", "/adress=10G0"},
         "kestro: '/adress=10G0': the value of /adress= is not a hexadecimal number (0x before "
         "it reads it as hexadecimal); nothing was done\n"},
        {{"x", "/size="},
         "kestro: '/size=': the value of /size= is not a decimal number (0x before it reads it "
         "as hexadecimal); nothing was done\n"},
        {{"x", "/size=4294967296"},
         "kestro: '/size=4294967296': the value of /size= is not a decimal number (0x before it "
         "reads it as hexadecimal); nothing was done\n"},
        {{"x", "-cwe", "--verbose"},
         "kestro: '-cwe' is no option (did you mean /cwe?); nothing was done\n"
         "kestro: '--verbose' is no option; nothing was done\n"},
        {{"x", "-V"},
         "kestro: '-V' is no option (kestro --version prints the version alone); nothing was "
         "done\n"},
        {{"x", "help"},
         "kestro: 'help' is no option (kestro --help prints the usage alone); nothing was done\n"},
        {{"--help", "atmega8"},
         "kestro: '--help' only works alone on the command line: kestro --help prints the usage; "
         "nothing was done\n"},
        {{"x", "/lock/"},
         "kestro: '/lock/' is no option (the image is the first argument); "
         "nothing was done\n"},
        {{"x", "atmega8/", "/cw"},
         "kestro: 'atmega8/' is no option (the image is the first argument); nothing was done\n"},
        // A part name that names nothing, while no device is named.
        {{"x", "atmega4809", "/cw"},
         "kestro: no device is named 'atmega4809'; the nearest are atmega8, atmega88, at89s8252; "
         "nothing was done\n"},
        {{"x", "T88", "/cw"},
         "kestro: no device is named 'T88'; the nearest are m88, m8, 8515; nothing was done\n"},
        {{"x", "atmega8", "atmega4809"}, "kestro: 'atmega4809' is no option; nothing was done\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Table t;
        const Parsed p = parse(t.entries, c.args);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.err, c.err);
    }
}

TEST(Options, UpperCasesInPlaceAndKeepsTheFileNameAsTyped) {
    Table t;
    CommandLine args({"dir/Image.bin", "atmega8", "/adress=1f", "/size=300", "/fr", "\xe4x-1"});
    RunSettings s;
    parseOptions(args.argc(), args.argv(), t.entries, s);
    EXPECT_STREQ(args.argv()[1], "DIR/IMAGE.BIN");
    EXPECT_STREQ(args.argv()[2], "ATMEGA8");
    EXPECT_STREQ(args.argv()[6], "\xe4X-1");
    EXPECT_EQ(s.imageName, "dir/Image.bin");
    // The job reaches the selected device only.
    EXPECT_STREQ(t.mega8.fileName(), "dir/Image.bin");
    unsigned long start = 0, size = 0;
    int mode = -1;
    t.mega8.getJob(start, size, mode);
    EXPECT_EQ(start, 0x1Fu);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(mode, 2);
    EXPECT_STREQ(t.at89.fileName(), "");
}

TEST(Options, PulseCountsAndPortAddressGoToTheSelectedDevice) {
    struct PulseCase {
        std::vector<std::string> args;
        int bp, sp, pp, userAddress; // expected on ATMEGA8 (0: none)
    };
    const std::vector<PulseCase> cases = {
        // Forwarded to the device named anywhere on the line.
        {{"x", "/bp=9", "/sp=10", "/pp=11", "atmega8"}, 9, 10, 11, 0},
        // Zero forwards nothing.
        {{"x", "atmega8", "/bp=0", "/sp=0", "/pp=0"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/bp=0x8"}, 8, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=3bc"}, 5, 5, 5, 0x3BC},
        {{"x", "atmega8", "/lptaddr=0x378"}, 5, 5, 5, 0x378},
        {{"x", "atmega8", "/lptaddr=FFFD"}, 5, 5, 5, 0xFFFD},
        {{"x", "atmega8", "/lptaddr=100"}, 5, 5, 5, 0x100},
        {{"x", "atmega8", "/lptaddr=CF5"}, 5, 5, 5, 0xCF5},
        {{"x", "atmega8", "/lptaddr=D00"}, 5, 5, 5, 0xD00},
        // Out of range: the three registers would not fit in 16 bits, would
        // reach the motherboard's devices below 100 or the PCI configuration
        // ports CF8-CFF. The run stops; no other port is taken instead.
        {{"x", "atmega8", "/lptaddr=FFFE"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=10378"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=0"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=20"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=FE"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=CF6"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=CFF"}, 5, 5, 5, 0},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Table t;
        CommandLine args(c.args);
        RunSettings s;
        testing::internal::CaptureStderr();
        const bool ok = parseOptions(args.argc(), args.argv(), t.entries, s);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.mega8.beforePulse(), c.bp);
        EXPECT_EQ(t.mega8.pulseWidth(), c.sp);
        EXPECT_EQ(t.mega8.afterPulse(), c.pp);
        EXPECT_EQ(t.mega8.userAddressSet() != 0, c.userAddress != 0);
        if (c.userAddress != 0) {
            EXPECT_EQ(t.mega8.baseAddress(), c.userAddress);
        }
        // Nothing reaches the other devices.
        EXPECT_TRUE(t.at89.calls.empty());
        EXPECT_EQ(t.at89.userAddressSet(), 0);
        // One line per refused port address, and the run stops.
        int refused = 0, lines = 0;
        for (const char* bad : {"=FFFE", "=10378", "addr=0 ", "=20 ", "=FE ", "=CF6", "=CFF"})
            refused += line.find(bad) != std::string::npos;
        for (std::size_t at = 0; (at = err.find("a port address is", at)) != std::string::npos;
             ++at)
            ++lines;
        EXPECT_EQ(lines, refused) << err;
        EXPECT_EQ(ok, refused == 0);
    }
}

TEST(Options, TheImageAndPathsAreNeverOptions) {
    struct PathCase {
        std::vector<std::string> args;
        int mode, device;
    };
    // Files directly under / and paths that begin with an option's text stay file names.
    const std::vector<PathCase> cases = {
        {{"/crx/a.bin", "at90s8515", "/cw"}, kModeCodeWrite, k8515},
        {{"/erase/x.bin", "/fw"}, kModeEepromWrite, kAt89},
        {{"/lockcode=3/a.bin", "/cr"}, kModeCodeRead, kAt89},
        {{"/crash.bin", "atmega8", "/fr"}, kModeEepromRead, kMega8},
        {{"/erase.bin", "atmega8", "/cw"}, kModeCodeWrite, kMega8},
        {{"/lockfile", "atmega8", "/fw"}, kModeEepromWrite, kMega8},
        {{"-", "atmega8", "/cw"}, kModeCodeWrite, kMega8},
        {{"attiny1616", "/cw"}, kModeCodeWrite, kAt89},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Table t;
        const Parsed p = parse(t.entries, c.args);
        EXPECT_TRUE(p.ok) << p.err;
        EXPECT_EQ(p.settings.steps.size(), 1u);
        EXPECT_EQ(p.settings.mode, c.mode);
        EXPECT_EQ(p.settings.device, c.device);
        EXPECT_EQ(p.settings.imageName, c.args[0]);
    }
}

TEST(Options, DeviceOptionsAreReadByTheDeviceThatHasThem) {
    // The catalogue's own devices: their options are found without a chip.
    struct DevCase {
        std::vector<std::string> args;
        const char* plan; // nullptr: refused with err
        std::string err;
    };
    const std::vector<DevCase> cases = {
        {{"no-such.bin", "atmega128", "/rfuseh", "/wfusee=3"}, "DEV(/WFUSEE=3) DEV(/RFUSEH)", ""},
        // Several fuse bytes go under one confirmation; the reads come after.
        {{"no-such.bin", "atmega8", "/rfuse", "/wfuseh=0xD9", "/wfuse=E1", "/rlock"},
         "DEV(/WFUSEH=0XD9 /WFUSE=E1) DEV(/RFUSE) DEV(/RLOCK)",
         ""},
        {{"no-such.bin", "atmega8", "/cwe", "/fw", "/wfuse=E1", "/lock", "/rfuse"},
         "CWE FW DEV(/WFUSE=E1) LOCK DEV(/RFUSE)",
         ""},
        {{"no-such.bin", "at89s2051", "/wusb=1", "/addr=5"}, "DEV(/WUSB=1 /ADDR=5)", ""},
        // Asked twice with one value: done once.
        {{"no-such.bin", "atmega8", "/rfuse", "/RFUSE", "/cr", "/cr", "/wfuse=1b", "/wfuse=0x1B"},
         "DEV(/WFUSE=1B) CR DEV(/RFUSE)",
         ""},
        {{"no-such.bin", "at89s2051", "/rusb", "/rfuse", "/addr=5"},
         "DEV(/RUSB /ADDR=5) DEV(/RFUSE /ADDR=5)",
         ""},
        {{"no-such.bin", "atmega8", "/wusb=1"},
         nullptr,
         "kestro: '/wusb=1' is no option of the ATMEGA8 (the AT89S2051 has it); nothing was "
         "done\n"},
        {{"no-such.bin", "atmega8", "/wfusee=c0"},
         nullptr,
         "kestro: '/wfusee=c0' is no option of the ATMEGA8 (the ATMEGA128 has it); nothing was "
         "done\n"},
        // Options match by their beginning, unless the argument is another option.
        {{"no-such.bin", "atmega8", "/rfusee"},
         nullptr,
         "kestro: '/rfusee' is no option of the ATMEGA8 (the ATMEGA128 has it); nothing was "
         "done\n"},
        {{"no-such.bin", "atmega8", "/rfusex"}, "DEV(/RFUSEX)", ""},
        {{"no-such.bin", "atmega8", "/wfusx=1"},
         nullptr,
         "kestro: '/wfusx=1' is no option (did you mean /wfuse=?); nothing was done\n"},
        {{"no-such.bin", "atmega128", "/wfuseh=zz"},
         nullptr,
         "kestro: '/wfuseh=zz': the value of /wfuseh= is not a hexadecimal number (0x before it "
         "reads it as hexadecimal); nothing was done\n"},
        {{"no-such.bin", "atmega8", "/wfuse=e1", "/wfuse=0xE2"},
         nullptr,
         "kestro: '/wfuse=e1' and '/wfuse=0xE2' give /wfuse= two values; nothing was done\n"},
        {{"no-such.bin", "at89s2051", "/wfuse=1", "/wusb=2"},
         nullptr,
         "kestro: /wfuse=1 and /wusb=2 cannot be done in one run: the AT89S2051 writes one of "
         "them a run; nothing was done\n"},
        {{"no-such.bin", "at89s2051", "/rusp", "/cr"},
         nullptr,
         "kestro: /rusp and /cr cannot be done in one run: one image file cannot hold two reads; "
         "nothing was done\n"},
        {{"no-such.bin", "at89s52", "/reset", "/rlock"},
         nullptr,
         "kestro: /reset and /rlock cannot be done in one run: a reset runs alone; nothing was "
         "done\n"},
        {{"no-such.bin", "at89s52", "/unlocklptport", "/rlock"},
         nullptr,
         "kestro: /unlocklptport and /rlock cannot be done in one run: unlocking the port runs "
         "alone; nothing was done\n"},
        {{"no-such.bin", "at90s8515", "/rlock"},
         nullptr,
         "kestro: '/rlock' is no option of the AT90S8515 (the AT90S8535 has it); nothing was "
         "done\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const Parsed p = parse(deviceTable(), c.args);
        // Asking a device which arguments it reads prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(p.ok, c.plan != nullptr);
        if (c.plan) {
            EXPECT_EQ(planText(p.settings), c.plan);
        }
    }
}

TEST(Options, EveryDeviceAnswersWhichArgumentsItReadsWithoutTouchingTheChip) {
    // Every option any device has, and its value; none may run an operation.
    CommandLine line({"x", "/RLOCK", "/RFUSE", "/WFUSE=1", "/RFUSEH", "/WFUSEH=1", "/RFUSEE",
                      "/WFUSEE=1", "/READCB", "/RUSB", "/WUSB=1", "/RUSP", "/WUSP", "/ADDR=1",
                      "/NOTHING"});
    SPI_CHIP** table = deviceTable();
    for (int d = 0; table[d] != nullptr; ++d) {
        SCOPED_TRACE(table[d]->deviceName());
        ArgProbe probe(line.argc());
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        EXPECT_EQ(table[d]->extendedOperation(line.argc(), line.argv()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(probe.used(line.argc() - 1));
        // A device without options (AT89S8252, AT90S8515...) reads nothing.
        bool any = false;
        for (int i = 2; i < line.argc(); ++i) any = any || probe.used(i);
        EXPECT_EQ(any, probe.operation());
    }
}

TEST(Options, AReadNobodyAskedForDoesNotReplaceAFile) {
    test::TempDir dir;
    const std::string full = dir.file("app.bin"), empty = dir.file("empty.bin");
    test::writeFile(full, "\x0c\x94");
    test::writeFile(empty, "");
    const std::string refusal = "kestro: " + full +
                                " exists and no mode was given: give /cr to read the chip over "
                                "it, or a write (/cw, /cwe, /fw)\n";
    struct ReadCase {
        std::vector<std::string> args;
        bool ok;
    };
    const std::vector<ReadCase> cases = {
        {{full, "atmega8"}, false},
        {{full, "atmega8", "/address=100"}, false},
        {{full, "at89s2051", "/addr=5"}, false}, // sets an address, runs nothing
        {{full, "atmega8", "/cr"}, true},
        {{full, "atmega8", "/CRx"}, true},
        {{full, "atmega8", "/fr"}, true},
        {{full, "atmega8", "/rfuse"}, true},
        {{full, "at89s52", "/rlock"}, true},
        {{full, "/unlocklptport"}, true},
        {{full, "atmega8", "/cw"}, true},
        {{empty, "atmega8"}, true},
        {{dir.path(), "atmega8"}, true},
        {{dir.file("new.bin"), "atmega8"}, true},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const Parsed p = parse(deviceTable(), c.args);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.err.find(refusal) != std::string::npos, !c.ok) << p.err;
    }
    EXPECT_EQ(test::readFile(full), "\x0c\x94");
}

} // namespace
} // namespace kestro
