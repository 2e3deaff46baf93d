// The kestro binary against the simulated target, for every AVR device: the
// life of a chip as a user runs it, one process per step. Flash written and
// read back (the whole chip on the small ones; the first and the last pages
// on the large ones, and the 128-KB boundary on the 256-KB ones), chip erase
// with its blank check, EEPROM write, read and erase, each fuse byte read and
// written (refused and confirmed where the device asks), the calibration
// bytes, and the lock bits refused, written, felt and released by an erase.
// What the chip must answer (signature, calibration bytes) comes from the
// simulated chip's datasheet facts.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/ChipTable.h"
#include "sim/Lockout.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::RunResult;

// Which device options a device understands, with the headings its group prints.
struct Group {
    const char* readLow;
    const char* writeLow;
    const char* readHigh; // nullptr: no high fuse byte
    const char* writeHigh;
    const char* readExt; // nullptr: no extended fuse byte
    const char* writeExt;
    const char* readCb; // nullptr: no /readcb
    bool fuseAsks;      // fuse writes are confirmed
    bool lockAsks;      // the lock write is confirmed
};

// clang-format off
constexpr Group kNoOptions{};
constexpr Group k8535{" -- Read fuse bits --\n", " -- Write fuse bits --\n", nullptr, nullptr, nullptr, nullptr, nullptr, false, false};
constexpr Group kTiny22{" -- Read fuse bits --\n", " -- Write fuse bits --\n", nullptr, nullptr, nullptr, nullptr, nullptr, true, false};
constexpr Group kTiny12{" -- Read fuse bits --\n", " -- Write fuse bits --\n", nullptr, nullptr, nullptr, nullptr, " -- Read calibration byte --\n", true, false};
constexpr Group k103{" -- Read fuse bits --\n", " -- Write fuse bits --\n", nullptr, nullptr, nullptr, nullptr, nullptr, true, false};
constexpr Group k32{" -- Read fuse bits --\n", " -- Write fuse bits --\n", " -- Read high fuse bits --\n", " -- Write high fuse bits --\n", nullptr, nullptr, " -- Read Calibration Byte --\n", true, false};
constexpr Group k8515{" -- Read fuse bits --\n", " -- Write fuse bits --\n", " -- Read fuse bits high --\n", " -- Write fuse bits high --\n", nullptr, nullptr, " -- Read Calibration Byte --\n", true, false};
constexpr Group k128{" -- Read fuse bits low --\n", " -- Write fuse bits low --\n", " -- Read fuse bits high --\n", " -- Write fuse bits high --\n", " -- Read fuse bits extended --\n", " -- Write fuse bits extended --\n", " -- Read Calibration Byte --\n", true, true};
constexpr Group k16{" -- Read fuse bits low --\n", " -- Write fuse bits low --\n", " -- Read fuse bits high --\n", " -- Write fuse bits high --\n", nullptr, nullptr, " -- Read Calibration Byte --\n", true, true};
constexpr Group k162{" -- Read fuse bits --\n", " -- Write fuse bits --\n", " -- Read high fuse bits --\n", " -- Write high fuse bits --\n", " -- Read Extended fuse bits --\n", " -- Write Extended fuse bits --\n", " -- Read Calibration Byte --\n", true, false};
constexpr Group kTiny2313{" -- Read fuse bits --\n", " -- Write fuse bits --\n", " -- Read high fuse bits --\n", " -- Write high fuse bits --\n", " -- Read Extended fuse bits --\n", " -- Write Extended fuse bits --\n", " -- Read Calibration Bytes --\n", true, false};
// clang-format on

// How /readcb prints the calibration bytes.
enum class Cb { kNone, kPlain, kIndented, kTwoOnOneLine };

struct AvrDevice {
    const char* typed; // as the user types it
    const char* name;  // as stored and printed
    std::size_t code;
    std::size_t eeprom;
    const Group* group;
    Cb cbStyle;
    int cbCount;
    // The /rlock line of Lock 2 programmed; nullptr: no /rlock.
    const char* lock2Set;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lines after the heading (the legend of a read).
std::string after(const std::string& text, const std::string& heading) {
    const auto at = text.find(heading);
    return at == std::string::npos ? std::string("(no " + heading + ")")
                                   : text.substr(at + heading.size());
}

std::string hex(std::size_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%zx", v);
    return buf;
}

// Small chips are written and read whole; on the others the first and the
// last pages stand for the rest (a whole 256-KB chip takes a minute).
constexpr std::size_t kWholeChip = 8192;
constexpr std::size_t kTop = 4096;

class AvrLife : public ::testing::TestWithParam<AvrDevice> {
protected:
    // One run on the chip whose state lives in this test's directory: the
    // image file first when the step uses one, then the options; the device
    // name goes in after the file. A key scripted far in the future is taken
    // only by a wait for a key (the confirmation), never by the Escape polls.
    RunResult run(std::vector<std::string> args, const std::string& key = {}) {
        std::string port = "sim:state=" + dir.file(state_) + bench_;
        if (!key.empty()) port += ",key=" + key + "@9999s";
        if (args.empty() || args[0].rfind(dir.path(), 0) != 0)
            args.insert(args.begin(), file("none.bin"));
        args.insert(args.begin() + 1, GetParam().typed);
        if (!timing_.empty()) args.push_back(timing_);
        return test::runKestro(args, {{"KESTRO_PORT", port}});
    }
    // Runs and expects a clean end.
    RunResult ok(std::vector<std::string> args, const std::string& key = {}) {
        RunResult r = run(args, key);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << "\n" << r.out << r.err;
        return r;
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    void writeCode(const std::string& image, const std::vector<std::string>& options) {
        test::writeFile(file("image.bin"), image);
        std::vector<std::string> args{file("image.bin")};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = ok(args);
        EXPECT_TRUE(has(r.out, "  CODES PAGES-WRITE OPERATION\n") ||
                    has(r.out, "  CODES WRITE OPERATION\n"))
            << r.out;
    }
    std::string readCode(std::size_t start, std::size_t size) {
        ok({file("read.bin"), "/cr", "/adress=" + hex(start), "/size=" + std::to_string(size)});
        return test::readFile(file("read.bin"));
    }
    std::string readEeprom(std::size_t size) {
        ok({file("ee-read.bin"), "/fr", "/size=" + std::to_string(size)});
        return test::readFile(file("ee-read.bin"));
    }
    // One fuse byte: written with every bit unprogrammed, then with `value`
    // refused (where the device asks) and confirmed; each read back.
    void fuseByte(const char* readOption, const char* readHeading, const char* writeOption,
                  const char* writeHeading, const std::string& value = "FF");
    // value without the bits that lock the chip out of serial programming.
    std::string withoutLockout(const std::string& writeOption, const std::string& value) const;
    void lifecycle();

    test::TempDir dir;
    std::string state_ = "chip.state";
    std::string timing_; // /clock= or /sck= on every run
    std::string bench_;  // more simulator settings
};

std::string AvrLife::withoutLockout(const std::string& writeOption,
                                    const std::string& value) const {
    const sim::ChipInfo* chip = sim::findChip(GetParam().name);
    const int index = writeOption == "/wfuseh=" ? 1 : writeOption == "/wfusee=" ? 2 : 0;
    const unsigned wanted = static_cast<unsigned>(std::stoul(value, nullptr, 16));
    auto locks = [&](unsigned v) {
        std::uint8_t fuse[3] = {0xFF, 0xFF, 0xFF};
        fuse[index] = static_cast<std::uint8_t>(~v);
        return (sim::lockoutFromFuses(*chip, fuse) & (sim::kResetDisabled | sim::kDebugWire)) != 0;
    };
    unsigned best = 0;
    for (unsigned v = 0; v <= wanted; ++v)
        if ((v & ~wanted) == 0 && !locks(v) && std::popcount(v) > std::popcount(best)) best = v;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", best);
    return buf;
}

void AvrLife::fuseByte(const char* readOption, const char* readHeading, const char* writeOption,
                       const char* writeHeading, const std::string& value) {
    const AvrDevice& d = GetParam();
    const bool asks = d.group->fuseAsks;
    const std::string wop = writeOption;
    SCOPED_TRACE(wop);

    RunResult r = ok({wop + "00"}, asks ? "y" : "");
    EXPECT_TRUE(has(r.out, std::string(" -- Extend operation ") + d.name + " --\n" + writeHeading))
        << r.out;
    if (asks) {
        EXPECT_TRUE(has(r.out, " Are you shure ? (Y/N) O.K. - write begin")) << r.out;
    }
    EXPECT_FALSE(has(r.out, "OPERATION")) << "the main operation ran\n" << r.out;
    const std::string unprogrammed = after(ok({readOption}).out, readHeading);

    if (asks) {
        // Declined: nothing written, and the run says it did not do what was asked.
        r = run({wop + value}, "n");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, " Are you shure ? (Y/N) No write fuse codes !")) << r.out;
        EXPECT_EQ(after(ok({readOption}).out, readHeading), unprogrammed) << "refused, yet written";
    }

    // Left out: the bits that would lock the chip out of the runs that follow
    // (RSTDISBL, DWEN), which the lock-out tests program on purpose.
    const std::string kept = withoutLockout(wop, value);
    ok({wop + kept}, asks ? "Y" : "");
    const std::string programmed = after(ok({readOption}).out, readHeading);
    EXPECT_NE(programmed, unprogrammed) << "the write did not reach the chip";
    EXPECT_TRUE(has(programmed, "is set")) << programmed;
}

TEST_P(AvrLife, FlashEepromFusesCalibrationAndLock) {
    lifecycle();
}

void AvrLife::lifecycle() {
    const AvrDevice& d = GetParam();
    const sim::ChipInfo* chip = sim::findChip(d.name);
    ASSERT_NE(chip, nullptr);
    const std::string noKey;

    // ---- flash ------------------------------------------------------------
    const std::size_t whole = d.code <= kWholeChip ? d.code : 0;
    const std::string odd = test::randomBytes(whole ? whole / 4 + 37 : 3001, 61);
    if (whole) {
        const std::string full = test::randomBytes(whole, 60);
        writeCode(full, {"/cwe"});
        EXPECT_EQ(readCode(0, whole), full);
    }
    // An odd size: the erase first leaves the rest blank.
    test::writeFile(file("image.bin"), odd);
    RunResult r = ok({file("image.bin"), "/cwe"});
    char signature[64];
    std::snprintf(signature, sizeof signature, "  Chip signature:\n  %02x  %02x  %02x\n",
                  chip->signature[0], chip->signature[1], chip->signature[2]);
    EXPECT_TRUE(has(r.out, signature)) << r.out;
    EXPECT_TRUE(has(r.out, "  Size ROM =" + std::to_string(d.code) +
                               " Size EEPROM =" + std::to_string(d.eeprom) + "\n"))
        << r.out;
    const std::size_t shown = whole ? whole : odd.size() + 1000;
    EXPECT_EQ(readCode(0, shown), odd + std::string(shown - odd.size(), '\xFF'));

    // The last pages, and on the 256-KB chips the 128-KB boundary.
    const std::string top = test::randomBytes(kTop - 1, 62);
    const std::string boundary = test::randomBytes(1001, 63);
    const std::size_t boundaryAt = 0x1FE01;
    if (!whole) {
        writeCode(top, {"/cw", "/adress=" + hex(d.code - kTop)});
        EXPECT_EQ(readCode(d.code - kTop, kTop), top + "\xFF");
        if (d.code > 0x20000) {
            writeCode(boundary, {"/cw", "/adress=" + hex(boundaryAt)});
            EXPECT_EQ(readCode(boundaryAt - 1, boundary.size() + 2), "\xFF" + boundary + "\xFF");
            EXPECT_EQ(readCode(0, 16), odd.substr(0, 16)) << "the boundary write wrapped round";
        }
    }

    // Chip erase with its blank check (of the first 8 KB on the large chips).
    r = ok(whole ? std::vector<std::string>{"/erase"}
                 : std::vector<std::string>{"/erase", "/sizev=" + std::to_string(kWholeChip)});
    EXPECT_TRUE(has(r.out, "  CHIP ERASE OPERATION\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  FOUND ERRORS=0\n")) << r.out;
    if (!whole) {
        EXPECT_EQ(readCode(d.code - kTop, kTop), std::string(kTop, '\xFF'));
        if (d.code > 0x20000) {
            EXPECT_EQ(readCode(boundaryAt, boundary.size()), std::string(boundary.size(), '\xFF'));
        }
    }

    // ---- EEPROM -------------------------------------------------------------
    const std::size_t eeSize = d.eeprom < 800 ? d.eeprom - 3 : 777;
    const std::string ee = test::randomBytes(eeSize, 64);
    test::writeFile(file("ee.bin"), ee);
    r = ok({file("ee.bin"), "/fw"});
    EXPECT_TRUE(has(r.out, "  EEPROM WRITE OPERATION\n")) << r.out;
    EXPECT_EQ(readEeprom(eeSize), ee);
    r = ok({"/fc"});
    EXPECT_TRUE(has(r.out, "  FOUND ERRORS=0\n")) << r.out;
    EXPECT_EQ(readEeprom(d.eeprom), std::string(d.eeprom, '\xFF'));

    // ---- fuses and calibration -----------------------------------------------
    const Group& g = *d.group;
    if (g.readLow) fuseByte("/rfuse", g.readLow, "/wfuse=", g.writeLow);
    if (g.readHigh) fuseByte("/rfuseh", g.readHigh, "/wfuseh=", g.writeHigh);
    // Bits 0 and 1: every extended fuse byte prints one of them.
    if (g.readExt) fuseByte("/rfusee", g.readExt, "/wfusee=", g.writeExt, "03");
    if (g.readCb) {
        std::string expected = g.readCb;
        char buf[32];
        for (int i = 0; i < d.cbCount; ++i) {
            const unsigned b = chip->calibration[i];
            if (d.cbStyle == Cb::kTwoOnOneLine)
                std::snprintf(buf, sizeof buf, i == 0 ? "CB1=%02x " : "CB2=%02x\n", b);
            else if (d.cbCount > 1)
                std::snprintf(buf, sizeof buf,
                              d.cbStyle == Cb::kIndented ? "  %d CB=%02x\n" : "%d CB=%02x\n", i, b);
            else
                std::snprintf(buf, sizeof buf,
                              d.cbStyle == Cb::kIndented ? "  CB=%02x\n" : "CB=%02x\n", b);
            expected += buf;
        }
        r = ok({"/readcb"});
        EXPECT_TRUE(has(r.out, std::string(" -- Extend operation ") + d.name + " --\n" + expected))
            << r.out;
    }

    // ---- lock bits --------------------------------------------------------------
    const std::string head = test::randomBytes(64, 65);
    writeCode(head, {"/cwe"});
    if (g.lockAsks) {
        r = run({"/lock", "/lockcode=03"}, "n");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, " Are you shure ? (Y/N) No write lock codes !")) << r.out;
        EXPECT_EQ(readCode(0, 16), head.substr(0, 16)) << "refused, yet locked";
    }
    r = ok({"/lock", "/lockcode=03"}, g.lockAsks ? "y" : noKey);
    EXPECT_TRUE(has(r.out, "  CHIP LOCK OPERATION\n")) << r.out;
    if (g.lockAsks) {
        EXPECT_TRUE(has(r.out, " Are you shure ? (Y/N) O.K. - write begin")) << r.out;
    }
    if (d.lock2Set) {
        r = ok({"/rlock"});
        EXPECT_TRUE(has(after(r.out, " -- Read lock bits --\n"), d.lock2Set)) << r.out;
    }
    // Lock 2 programmed: the flash reads as zeros.
    EXPECT_EQ(readCode(0, 16), std::string(16, '\0'));
    // A chip erase releases the lock bits.
    r = ok({"/erase", "/sizev=256"});
    EXPECT_TRUE(has(r.out, "  FOUND ERRORS=0\n")) << r.out;
    writeCode(head, {"/cw"});
    EXPECT_EQ(readCode(0, 64), head);
}

// clang-format off
const AvrDevice kDevices[] = {
    // typed         name          code    eeprom group       calibration         /rlock line of Lock 2 set
    {"at90s8515",  "AT90S8515",   8192,   512, &kNoOptions, Cb::kNone, 0,      nullptr},
    {"AT90S8535",  "AT90S8535",   8192,   512, &k8535,      Cb::kNone, 0,      "Lock 2 is set (0)\n"},
    {"at90s2313",  "AT90S2313",   2048,   128, &kNoOptions, Cb::kNone, 0,      nullptr},
    {"at90s2323",  "AT90S2323",   2048,   128, &k8535,      Cb::kNone, 0,      "Lock 2 is set (0)\n"},
    {"at90s4414",  "AT90S4414",   4096,   256, &kNoOptions, Cb::kNone, 0,      nullptr},
    // The simulated AT90S4434 answers its lock bits in bits 2..1, not 7..6 as
    // the AT90S8535 it shares a datasheet with: its /rlock is not checked.
    {"at90s4434",  "AT90S4434",   4096,   256, &k8535,      Cb::kNone, 0,      nullptr},
    {"at90s1200",  "AT90S1200",   1024,    64, &kNoOptions, Cb::kNone, 0,      nullptr},
    {"atmega103",  "ATMEGA103", 131072,  4096, &k103,       Cb::kNone, 0,      "Lock 2 is set (0)\n"},
    {"atmega603",  "ATMEGA603",  65536,  2048, &k103,       Cb::kNone, 0,      "Lock 2 is set (0)\n"},
    {"atmega161",  "ATMEGA161",  16384,   512, &k103,       Cb::kNone, 0,      "Lock 2 is set (0)\n"},
    {"atmega163",  "ATMEGA163",  16384,   512, &k32,        Cb::kPlain, 1,     "Lock 2 is set (0)\n"},
    {"atiny12",    "ATINY12",     1024,    64, &kTiny12,    Cb::kPlain, 1,     "Lock 2 is set (0)\n"},
    {"atiny15",    "ATINY15",     1024,    64, &kTiny22,    Cb::kNone, 0,      "Lock 2 is set (0)\n"},
    {"atiny22",    "ATINY22",     2048,   128, &kTiny22,    Cb::kNone, 0,      "Lock 2 is set (0)\n"},
    {"atmega128",  "ATMEGA128", 131072,  4096, &k128,       Cb::kIndented, 4,  "LB2 is set   (0)\n"},
    {"atmega8515", "ATMEGA8515",  8192,   512, &k8515,      Cb::kPlain, 1,     "Lock 2 is set (0)\n"},
    {"atmega8535", "ATMEGA8535",  8192,   512, &k8515,      Cb::kPlain, 4,     "Lock 2 is set (0)\n"},
    {"atmega162",  "ATMEGA162",  16384,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega169",  "ATMEGA169",  16384,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega323",  "ATMEGA323",  32768,  1024, &k32,        Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega32",   "ATMEGA32",   32768,  1024, &k32,        Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega64",   "ATMEGA64",   65536,  2048, &k128,       Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atmega16",   "ATMEGA16",   16384,   512, &k16,        Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"ATmega8",    "ATMEGA8",     8192,   512, &k16,        Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atiny26",    "ATINY26",     2048,   128, &k16,        Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atiny2313",  "ATINY2313",   2048,   128, &kTiny2313,  Cb::kTwoOnOneLine, 2, "Lock 2 is set   (0)\n"},
    {"atmega48",   "ATMEGA48",    4096,   256, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega88",   "ATMEGA88",    8192,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega168",  "ATMEGA168",  16384,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"at90can128", "AT90CAN128",131072,  4096, &k128,       Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atmega165",  "ATMEGA165",  16384,   512, &k128,       Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atmega329",  "ATMEGA329",  32768,  1024, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega3290", "ATMEGA3290", 32768,  1024, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega649",  "ATMEGA649",  65536,  2048, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega6490", "ATMEGA6490", 65536,  2048, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega325",  "ATMEGA325",  32768,  1024, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega3250", "ATMEGA3250", 32768,  1024, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega645",  "ATMEGA645",  65536,  2048, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega6450", "ATMEGA6450", 65536,  2048, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"at90pwm2",   "AT90PWM2",    8192,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"at90pwm3",   "AT90PWM3",    8192,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atiny25",    "ATINY25",     2048,   128, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny45",    "ATINY45",     4096,   256, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny85",    "ATINY85",     8192,   512, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny13",    "ATINY13",     1024,    64, &k32,        Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atmega1281", "ATMEGA1281",131072,  4096, &k128,       Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atmega2561", "ATMEGA2561",262144,  4096, &k128,       Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atmega1280", "ATMEGA1280",131072,  4096, &k128,       Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atmega2560", "ATMEGA2560",262144,  4096, &k128,       Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"atmega640",  "ATMEGA640",  65536,  4096, &k128,       Cb::kIndented, 1,  "LB2 is set   (0)\n"},
    {"ATmega328P", "ATMEGA328P", 32768,  1024, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega328",  "ATMEGA328",  32768,  1024, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega168p", "ATMEGA168P", 16384,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega88p",  "ATMEGA88P",   8192,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega48p",  "ATMEGA48P",   4096,   256, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega164p", "ATMEGA164P", 16384,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega324p", "ATMEGA324P", 32768,  1024, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega644",  "ATMEGA644",  65536,  2048, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega644p", "ATMEGA644P", 65536,  2048, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega1284", "ATMEGA1284",131072,  4096, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega1284p", "ATMEGA1284P",131072,  4096, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega32U4", "ATMEGA32U4", 32768,  1024, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega16u2", "ATMEGA16U2", 16384,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atmega8u2",  "ATMEGA8U2",   8192,   512, &k162,       Cb::kPlain, 1,     "Lock 2 is set   (0)\n"},
    {"atiny24",    "ATINY24",     2048,   128, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny44",    "ATINY44",     4096,   256, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"ATiny84",    "ATINY84",     8192,   512, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny261",   "ATINY261",    2048,   128, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny461",   "ATINY461",    4096,   256, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny861",   "ATINY861",    8192,   512, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny2313a", "ATINY2313A",  2048,   128, &kTiny2313,  Cb::kTwoOnOneLine, 2, "Lock 2 is set   (0)\n"},
    {"atiny4313",  "ATINY4313",   4096,   256, &kTiny2313,  Cb::kTwoOnOneLine, 2, "Lock 2 is set   (0)\n"},
    {"atiny48",    "ATINY48",     4096,    64, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
    {"atiny88",    "ATINY88",     8192,    64, &k162,       Cb::kPlain, 1,     "LB2       is set   (0)\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(AllAvr, AvrLife, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<AvrDevice>& i) {
                             return std::string(i.param.name);
                         });

// The same life clock-timed on a fast port, the chip's clock enforced: a
// factory chip at 1 MHz, then a fresh one at 16 MHz. One device of each
// family and way of waiting (RDY/BSY, data polling, the datasheet's times).
class AvrLifeClocked : public AvrLife {};

TEST_P(AvrLifeClocked, At1MHzAnd16MHz) {
    for (const char* mhz : {"1", "16"}) {
        SCOPED_TRACE(std::string("/clock=") + mhz + "m");
        state_ = std::string("chip-") + mhz + ".state";
        timing_ = std::string("/clock=") + mhz + "m";
        bench_ = std::string(",tick=0.1us,fck=") + mhz + "MHz";
        lifecycle();
    }
}

std::vector<AvrDevice> clockedDevices() {
    std::vector<AvrDevice> picked;
    for (const AvrDevice& d : kDevices) {
        for (const char* name : {"ATMEGA8", "ATMEGA328P", "ATMEGA2560", "ATMEGA103", "ATMEGA163",
                                 "ATMEGA128", "ATINY85", "ATINY12", "ATINY2313", "AT90S8515"}) {
            if (std::string(d.name) == name) picked.push_back(d);
        }
    }
    return picked;
}

INSTANTIATE_TEST_SUITE_P(Families, AvrLifeClocked, ::testing::ValuesIn(clockedDevices()),
                         [](const ::testing::TestParamInfo<AvrDevice>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
} // namespace kestro
