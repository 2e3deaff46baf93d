// The operation modes on a recording fake device: which operations each mode
// calls, transfer and verify sizes, file contents, retry limits, Escape and
// F10, the blank check, and the file failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FakeDevice.h"

namespace kestro {
namespace {

using Ops = std::vector<std::string>;
using test::contains;
using test::readFile;
using test::writeFile;

void fillPattern(std::vector<std::uint8_t>& mem) {
    for (std::size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<std::uint8_t>(i * 7 + 3);
}

std::string bytesOf(const std::vector<std::uint8_t>& mem, std::size_t from, std::size_t n) {
    return std::string(mem.begin() + static_cast<long>(from),
                       mem.begin() + static_cast<long>(from + n));
}

TEST(RunModes, ReadsFillTheFileFromTheStartAddress) {
    struct Case {
        std::vector<std::string> options;
        std::size_t fileSize;
        std::size_t from;
        bool eeprom;
        int status = 0; // 2: bytes asked for lie past the end, with the warning
    };
    const std::vector<Case> cases = {
        {{"/cr"}, 8192, 0, false},
        {{"/cr", "/size=16"}, 16, 0, false},
        {{"/cr", "/size=99999"}, 8192, 0, false},
        // The transfer size is not cut by the start address...
        {{"/cr", "/adress=100", "/size=16"}, 16, 0x100, false},
        // ...but the read stops at the end of the memory instead of wrapping
        // round to address 0.
        {{"/cr", "/adress=1F00"}, 256, 0x1F00, false},
        {{"/cr", "/adress=1F00", "/size=300"}, 256, 0x1F00, false, 2},
        {{"/fr"}, 2048, 0, true},
        {{"/fr", "/size=3", "/adress=7"}, 3, 7, true},
        {{"/fr", "/size=5000"}, 2048, 0, true},
        {{"/fr", "/adress=7FE", "/size=3"}, 2, 0x7FE, true, 2},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& o : c.options) line += o + " ";
        SCOPED_TRACE(line);
        test::RunBench b;
        fillPattern(b.bytewise.code);
        fillPattern(b.bytewise.eeprom);
        const std::string image = b.dir.file("out.bin");
        std::vector<std::string> args{image};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = b.run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(contains(r.out, "  WARNING ! ADDRESS + SIZE > SIZE CHIP !\n"), c.status == 2);
        const std::string got = readFile(image);
        ASSERT_EQ(got.size(), c.fileSize);
        // Past the end of the fake's memory reads come back 0x00.
        const auto& mem = c.eeprom ? b.bytewise.eeprom : b.bytewise.code;
        std::string want;
        for (std::size_t i = 0; i < c.fileSize; ++i)
            want += static_cast<char>(c.from + i < mem.size() ? mem[c.from + i] : 0);
        EXPECT_TRUE(got == want);
        const char* read = c.eeprom ? "readEepromByte" : "readCodeByte";
        EXPECT_EQ(b.bytewise.count(read), static_cast<int>(c.fileSize));
        char first[40];
        std::snprintf(first, sizeof first, "%s %zx", read, c.from);
        if (c.fileSize != 0) {
            EXPECT_EQ(b.bytewise.calls[b.bytewise.calls.size() - 2 * c.fileSize - 1], first);
        }
        EXPECT_TRUE(contains(r.out, std::string(c.eeprom ? "  EEPROM READ OPERATION\n"
                                                         : "  CODES READ OPERATION\n")));
        EXPECT_TRUE(
            contains(r.out, "  size file " + image + " = " + std::to_string(c.fileSize) + "\n\n"));
    }
}

TEST(RunModes, EscapeStopsAReadAfterTheCurrentByteAndKeepsTheFile) {
    test::RunBench b;
    fillPattern(b.bytewise.code);
    b.bytewise.onCall = [&](const std::string& call) {
        // One key is read per byte; any other than Escape is ignored.
        if (call.rfind("showDataProgress 3 ", 0) == 0) b.keys.pending = {'q'};
        if (call.rfind("showDataProgress 4 ", 0) == 0) b.keys.pending = {kKeyEscape};
    };
    const std::string image = b.dir.file("part.bin");
    const auto r = b.run({image, "/cr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(b.bytewise.count("readCodeByte"), 5);
    EXPECT_TRUE(readFile(image) == bytesOf(b.bytewise.code, 0, 5));
    EXPECT_TRUE(contains(r.out, "  size file " + image + " = 5\n"));
    EXPECT_EQ(b.bytewise.opsInOrder().back(), "finish");
}

TEST(RunModes, PagedMemoriesAreHandedToTheDevice) {
    struct Case {
        const char* mode;
        const char* call;
    };
    for (const Case& c : {Case{"/cr", "readCodePaged"}, Case{"/cw", "writeCodePaged 0"},
                          Case{"/cwe", "writeCodePaged 1"}, Case{"/fr", "readEepromPaged"},
                          Case{"/fw", "writeEepromPaged"}, Case{"/fc", "eraseEepromPaged"}}) {
        SCOPED_TRACE(c.mode);
        test::RunBench b;
        const std::string image = b.dir.file("none.bin");
        // A write's image is looked at before the port opens.
        const bool writes = std::string(c.mode).find('w') != std::string::npos;
        if (writes) writeFile(image, "\x01");
        const auto r = b.run({image, "paged", c.mode});
        EXPECT_EQ(r.status, 0);
        const Ops ops = b.paged.opsInOrder();
        ASSERT_GE(ops.size(), 3u);
        const std::string call = c.call;
        EXPECT_EQ(ops[ops.size() - 2], call.substr(0, call.find(' ')));
        EXPECT_EQ(b.paged.count(c.call), 1);
        EXPECT_EQ(ops.back(), "finish");
        EXPECT_EQ(std::filesystem::exists(image), writes);
        EXPECT_FALSE(contains(r.out, "OPERATION"));
    }
}

TEST(RunModes, EepromModesOnADeviceWithoutEeprom) {
    for (const char* mode : {"/fr", "/fw", "/fc"}) {
        SCOPED_TRACE(mode);
        test::RunBench b;
        const std::string image = b.dir.file("ee.bin");
        const auto r = b.run({image, "noee", mode});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, "  Size ROM =2048 Size EEPROM =0\n"
                                    "Chip have not EEPROM memory..\n\n"));
        EXPECT_EQ(b.noEeprom.opsInOrder().back(), "finish");
        EXPECT_EQ(b.noEeprom.count("readEepromByte") + b.noEeprom.count("writeEepromByte"), 0);
        EXPECT_FALSE(std::filesystem::exists(image));
    }
}

TEST(RunModes, CodeWriteTakesTheFileCutToTheChip) {
    struct Case {
        std::size_t fileSize;
        std::vector<std::string> options;
        int writes;
        std::size_t from;
        unsigned long verifySize;
        const char* warning; // nullptr: none
        int status;          // 2: not all of the file went into the chip
    };
    const char* const tooBig = "  WARNING ! SIZE FILE > SIZE CHIP !\n";
    const char* const pastEnd = "  WARNING ! ADDRESS + SIZE > SIZE CHIP !\n";
    const std::vector<Case> cases = {
        {100, {}, 100, 0, 100, nullptr, 0},
        {10000, {"/force"}, 8192, 0, 8192, tooBig, 2},
        {10000, {"/size=100"}, 100, 0, 100, tooBig, 0},
        {100, {"/size=50"}, 50, 0, 50, nullptr, 0},
        {100, {"/size=200"}, 100, 0, 100, nullptr, 0},
        {100, {"/sizev=77"}, 100, 0, 77, nullptr, 0},
        {100, {"/sizev=99999"}, 100, 0, 8192, nullptr, 0},
        {100, {"/adress=10"}, 100, 0x10, 100, nullptr, 0},
        // Stops at the end of the chip instead of wrapping round to address 0.
        {100, {"/adress=1FD0", "/force"}, 0x30, 0x1FD0, 0x30, pastEnd, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileSize) + (c.options.empty() ? "" : " " + c.options[0]));
        test::RunBench b;
        const std::string image = b.dir.file("in.bin");
        const std::string data = test::randomBytes(c.fileSize, 7);
        writeFile(image, data);
        std::vector<std::string> args{image, "/cw"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = b.run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(b.bytewise.count("writeCodeByte"), c.writes);
        EXPECT_EQ(b.bytewise.count("delay 14"), c.writes); // 20 units after each write
        EXPECT_EQ(b.bytewise.count("chipErase"), 0);
        EXPECT_TRUE(bytesOf(b.bytewise.code, c.from, static_cast<std::size_t>(c.writes)) ==
                    data.substr(0, static_cast<std::size_t>(c.writes)));
        for (const char* w : {tooBig, pastEnd}) EXPECT_EQ(contains(r.out, w), w == c.warning) << w;
        EXPECT_TRUE(contains(r.out, "  CODES WRITE OPERATION\n  size file " + image + " = " +
                                        std::to_string(c.fileSize) + "\n"));
        EXPECT_EQ(b.bytewise.verifySize(), c.verifySize);
    }
}

TEST(RunModes, EraseBeforeWriteWaitsForTheErase) {
    test::RunBench b;
    const std::string image = b.dir.file("in.bin");
    writeFile(image, test::randomBytes(40, 3));
    double erasedAt = -1, firstWriteAt = -1;
    b.bytewise.onCall = [&](const std::string& call) {
        const double now = static_cast<double>(b.clock.now) / 1e6;
        if (call == "chipErase") erasedAt = now;
        if (call.rfind("writeCodeByte", 0) == 0 && firstWriteAt < 0) firstWriteAt = now;
    };
    b.bytewise.code.assign(8192, 0x00); // erase must come first or nothing verifies
    const auto r = b.run({image, "/cwe"});
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(erasedAt, 0);
    EXPECT_GE(firstWriteAt - erasedAt, 1.0);
    EXPECT_LE(firstWriteAt - erasedAt, 2.2);
}

TEST(RunModes, VerifyPollsAtMostTwoHundredReads) {
    test::RunBench b;
    const std::string image = b.dir.file("in.bin");
    writeFile(image, std::string(10, '\x5A'));
    b.bytewise.code.assign(8192, 0x00);
    b.bytewise.codeRefuses[5] = -1;  // never programs
    b.bytewise.codeBusyReads[7] = 3; // reads inverted three times, then right
    const auto r = b.run({image, "/cw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(b.bytewise.count("readCodeByte 5"), 200);
    EXPECT_EQ(b.bytewise.count("readCodeByte 7"), 4);
    EXPECT_EQ(b.bytewise.count("readCodeByte 6"), 1);
    EXPECT_EQ(b.bytewise.count("showVerifyProgress 5 5a 0 1"), 1);
    EXPECT_EQ(b.bytewise.count("showVerifyProgress 7 5a 5a 1"), 1);
    EXPECT_EQ(b.bytewise.count("showVerifyProgress 9 5a 5a 1"), 1);
}

TEST(RunModes, EepromWriteTriesEachByteTwentyTimes) {
    test::RunBench b;
    const std::string image = b.dir.file("ee.bin");
    const std::string data = test::randomBytes(3000, 11);
    writeFile(image, data);
    b.bytewise.eeprom.assign(2048, 0x00);
    b.bytewise.eepromRefuses[3] = -1;
    b.bytewise.eepromRefuses[4] = 2;
    const auto r = b.run({image, "/fw", "/force"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.out, "  EEPROM WRITE OPERATION\n  size file " + image +
                                    " = 3000\n  WARNING ! SIZE FILE > SIZE EEPROM !\n"));
    EXPECT_EQ(b.bytewise.count("writeEepromByte"), 2048 + 19 + 2);
    EXPECT_EQ(b.bytewise.count("writeEepromByte 3"), 20);
    EXPECT_EQ(b.bytewise.count("readEepromByte 3"), 20 * 200);
    EXPECT_EQ(b.bytewise.count("writeEepromByte 4"), 3);
    EXPECT_EQ(b.bytewise.count("delay 14"), 2048 + 19 + 2);
    b.bytewise.eeprom[3] = static_cast<std::uint8_t>(data[3]);
    EXPECT_TRUE(bytesOf(b.bytewise.eeprom, 0, 2048) == data.substr(0, 2048));
}

TEST(RunModes, EepromWriteStopsAtTheEndOfTheEeprom) {
    test::RunBench b;
    const std::string image = b.dir.file("ee.bin");
    writeFile(image, std::string(100, '\x33'));
    const auto r = b.run({image, "/fw", "/adress=7F0", "/force"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(b.bytewise.count("writeEepromByte"), 16);
    EXPECT_EQ(b.bytewise.count("writeEepromByte 7ff 33"), 1);
    EXPECT_TRUE(contains(r.out, "  WARNING ! ADDRESS + SIZE > SIZE CHIP !\n"));
    EXPECT_FALSE(contains(r.out, "  WARNING ! SIZE FILE > SIZE EEPROM !\n"));
}

TEST(RunModes, EscapeStopsAWriteAfterTheCurrentByte) {
    for (const char* mode : {"/cw", "/fw"}) {
        SCOPED_TRACE(mode);
        test::RunBench b;
        const std::string image = b.dir.file("in.bin");
        writeFile(image, std::string(100, '\x11'));
        b.bytewise.onCall = [&](const std::string& call) {
            if (call.rfind("showVerifyProgress 9 ", 0) == 0) b.keys.pending = {kKeyEscape};
        };
        const auto r = b.run({image, mode});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(b.bytewise.count("showVerifyProgress"), 10);
        EXPECT_EQ(b.bytewise.opsInOrder().back(), "finish");
    }
}

TEST(RunModes, ChipEraseChecksFromAddressZero) {
    struct Case {
        std::vector<std::string> options;
        int reads;
    };
    for (const Case& c :
         {Case{{"/erase", "/size=5", "/adress=100"}, 8192}, Case{{"/erace", "/sizev=32"}, 32},
          // Past the end the addresses would wrap round to 0.
          Case{{"/erase", "/sizev=9000"}, 8192}}) {
        SCOPED_TRACE(c.options.back());
        SCOPED_TRACE(c.options[0]);
        test::RunBench b;
        b.bytewise.code.assign(8192, 0x00);
        std::vector<std::string> args{"x"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = b.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(b.bytewise.opsInOrder(),
                  (Ops{"setInitialDelay", "openPort", "powerUp", "connect", "readSignatureByte",
                       "chipErase", "readCodeByte", "finish"}));
        EXPECT_EQ(b.bytewise.count("readCodeByte"), c.reads);
        EXPECT_EQ(b.bytewise.count("readCodeByte 0"), 1);
        EXPECT_EQ(b.bytewise.verifySize(), static_cast<unsigned long>(c.reads));
        EXPECT_TRUE(contains(r.out, "  CHIP ERASE OPERATION\n\n  FOUND ERRORS=0\n\n"));
        EXPECT_GE(r.seconds, 3.0); // the 4-second wait after the erase
    }
}

TEST(RunModes, BlankCheckKeysOnAByteThatStaysWritten) {
    struct Case {
        const char* name;
        std::vector<int> keys; // pressed after the fifth read of address 3
        bool keyCanCome;
        int readsOf3;
        int status;
        bool reachesEnd;
        const char* found;
    };
    const std::vector<Case> cases = {
        // Other keys are read and ignored, one per read.
        {"F10 skips it", {'a', kKeyF10}, true, 6, 2, true, "  FOUND ERRORS=1\n"},
        {"Escape stops", {kKeyEscape}, true, 5, 1, false, "  FOUND ERRORS=1\n"},
        // Given as many reads as a write has to verify, then skipped.
        {"no key can come", {}, false, 200, 2, true, "  FOUND ERRORS=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunBench b;
        b.bytewise.eraseSkips[3] = true;
        b.keys.more = c.keyCanCome;
        int readsOf3 = 0;
        b.bytewise.onCall = [&](const std::string& call) {
            if (call == "readCodeByte 3" && ++readsOf3 == 5) {
                for (int k : c.keys) b.keys.pending.push_back(k);
            }
            // A check that would wait for ever fails the test instead of hanging it.
            if (readsOf3 == 1000) b.keys.pending = {kKeyEscape};
        };
        const auto r = b.run({"x", "/erase", "/sizev=16"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(b.bytewise.count("readCodeByte 3"), c.readsOf3);
        EXPECT_EQ(b.bytewise.count("readCodeByte f"), c.reachesEnd ? 1 : 0);
        EXPECT_TRUE(contains(r.out, c.found)) << r.out;
    }
}

TEST(RunModes, EscapeBetweenBlankBytesStopsTheCheck) {
    test::RunBench b;
    b.bytewise.onCall = [&](const std::string& call) {
        if (call == "showDataProgress 9 ff") b.keys.pending = {kKeyEscape};
    };
    const auto r = b.run({"x", "/erase"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(b.bytewise.count("readCodeByte"), 10);
    EXPECT_TRUE(contains(r.out, "\n  FOUND ERRORS=0\n"));
}

TEST(RunModes, EepromEraseWritesBlankThenChecks) {
    test::RunBench b;
    b.bytewise.eeprom.assign(2048, 0x00);
    b.bytewise.eepromRefuses[2] = -1;
    b.keys.more = false;
    const auto r = b.run({"x", "/fc", "/size=4", "/adress=9"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(b.bytewise.count("writeEepromByte"), 2048);
    EXPECT_EQ(b.bytewise.count("writeEepromByte 0 ff"), 1);
    EXPECT_EQ(b.bytewise.count("readEepromByte"), 2047 + 200);
    EXPECT_EQ(b.bytewise.count("delay"), 0);
    // Each address is written, then read.
    const auto& calls = b.bytewise.calls;
    const auto at = std::find(calls.begin(), calls.end(), "writeEepromByte 7ff ff");
    ASSERT_NE(at, calls.end());
    EXPECT_EQ(*(at + 1), "readEepromByte 7ff");
    EXPECT_TRUE(contains(r.out, "  EEPROM ERASE OPERATION\n\n  FOUND ERRORS=1\n"));
}

TEST(RunModes, FileFailuresEndTheRunAfterFinish) {
    struct Case {
        const char* name;
        std::vector<std::string> args; // "@" is replaced by a path in the temp dir
        const char* message;
        bool truncateAtErase;
        bool beforePort = false; // found before the port is opened: no finish
    };
    const std::vector<Case> cases = {
        {"missing image for /cw", {"@missing.bin", "/cw"}, "FILE OPEN ERR\n", false, true},
        {"missing image for /fw", {"@missing.bin", "/fw"}, "FILE OPEN ERR\n", false, true},
        {"directory for /cr", {"@", "/cr"}, "FILE OPEN ERR\n", false, true},
        {"directory for /cw", {"@", "/cw"}, "FILE OPEN ERR\n", false, true},
        {"full disk for /fr", {"/dev/full", "/fr"}, "WRITE FILE ERR\n", false},
        {"full disk for /cr", {"/dev/full", "/cr", "/size=1"}, "WRITE FILE ERR\n", false},
        {"image shrinks during the erase", {"@in.bin", "/cwe"}, "READ FILE ERR\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RunBench b;
        writeFile(b.dir.file("in.bin"), std::string(64, '\x42'));
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(a[0] == '@' ? b.dir.file(a.substr(1)) : a);
        if (c.truncateAtErase) {
            b.bytewise.onCall = [&](const std::string& call) {
                if (call == "chipErase") std::filesystem::resize_file(b.dir.file("in.bin"), 0);
            };
        }
        const auto r = b.run(args);
        EXPECT_EQ(r.status, 1);
        // The message is the last thing printed; nothing follows finish.
        const std::string m = c.message;
        ASSERT_GE(r.out.size(), m.size());
        EXPECT_EQ(r.out.substr(r.out.size() - m.size()), m) << r.out;
        EXPECT_EQ(b.bytewise.count("openPort"), c.beforePort ? 0 : 1);
        EXPECT_EQ(b.bytewise.count("finish"), c.beforePort ? 0 : 1);
        if (!c.beforePort) {
            EXPECT_EQ(b.bytewise.calls.back(), "finish");
        }
        EXPECT_FALSE(contains(r.out, "size file " + args[0] + " = 0"));
    }
}

} // namespace
} // namespace kestro
