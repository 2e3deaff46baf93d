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
        {"/SIZE=0x10", "/SIZE=", 1, 3, 0},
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

TEST(Options, SearchesInTheirFixedOrder) {
    const std::vector<Case> cases = {
        {{"image.bin", "at90s8515", "/cw"},
         [](RunSettings& s) {
             s.device = k8515;
             s.mode = 1;
         }},
        {{"x"}, [](RunSettings&) {}},
        // Mode precedence follows the search order, not the command line.
        {{"x", "/cr", "/cw"}, [](RunSettings&) {}},
        {{"x", "/cw", "/cr"}, [](RunSettings&) {}},
        {{"x", "/reset", "/erase"}, [](RunSettings& s) { s.mode = 7; }},
        {{"x", "/erase", "/lock"}, [](RunSettings& s) { s.mode = 4; }},
        {{"x", "/fc", "/fw", "/fr"}, [](RunSettings& s) { s.mode = 6; }},
        {{"x", "/fr", "/cwe"},
         [](RunSettings& s) {
             s.mode = 2;
             s.eraseFirst = 1;
         }},
        {{"x", "/erace"}, [](RunSettings& s) { s.mode = 5; }},
        // "/CWE" is also a "/CW"; its own search comes later.
        {{"x", "/cwe", "/cw"},
         [](RunSettings& s) {
             s.mode = 1;
             s.eraseFirst = 1;
         }},
        {{"x", "/crazy"}, [](RunSettings&) {}},
        {{"x", "/FWx"}, [](RunSettings& s) { s.mode = 3; }},
        // A lock code alone selects lock mode; only /RESET beats it.
        {{"x", "/lockcode=1ff", "/cw"},
         [](RunSettings& s) {
             s.mode = 4;
             s.lockCode = 0xFF;
         }},
        {{"x", "/lockcode=03", "/reset"},
         [](RunSettings& s) {
             s.mode = 7;
             s.lockCode = 3;
         }},
        {{"x", "/lockcode=1G", "/lockcode=5"},
         [](RunSettings& s) {
             s.mode = 4;
             s.lockCode = 5;
         }},
        {{"x", "/delay=300"}, [](RunSettings& s) { s.exitDelay = 44; }},
        {{"x", "/delay=1A"}, [](RunSettings&) {}},
        {{"x", "/size=12A", "/size=100"}, [](RunSettings& s) { s.size = 100; }},
        {{"x", "/sizev=64", "/size=16"},
         [](RunSettings& s) {
             s.size = 16;
             s.verifySize = 64;
         }},
        {{"x", "/adress=1000"}, [](RunSettings& s) { s.startAddress = 0x1000; }},
        {{"x", "/adress=10G0"}, [](RunSettings&) {}},
        {{"x", "/adress=fFfFfFfF"}, [](RunSettings& s) { s.startAddress = 0xFFFFFFFF; }},
        {{"x", "/delayreset=7", "/di=12"},
         [](RunSettings& s) {
             s.resetDelay = 7;
             s.initialDelay = 12;
         }},
        {{"x", "/lp=2"}, [](RunSettings& s) { s.lpt = 2; }},
        // The first well-formed /LP= ends its search, even out of range.
        {{"x", "/lp=3", "/lp=2"}, [](RunSettings&) {}},
        {{"x", "/lp=G", "/lp=2"}, [](RunSettings& s) { s.lpt = 2; }},
        {{"x", "/xilinx"}, [](RunSettings& s) { s.cable = 3; }},
        {{"x", "/Altera"}, [](RunSettings& s) { s.cable = 1; }},
        {{"x", "/atmel", "/spi"}, [](RunSettings& s) { s.cable = 2; }},
        {{"x", "/unlocklptport", "/cw"},
         [](RunSettings& s) {
             s.unlock = 1;
             s.mode = 1;
         }},
        {{"x", "/nostart"}, [](RunSettings&) {}},
        // Devices: the first argument from the left that names one wins.
        {{"x", "atmega8", "at90s8515"}, [](RunSettings& s) { s.device = kMega8; }},
        {{"x", "ATmega88"}, [](RunSettings& s) { s.device = kMega88; }},
        {{"x", "atmega"}, [](RunSettings&) {}},
        {{"x", "atmega8x"}, [](RunSettings&) {}},
        // The image file takes part in every search.
        {{"atmega8", "/lock", "/lockcode=03"},
         [](RunSettings& s) {
             s.device = kMega8;
             s.mode = 4;
             s.lockCode = 3;
         }},
        {{"/ERASE"}, [](RunSettings& s) { s.mode = 5; }},
        // Empty values and numbers beyond 32 bits are malformed.
        {{"x", "/size="}, [](RunSettings&) {}},
        {{"x", "/size=4294967296", "/size=4294967295"},
         [](RunSettings& s) { s.size = 0xFFFFFFFF; }},
        {{"x", "/adress=100000000"}, [](RunSettings&) {}},
        {{"x", "/size=" + std::string(80, '1')}, [](RunSettings&) {}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Table t;
        CommandLine args(c.args);
        RunSettings got;
        parseOptions(args.argc(), args.argv(), t.entries, got);
        RunSettings want;
        c.want(want);
        expectSame(got, want);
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
        // Zero forwards nothing, and a zero still ends its search.
        {{"x", "atmega8", "/bp=0", "/bp=9", "/sp=0", "/pp=0"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/bp=9Z", "/bp=8"}, 8, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=3bc"}, 5, 5, 5, 0x3BC},
        {{"x", "atmega8", "/lptaddr=FFFD"}, 5, 5, 5, 0xFFFD},
        {{"x", "atmega8", "/lptaddr=100"}, 5, 5, 5, 0x100},
        {{"x", "atmega8", "/lptaddr=CF5"}, 5, 5, 5, 0xCF5},
        {{"x", "atmega8", "/lptaddr=D00"}, 5, 5, 5, 0xD00},
        // Out of range: the three registers would not fit in 16 bits, would
        // reach the motherboard's devices below 100 or the PCI configuration
        // ports CF8-CFF. The run stops; no other port is taken instead.
        {{"x", "atmega8", "/lptaddr=FFFE"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=10378", "/lptaddr=278"}, 5, 5, 5, 0x278},
        {{"x", "atmega8", "/lptaddr=0", "/lptaddr=278"}, 5, 5, 5, 0x278},
        {{"x", "atmega8", "/lptaddr=20"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=FE"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=CF6"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=CFF"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=37G"}, 5, 5, 5, 0},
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
        for (const char* bad :
             {"=FFFE", "=10378", "addr=0 ", "=20 ", "=FE ", "=CF6", "=CFF", "=37G"})
            refused += line.find(bad) != std::string::npos;
        for (std::size_t at = 0; (at = err.find("a port address is", at)) != std::string::npos;
             ++at)
            ++lines;
        EXPECT_EQ(lines, refused) << err;
        EXPECT_EQ(ok, refused == 0);
    }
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

TEST(Options, PathsAreNeverOptionsAndWhatNothingReadsIsReported) {
    struct ArgCase {
        std::vector<std::string> args;
        std::function<void(RunSettings&)> want;
        std::string err; // the stderr lines, exactly
        bool ok = true;
    };
    const std::string img = "no-such-dir/image.bin";
    const std::vector<ArgCase> cases = {
        // Absolute paths that begin with an option's text stay file names.
        {{"/crx/a.bin", "at90s8515", "/cw"},
         [](RunSettings& s) {
             s.device = k8515;
             s.mode = 1;
         },
         ""},
        {{"/erase/x.bin", "/fw"}, [](RunSettings& s) { s.mode = 3; }, ""},
        {{"/atmel/x.bin", "/lock/"},
         [](RunSettings&) {},
         "kestro: unknown argument '/lock/' ignored\n"},
        {{"/lockcode=3/a.bin", "/cr"}, [](RunSettings&) {}, ""},
        {{img, "atmega8", "/cw", "/xilinx/x.bin"},
         [](RunSettings& s) {
             s.device = kMega8;
             s.mode = 1;
         },
         "kestro: unknown argument '/xilinx/x.bin' ignored\n"},
        {{img, "atmega8/", "/cw"},
         [](RunSettings& s) { s.mode = 1; },
         "kestro: unknown argument 'atmega8/' ignored\n"},
        // Typos and foreign conventions get one line each; the run goes on.
        {{img, "atmega8", "-cwe", "--verbose"},
         [](RunSettings& s) { s.device = kMega8; },
         "kestro: unknown argument '-cwe' ignored\nkestro: unknown argument '--verbose' ignored\n"},
        {{img, "atmega8", "/cw", "/size=12A", "/size=100"},
         [](RunSettings& s) {
             s.device = kMega8;
             s.mode = 1;
             s.size = 100;
         },
         "kestro: malformed value in '/size=12A' ignored\n"},
        {{img, "/Address=1F0", "/cw"},
         [](RunSettings& s) {
             s.mode = 1;
             s.startAddress = 0x1F0;
         },
         ""},
        {{img, "/cw", "/nostart", "/force", "/format=raw", "/cwe", "/lp=3"},
         [](RunSettings& s) {
             s.mode = 1;
             s.eraseFirst = 1;
         },
         ""},
        // Other names of a device; a second device named is set aside.
        {{img, "m8", "/cw"},
         [](RunSettings& s) {
             s.device = kMega8;
             s.mode = 1;
         },
         ""},
        {{img, "ATmega8A", "atmega8", "/cw"},
         [](RunSettings& s) {
             s.device = kMega8;
             s.mode = 1;
         },
         ""},
        {{img, "atmega88", "at90s8515", "/cw"},
         [](RunSettings& s) {
             s.device = kMega88;
             s.mode = 1;
         },
         "kestro: 'at90s8515' ignored: ATMEGA88 is named first\n"},
        // A part name that names nothing stops the run while no device is
        // named; with one named it is only reported.
        {{img, "atmega4809", "/cw"},
         [](RunSettings& s) { s.mode = 1; },
         "kestro: no device is named 'atmega4809'; the nearest are atmega8, atmega88, at89s8252\n",
         false},
        {{img, "T88", "/cw"},
         [](RunSettings& s) { s.mode = 1; },
         "kestro: no device is named 'T88'; the nearest are m88, m8, 8515\n",
         false},
        {{img, "atmega8", "atmega4809", "/cw"},
         [](RunSettings& s) {
             s.device = kMega8;
             s.mode = 1;
         },
         "kestro: unknown argument 'atmega4809' ignored\n"},
        {{img, "atmega4809", "/unlocklptport"},
         [](RunSettings& s) { s.unlock = 1; },
         "kestro: unknown argument 'atmega4809' ignored\n"},
        // The image itself is never reported.
        {{"attiny1616", "/cw"}, [](RunSettings& s) { s.mode = 1; }, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Table t;
        const Parsed p = parse(t.entries, c.args);
        RunSettings want;
        c.want(want);
        expectSame(p.settings, want);
        EXPECT_EQ(p.err, c.err);
        EXPECT_EQ(p.ok, c.ok);
    }
}

TEST(Options, DeviceOptionsCountAsReadByTheDeviceThatHasThem) {
    // The catalogue's own devices: their options are found without a chip.
    struct DevCase {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<DevCase> cases = {
        {{"no-such.bin", "atmega128", "/rfuseh", "/wfusee=3"}, ""},
        {{"no-such.bin", "atmega8", "/wusb=1"}, "kestro: unknown argument '/wusb=1' ignored\n"},
        {{"no-such.bin", "at89s2051", "/wusb=1", "/addr=5"}, ""},
        {{"no-such.bin", "atmega128", "/wfuseh=zz"},
         "kestro: malformed value in '/wfuseh=zz' ignored\n"},
        {{"no-such.bin", "at90s8515", "/rlock"}, "kestro: unknown argument '/rlock' ignored\n"},
        {{"no-such.bin", "at89s52", "/rlock", "/fuse/x"},
         "kestro: unknown argument '/fuse/x' ignored\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        const Parsed p = parse(deviceTable(), c.args);
        // Asking a device which arguments it reads prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(p.err, c.err);
        EXPECT_TRUE(p.ok);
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
    const std::string refusal =
        "kestro: " + full + " exists and no mode was given: give /cr to read the chip over it\n";
    struct ReadCase {
        std::vector<std::string> args;
        bool ok;
    };
    const std::vector<ReadCase> cases = {
        {{full, "atmega8"}, false},
        {{full, "atmega8", "-cwe"}, false},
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
