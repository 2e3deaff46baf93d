// The run flow around the operation: start-up, contact, signature, finish,
// exit delay and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FakeDevice.h"

namespace kestro {
namespace {

using Ops = std::vector<std::string>;

TEST(RunFlow, StartUpThenTheOperationThenFinish) {
    test::RunBench b;
    b.bytewise.signature = {0x1E, 0x93, 0x07};
    const auto r = b.run({"x", "/lock", "/lockcode=5", "/di=7", "/delayreset=0", "/xilinx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.bytewise.opsInOrder(), (Ops{"setInitialDelay", "openPort", "powerUp", "connect",
                                            "readSignatureByte", "writeLock", "finish"}));
    EXPECT_EQ(b.bytewise.count("setInitialDelay 7"), 1);
    EXPECT_EQ(b.bytewise.resetDelay(), 1u); // 0 is stored as 1
    EXPECT_EQ(b.bytewise.cable(), 3);
    EXPECT_EQ(b.bytewise.count("writeLock 5"), 1);
    EXPECT_EQ(b.bytewise.count("readSignatureByte"), 4); // 0..2 and the one that ends the list
    // No device option was given: the device's own operations are not asked.
    EXPECT_EQ(b.bytewise.count("extendedOperation"), 0);
    EXPECT_TRUE(b.paged.calls.empty());
    const std::string banner = " --- PINWRIGHT V5.9J 07.04.2008 ---\n"
                               "  W32 CONSOLE-VERSION (intel-386) W95-XP\n";
    EXPECT_EQ(r.out.rfind(banner, 0), 0u);
    EXPECT_NE(r.out.find("  ESC - Exit\n"
                         "  CABLE TYPE: XILINX\n"
                         "  Chip : AT89S8252\n"
                         "  Chip signature:\n"
                         "  1e  93  07\n"
                         "  Size ROM =8192 Size EEPROM =2048\n"
                         "  CHIP LOCK OPERATION\n"
                         "\n"),
              std::string::npos)
        << r.out;
    // The last thing printed is the line end after finish.
    const std::string end = "  CHIP LOCK OPERATION\n\n";
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
}

TEST(RunFlow, SignatureSixteenBytesToALine) {
    struct Case {
        int bytes;
        const char* text; // what follows the "  Chip : " line
    };
    const std::vector<Case> cases = {
        {0, "  Size ROM ="},
        {1, "  Chip signature:\n  00\n  Size ROM ="},
        {16, "  Chip signature:\n  00  01  02  03  04  05  06  07  08  09  0a  0b  0c  0d  0e  0f\n"
             "  Size ROM ="},
        {17, "  Chip signature:\n  00  01  02  03  04  05  06  07  08  09  0a  0b  0c  0d  0e  0f\n"
             "  10\n  Size ROM ="},
        {32, "  Chip signature:\n  00  01  02  03  04  05  06  07  08  09  0a  0b  0c  0d  0e  0f\n"
             "  10  11  12  13  14  15  16  17  18  19  1a  1b  1c  1d  1e  1f\n  Size ROM ="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        test::RunBench b;
        for (int i = 0; i < c.bytes; ++i)
            b.bytewise.signature.push_back(static_cast<std::uint8_t>(i));
        const auto r = b.run({"x", "/fc"});
        EXPECT_NE(r.out.find(std::string("  Chip : AT89S8252\n") + c.text), std::string::npos)
            << r.out;
    }
}

TEST(RunFlow, ResetCpuOpensThePortButMakesNoContact) {
    test::RunBench b;
    b.bytewise.signature = {0x1E};
    const auto r = b.run({"x", "/reset"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.bytewise.opsInOrder(), (Ops{"setInitialDelay", "openPort", "resetCpu", "finish"}));
    EXPECT_EQ(r.out.find("Chip signature"), std::string::npos);
    EXPECT_EQ(r.out.find("Size ROM"), std::string::npos);
    EXPECT_NE(r.out.find("  RESET CPU OPERATION\n"), std::string::npos);
}

TEST(RunFlow, PortThatWillNotOpenEndsTheRunWithoutFinish) {
    test::RunBench b;
    b.bytewise.openResult = 1;
    const auto r = b.run({"x", "/cr", "/delay=5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(b.bytewise.opsInOrder(), (Ops{"setInitialDelay", "openPort"}));
    EXPECT_LT(r.seconds, 1.0);
}

TEST(RunFlow, NoConnectionCarriesOnAndEndsWithStatusTwo) {
    test::RunBench b;
    b.bytewise.connectResult = 1;
    const auto r = b.run({"x", "/lock"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("-- No connection... --\n  Size ROM =8192 Size EEPROM =2048\n"),
              std::string::npos);
    EXPECT_EQ(b.bytewise.count("writeLock"), 1);
    EXPECT_EQ(b.bytewise.count("finish"), 1);
}

TEST(RunFlow, UnlockRequestTouchesNoDevice) {
    test::RunBench b;
    const auto r = b.run({"x", "/unlocklptport"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(b.bytewise.calls.empty());
    EXPECT_TRUE(b.paged.calls.empty());
    EXPECT_EQ(r.out.find("CABLE TYPE"), std::string::npos);
}

TEST(RunFlow, ExitDelayWaitsItsSeconds) {
    struct Case {
        const char* option;
        double atLeast, below;
    };
    // A wait of n seconds ends between n-1 and n seconds after it starts; the
    // clock moves a tenth of a second per reading.
    for (const Case& c : {Case{"/delay=3", 2.0, 3.2}, Case{"/delay=0", 0.0, 0.5},
                          Case{"/delay=90", 89.0, 90.2}, Case{"/delay=256", 0.0, 0.5}}) {
        SCOPED_TRACE(c.option);
        test::RunBench b;
        const auto r = b.run({"x", "/lock", c.option});
        EXPECT_EQ(r.status, 0);
        EXPECT_GE(r.seconds, c.atLeast);
        EXPECT_LT(r.seconds, c.below);
    }
}

TEST(RunFlow, EscapeEndsTheExitDelay) {
    test::RunBench b;
    b.bytewise.onCall = [&](const std::string& call) {
        if (call == "finish") b.keys.pending = {'a', kKeyEscape};
    };
    const auto r = b.run({"x", "/lock", "/delay=200"});
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.seconds, 1.0);
}

} // namespace
} // namespace kestro
