#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ArgMatch.h"
#include "app/Options.h"
#include "tests/support/FakeDevice.h"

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
                         Cmp{"AB", "X", 3, -2}, Cmp{"/CR", "/CW", 0, -3}, Cmp{"XX/CW", "/CW", 2, 0},
                         Cmp{"/cw", "/CW", 0, -3}, Cmp{longArg, "/CW", 0, -1}}) {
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
        // Above FFFD the three registers would not fit: passed over.
        {{"x", "atmega8", "/lptaddr=FFFE"}, 5, 5, 5, 0},
        {{"x", "atmega8", "/lptaddr=10378", "/lptaddr=278"}, 5, 5, 5, 0x278},
        {{"x", "atmega8", "/lptaddr=0", "/lptaddr=278"}, 5, 5, 5, 0},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Table t;
        CommandLine args(c.args);
        RunSettings s;
        testing::internal::CaptureStderr();
        parseOptions(args.argc(), args.argv(), t.entries, s);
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
        // One warning line per refused port address, nothing otherwise.
        const bool refused =
            line.find("FFFE") != std::string::npos || line.find("10378") != std::string::npos;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), refused ? 1 : 0) << err;
    }
}

} // namespace
} // namespace kestro
