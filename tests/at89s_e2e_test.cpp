// The kestro binary against the simulated target, for each of the seven
// 8051-core devices: the whole life of a chip (write, read back, erase,
// EEPROM, lock refused and granted, fuses, user signature) as a user runs it.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::RunResult;

struct At89Device {
    const char* typed; // as the user types it
    const char* name;  // as stored and printed
    std::size_t code;
    std::size_t eeprom;    // 0: none
    std::size_t userRow;   // 0: no fuses and no user signature row
    bool asksBeforeLock;   // lock write with " Are you shure ? (Y/N)"
    bool readsLock;        // /rlock
    const char* signature; // the signature block as printed, "" for none
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The printed line that holds `part` (empty when none does).
std::string lineWith(const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    if (at == std::string::npos) return {};
    const auto from = text.rfind('\n', at);
    const auto to = text.find('\n', at);
    return text.substr(from == std::string::npos ? 0 : from + 1,
                       to == std::string::npos ? std::string::npos : to - from - 1);
}

class At89Life : public ::testing::TestWithParam<At89Device> {
protected:
    // One run on the chip whose state lives in this test's directory. A key
    // scripted far in the future is only taken by a wait for a key (the
    // confirmation), never by the Escape polls before it.
    RunResult run(std::vector<std::string> args, const std::string& key = {},
                  const std::string& stdinText = {}) {
        std::string port = "sim:state=" + dir.file("chip.state") + bench_;
        if (!key.empty()) port += ",key=" + key + "@9999s";
        if (!timing_.empty()) args.push_back(timing_);
        return test::runKestro(args, {{"KESTRO_PORT", port}}, stdinText);
    }
    void lifecycle();
    std::string file(const std::string& name) const { return dir.file(name); }

    // Writes `image` with erase first and expects a clean run.
    void program(const std::string& image) {
        test::writeFile(file("image.bin"), image);
        const RunResult w = run({file("image.bin"), GetParam().typed, "/cwe"});
        ASSERT_EQ(w.status, 0) << w.out;
        EXPECT_TRUE(has(w.out, "  Chip : " + std::string(GetParam().name) + "\n"));
    }
    std::string readCode() {
        const RunResult r = run({file("read.bin"), GetParam().typed, "/cr"});
        EXPECT_EQ(r.status, 0) << r.out;
        return test::readFile(file("read.bin"));
    }

    test::TempDir dir;
    std::string timing_; // /clock= or /sck= on every run
    std::string bench_;  // more simulator settings
};

TEST_P(At89Life, WriteReadEraseLockFusesAndUserRow) {
    lifecycle();
}

// The same life clock-timed, at SCK of a 12 MHz crystal on a fast port,
// the chip's clock enforced.
TEST_P(At89Life, ClockTimedAt12MHz) {
    timing_ = "/clock=12m";
    bench_ = ",tick=0.1us,fck=12MHz";
    lifecycle();
}

void At89Life::lifecycle() {
    const At89Device& d = GetParam();
    const std::string full = test::randomBytes(d.code, 51);

    // Full-size image: written, verified, read back whole; the signature as
    // the chip reports it.
    test::writeFile(file("image.bin"), full);
    RunResult r = run({file("image.bin"), d.typed, "/cwe"});
    ASSERT_EQ(r.status, 0) << r.out;
    if (*d.signature) {
        EXPECT_TRUE(has(r.out, "  Chip signature:\n" + std::string(d.signature))) << r.out;
    } else {
        EXPECT_FALSE(has(r.out, "Chip signature")) << r.out;
    }
    EXPECT_EQ(readCode(), full);

    // An odd size: the erase first leaves the rest blank.
    const std::string odd = test::randomBytes(1001, 52);
    program(odd);
    std::string expected = odd + std::string(d.code - odd.size(), '\xFF');
    EXPECT_EQ(readCode(), expected);

    // Chip erase with its blank check.
    r = run({d.typed, "/erase"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readCode(), std::string(d.code, '\xFF'));

    // EEPROM.
    if (d.eeprom) {
        const std::string data = test::randomBytes(777, 53);
        test::writeFile(file("ee.bin"), data);
        r = run({file("ee.bin"), d.typed, "/fw"});
        EXPECT_EQ(r.status, 0) << r.out;
        r = run({file("ee-read.bin"), d.typed, "/fr", "/size=777"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(test::readFile(file("ee-read.bin")), data);
    } else {
        r = run({file("ee-read.bin"), d.typed, "/fr"});
        EXPECT_TRUE(has(r.out, "Chip have not EEPROM memory..\n")) << r.out;
        EXPECT_FALSE(std::filesystem::exists(file("ee-read.bin")));
    }

    // Lock LB2 (and the others code 03 sets): refused first where asked.
    program(full);
    if (d.asksBeforeLock) {
        r = run({d.typed, "/lock", "/lockcode=03"}, "n", "n");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, " Are you shure ? (Y/N) No write Locks !")) << r.out;
        EXPECT_EQ(readCode(), full);
    }
    if (d.readsLock) {
        r = run({d.typed, "/rlock"});
        EXPECT_TRUE(has(r.out, " -- Read lock bits --\n")) << r.out;
        EXPECT_TRUE(has(r.out, "Lock 2 is reset \n")) << r.out;
    }
    r = run({d.typed, "/lock", "/lockcode=03"}, "y");
    EXPECT_EQ(r.status, 0) << r.out;
    if (d.asksBeforeLock) {
        EXPECT_TRUE(has(r.out, " Are you shure ? (Y/N) O.K. - write begin")) << r.out;
    }
    if (d.readsLock) {
        r = run({d.typed, "/rlock"});
        EXPECT_TRUE(has(r.out, "Lock 2 is set   \n")) << r.out;
    }
    EXPECT_NE(readCode(), full); // verify is locked out
    // Chip erase releases the lock bits.
    program(odd);
    EXPECT_EQ(readCode().substr(0, odd.size()), odd);

    if (d.userRow == 0) return;

    // Fuses: X2 clock on (value 07) refused, then written.
    r = run({d.typed, "/rfuse"});
    EXPECT_TRUE(has(lineWith(r.out, "X2 CLOCK"), "is reset(Disable)")) << r.out;
    EXPECT_TRUE(has(lineWith(r.out, "ISP ENABLE"), "is set  (Enable)")) << r.out;
    r = run({d.typed, "/wfuse=07"}, "n", "n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, " No write fuse codes !")) << r.out;
    r = run({d.typed, "/rfuse"});
    EXPECT_TRUE(has(lineWith(r.out, "X2 CLOCK"), "is reset(Disable)")) << r.out;
    r = run({d.typed, "/wfuse=07"}, "y");
    EXPECT_EQ(r.status, 0) << r.out;
    r = run({d.typed, "/rfuse"});
    EXPECT_TRUE(has(lineWith(r.out, "X2 CLOCK"), "is set  (Enable)")) << r.out;
    EXPECT_TRUE(has(lineWith(r.out, "USER ROW PR."), "is set  (Enable)")) << r.out;

    // User signature byte at the row's last address, and one past it.
    const std::string last = d.userRow == 32 ? "1f" : "3f";
    const std::string past = d.userRow == 32 ? "20" : "40";
    r = run({d.typed, "/wusb=A5", "/addr=" + last});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "  VERIFY USER SIGNATURE BYTE - OK\n")) << r.out;
    r = run({d.typed, "/rusb", "/addr=" + last});
    EXPECT_TRUE(has(r.out, "  Signature byte =00" + last + ":a5\n")) << r.out;
    r = run({d.typed, "/rusb", "/addr=" + past});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "  ADDR ERROR: It must be <= " + last + "\n")) << r.out;

    // User signature page: a full file, then a short one written byte by byte.
    const std::string row = test::randomBytes(d.userRow, 54);
    test::writeFile(file("row.bin"), row);
    r = run({file("row.bin"), d.typed, "/wusp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "  VERIFY USER SIGNATURE PAGE COMPLEATE ERRORS=0\n")) << r.out;
    r = run({file("row-read.bin"), d.typed, "/rusp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(test::readFile(file("row-read.bin")), row);

    const std::string head = test::randomBytes(10, 55);
    test::writeFile(file("head.bin"), head);
    r = run({file("head.bin"), d.typed, "/wusp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, " < SIZE USER PAGE\n")) << r.out;
    EXPECT_TRUE(has(r.out, "ERRORS=0\n")) << r.out;
    r = run({file("row-read.bin"), d.typed, "/rusp"});
    EXPECT_EQ(test::readFile(file("row-read.bin")), head + row.substr(10));
}

const char kSignature8253[] = "  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff\n"
                              "  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff\n"
                              "  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff\n"
                              "  1e  73  01  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff  ff\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(AllSeven, At89Life, ::testing::Values(
    At89Device{"at89s8252", "AT89S8252", 8192, 2048, 0, false, false, ""},
    At89Device{"AT89S53", "AT89S53", 12288, 0, 0, false, false, ""},
    At89Device{"at89s51", "AT89S51", 4096, 0, 0, true, true, "  1e  51  06\n"},
    At89Device{"At89S52", "AT89S52", 8192, 0, 0, true, true, "  1e  52  06\n"},
    At89Device{"at89s2051", "AT89S2051", 2048, 0, 32, true, true, "  1e  23  ff\n"},
    At89Device{"at89s4051", "AT89S4051", 4096, 0, 32, true, true, "  1e  43  ff\n"},
    At89Device{"at89s8253", "AT89S8253", 12288, 2048, 64, true, true, kSignature8253}),
    [](const ::testing::TestParamInfo<At89Device>& i) { return std::string(i.param.name); });
// clang-format on

// ---- AT89S8253 pages ---------------------------------------------------------

class At89s8253Pages : public ::testing::Test {
protected:
    RunResult run(std::vector<std::string> args, const std::string& settings = {}) {
        std::string port = "sim:state=" + dir.file("chip.state");
        if (!settings.empty()) port += "," + settings;
        args.insert(args.begin() + 1, "at89s8253");
        return test::runKestro(args, {{"KESTRO_PORT", port}});
    }
    test::TempDir dir;
};

// A file that ends inside a page fills the rest of that page with 0xFF; one
// that ends on a page boundary sends no third page.
TEST_F(At89s8253Pages, PartialAndWholeLastPages) {
    for (std::size_t size : {100u, 128u}) {
        const std::string image = test::randomBytes(size, static_cast<unsigned>(size));
        test::writeFile(dir.file("image.bin"), image);
        RunResult r = run({dir.file("image.bin"), "/cwe"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "  WROTE PAGE =000\r  WROTE PAGE =001\r\n  VERIFY CHIP\n")) << size;
        EXPECT_TRUE(has(r.out, "ERR=0\r\n")) << size;
        r = run({dir.file("read.bin"), "/cr"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "  READ PAGE =0bf\r")) << size; // all 192 pages
        EXPECT_EQ(test::readFile(dir.file("read.bin")), image + std::string(12288 - size, '\xFF'));
    }
}

// A start address inside a page puts each byte at its own address.
TEST_F(At89s8253Pages, StartInsideAPage) {
    const std::string image = test::randomBytes(40, 9);
    test::writeFile(dir.file("image.bin"), image);
    RunResult r = run({dir.file("image.bin"), "/cwe", "/adress=32"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run({dir.file("read.bin"), "/cr", "/size=128"});
    EXPECT_EQ(test::readFile(dir.file("read.bin")),
              std::string(50, '\xFF') + image + std::string(38, '\xFF'));
}

// A cell that will not program: the run completes, counts it and ends with 2.
TEST_F(At89s8253Pages, VerifyErrorEndsTheRunWithStatusTwo) {
    test::writeFile(dir.file("image.bin"), std::string(256, '\x00'));
    const RunResult r = run({dir.file("image.bin"), "/cwe"}, "noprogram=70");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "  ADR=00046 WR=00 RD=ff ERR=1\r")) << r.out;
}

// EEPROM erase is not in the serial instruction set: nothing is sent, the
// data stay, and the run says it did not do what was asked.
TEST_F(At89s8253Pages, EepromEraseIsRefusedAndLeavesTheData) {
    const std::string data = test::randomBytes(64, 10);
    test::writeFile(dir.file("ee.bin"), data);
    RunResult r = run({dir.file("ee.bin"), "/fw"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "  ERRORS =0\n")) << r.out;
    r = run({dir.file("x.bin"), "/fc"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "\n  EEPROM CLEAN FUNCTION NOT SUPPORTED !\n\n  Bad news for AT89S8253 "
                           "Users:\n"))
        << r.out;
    r = run({dir.file("ee-read.bin"), "/fr", "/size=64"});
    EXPECT_EQ(test::readFile(dir.file("ee-read.bin")), data);
}

} // namespace
} // namespace kestro
