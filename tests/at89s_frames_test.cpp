// AT89S drivers on the recording port: the instruction bytes and the delays
// between them, compared with the chips' serial programming frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/at89s/At89s.h"
#include "devices/at89s/At89s2051.h"
#include "devices/at89s/At89s8253.h"
#include "engine/ArgMatch.h"
#include "port/Host.h"
#include "port/PortIo.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/RunKestro.h"
#include "tests/support/WireRecorder.h"

namespace kestro {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ScriptedKeys final : public KeySource {
public:
    std::deque<int> codes;
    bool keyWaiting() override { return !codes.empty(); }
    int readKey() override {
        if (codes.empty()) return 'N'; // nobody there: refuse
        const int c = codes.front();
        codes.pop_front();
        return c;
    }
};

// Every reading moves a quarter of a second on, so second-long waits pass at once.
class FastClock final : public Clock {
public:
    std::uint64_t now = 1'000'000'000;
    std::uint64_t nowMicros() override { return now += 250'000; }
};

// Data-register writes between the last rising SCK edge of one byte and the
// first of the next: the rest of the bit cell (4 more SCK high, pp 5), the
// next cell's lead and bp (5 each), plus ten per unit of delay.
unsigned gap(unsigned delayUnits) {
    return 19 + 10 * delayUnits;
}

class At89sWire : public ::testing::Test {
protected:
    void SetUp() override {
        rec = new test::WireRecorder;
        previous_ = setPortIo(std::unique_ptr<PortIo>(rec));
        setKeys(&keys);
        setClock(&clock);
        clearRunErrors();
    }
    void TearDown() override {
        setKeys(nullptr);
        setClock(nullptr);
        setPortIo(std::move(previous_));
        clearRunErrors();
    }

    template <class Device>
    Device& make() {
        auto* d = new Device;
        device_.reset(d);
        d->setCable(0);
        d->setResetDelay(1);
        ::testing::internal::CaptureStdout();
        d->openPort(1);
        ::testing::internal::GetCapturedStdout();
        rec->clear();
        return *d;
    }

    // Runs the device's extended options as the front end passes them:
    // program name first, upper-cased.
    int extended(std::vector<std::string> args) {
        args.insert(args.begin(), "kestro");
        std::vector<char*> argv;
        for (auto& a : args) {
            upperCase(a.data());
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        const int r = device_->extendedOperation(static_cast<int>(args.size()), argv.data());
        out = ::testing::internal::GetCapturedStdout();
        return r;
    }

    template <class F>
    void capture(F&& f) {
        ::testing::internal::CaptureStdout();
        f();
        out = ::testing::internal::GetCapturedStdout();
    }

    // The byte clocked in with the fourth byte of each four-byte frame.
    void answerFourth(std::uint8_t value) {
        rec->answer = [value](const Bytes& sent) -> std::uint8_t {
            return sent.size() % 4 == 3 ? value : 0xFF;
        };
    }

    Bytes sent() const { return rec->sentBytes(); }
    unsigned gapBefore(std::size_t i) const { return rec->bytes.at(i).writesBefore; }

    test::WireRecorder* rec = nullptr;
    ScriptedKeys keys;
    FastClock clock;
    std::string out;

private:
    std::unique_ptr<PortIo> previous_;
    std::unique_ptr<SPI_CHIP> device_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- every AT89S device ----------------------------------------------------

// Runs of the RESET line (D4 of the SPI cable) over the data-register writes:
// level and number of writes.
std::vector<std::pair<int, std::size_t>> resetRuns(const std::vector<test::PortAccess>& log) {
    std::vector<std::pair<int, std::size_t>> runs;
    for (const test::PortAccess& a : log) {
        if (!a.write || a.port != 0x378) continue;
        const int level = (a.value >> 4) & 1;
        if (runs.empty() || runs.back().first != level)
            runs.emplace_back(level, 1);
        else
            ++runs.back().second;
    }
    return runs;
}

struct At89Device {
    const char* name;
    std::function<SPI_CHIP*()> make;
};

class At89sReset : public ::testing::TestWithParam<At89Device> {};

// RESET is active high: idle low after open, high while programming, low
// again at the end so the chip runs; power-up repeats each step 4 times.
TEST_P(At89sReset, ActiveHighResetAndShortPowerUp) {
    test::InstalledPort<test::RecordingPort> port;
    FastClock clock;
    setClock(&clock);
    std::unique_ptr<SPI_CHIP> chip(GetParam().make());
    EXPECT_STREQ(chip->deviceName(), GetParam().name);
    chip->setCable(0);
    chip->setResetDelay(1);
    ::testing::internal::CaptureStdout();
    chip->openPort(1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(port->data & 0x10, 0);

    port->clear();
    chip->powerUp();
    // Assert x4 (100 writes each), SCK and MOSI low x5, select x4 with RESET
    // high; release x4 low; assert x4 high, which holds during the wait.
    using Runs = std::vector<std::pair<int, std::size_t>>;
    EXPECT_EQ(resetRuns(port->log), (Runs{{1, 400 + 5 + 5 + 4}, {0, 400}, {1, 400}}));

    port->clear();
    chip->finish();
    EXPECT_EQ(port->data & 0x10, 0);
    setClock(nullptr);
}

template <class D>
At89Device device(const char* name) {
    return {name, [] { return static_cast<SPI_CHIP*>(new D); }};
}

INSTANTIATE_TEST_SUITE_P(
    AllSeven, At89sReset,
    ::testing::Values(device<AT89S8252_>("AT89S8252"), device<AT89S53_>("AT89S53"),
                      device<AT89S51_>("AT89S51"), device<AT89S52_>("AT89S52"),
                      device<AT89S2051_>("AT89S2051"), device<AT89S4051_>("AT89S4051"),
                      device<AT89S8253_>("AT89S8253")),
    [](const ::testing::TestParamInfo<At89Device>& i) { return std::string(i.param.name); });

// ---- AT89S8252 / AT89S53 ---------------------------------------------------

TEST_F(At89sWire, At89s53CarriesAddressBit13InTheFirstByte) {
    auto& chip = make<AT89S53_>();
    struct Case {
        unsigned long address;
        Bytes read;
        Bytes write;
    };
    const Case cases[] = {
        {0x0000, {0x01, 0x00, 0x00}, {0x02, 0x00, 0x5A}},
        {0x2000, {0x05, 0x00, 0x00}, {0x06, 0x00, 0x5A}},
        {0x1F34, {0xF9, 0x34, 0x00}, {0xFA, 0x34, 0x5A}},
        {0x2FFF, {0x7D, 0xFF, 0x00}, {0x7E, 0xFF, 0x5A}},
    };
    for (const auto& c : cases) {
        rec->clear();
        chip.readCodeByte(c.address);
        EXPECT_EQ(sent(), c.read) << std::hex << c.address;
        rec->clear();
        chip.writeCodeByte(c.address, 0x5A);
        EXPECT_EQ(sent(), c.write) << std::hex << c.address;
        EXPECT_EQ(gapBefore(1), gap(0)); // no delays between the bytes
    }
}

TEST_F(At89sWire, At89s8252LockCodeFiveProgramsLb1AndLb3WithoutAsking) {
    auto& chip = make<AT89S8252_>();
    capture([&] { chip.writeLock(0x05); });
    EXPECT_EQ(sent(), (Bytes{0xAC, 0x47, 0x00}));
    EXPECT_EQ(gapBefore(1), gap(8));
    EXPECT_FALSE(has(out, "shure"));
}

TEST_F(At89sWire, At89s8252ConnectsOnTheEchoAndGivesUpAfterFiftyTries) {
    auto& chip = make<AT89S8252_>();
    // Echo 0x53 in the third byte of the second try.
    rec->answer = [](const Bytes& sent) -> std::uint8_t { return sent.size() == 5 ? 0x53 : 0x00; };
    int r = -1;
    capture([&] { r = chip.connect(); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "  Connect series=2\n");
    EXPECT_EQ(sent(), (Bytes{0xAC, 0x53, 0x00, 0xAC, 0x53, 0x00}));
    EXPECT_EQ(gapBefore(1), gap(28));

    rec->clear();
    rec->answer = nullptr; // MISO idles high: never 0x53
    capture([&] { r = chip.connect(); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out, "  Connect series=50\n");
    EXPECT_EQ(sent().size(), 150u);
}

// ---- AT89S51 / AT89S52 -----------------------------------------------------

TEST_F(At89sWire, At89s51ProgramsLockModesUpToTheChosenOne) {
    struct Case {
        unsigned char code;
        const char* shown;
        Bytes frames;
    };
    const Case cases[] = {
        {0x00,
         "Lock 1 is reset (0)\nLock 2 is reset (0)\nLock 3 is reset (0)\n",
         {0xAC, 0xE0, 0, 0}},
        {0x02,
         "Lock 1 is set   (1)\nLock 2 is set   (1)\nLock 3 is reset (0)\n",
         {0xAC, 0xE0, 0, 0, 0xAC, 0xE1, 0, 0, 0xAC, 0xE2, 0, 0}},
        {0x07,
         "Lock 1 is set   (1)\nLock 2 is set   (1)\nLock 3 is set   (1)\n",
         {0xAC, 0xE0, 0, 0, 0xAC, 0xE1, 0, 0, 0xAC, 0xE2, 0, 0, 0xAC, 0xE3, 0, 0}},
    };
    for (const auto& c : cases) {
        auto& chip = make<AT89S51_>();
        keys.codes = {'y'};
        capture([&] { chip.writeLock(c.code); });
        EXPECT_EQ(out, std::string(c.shown) + " Are you shure ? (Y/N) O.K. - write begin");
        // The lock bits are read back after the last mode.
        Bytes expected = c.frames;
        expected.insert(expected.end(), {0x24, 0, 0, 0});
        EXPECT_EQ(sent(), expected);
        for (std::size_t i = 4; i < c.frames.size(); i += 4) EXPECT_EQ(gapBefore(i), gap(400));
    }
    auto& chip = make<AT89S52_>();
    keys.codes = {'n'};
    capture([&] { chip.writeLock(0x03); });
    EXPECT_TRUE(has(out, " Are you shure ? (Y/N) No write Locks !"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(At89sWire, At89s51ReadsThreeSignatureBytesAndConnectsOn0x69) {
    auto& chip = make<AT89S51_>();
    unsigned char b = 0;
    for (int i = 0; i < 3; ++i) {
        rec->clear();
        ASSERT_EQ(chip.readSignatureByte(i, b), 0);
        EXPECT_EQ(sent(), (Bytes{0x28, static_cast<std::uint8_t>(i), 0x00, 0x00}));
    }
    rec->clear();
    EXPECT_LT(chip.readSignatureByte(3, b), 0);
    EXPECT_TRUE(sent().empty());

    answerFourth(0x69);
    int r = -1;
    capture([&] { r = chip.connect(); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, ""); // no message from this handshake
    EXPECT_EQ(sent(), (Bytes{0xAC, 0x53, 0x00, 0x00}));
    EXPECT_EQ(gapBefore(3), gap(28));
    rec->clear();
    answerFourth(0x00);
    EXPECT_EQ(chip.connect(), 1);
    EXPECT_EQ(sent().size(), 40u);
}

TEST_F(At89sWire, At89s52ReadLockOptionWinsOverTheModeAndDecodesBits2To4) {
    make<AT89S52_>();
    answerFourth(0x14); // LB1 and LB3 programmed
    EXPECT_NE(extended({"x.bin", "/cr", "/rlock"}), 0);
    EXPECT_EQ(sent(), (Bytes{0x24, 0x00, 0x00, 0x00}));
    EXPECT_EQ(out, "\n -- Extend operation AT89S52 --\n -- Read lock bits --\n"
                   "Lock 1 is set   \nLock 2 is reset \nLock 3 is set   \n");
    rec->clear();
    EXPECT_EQ(extended({"x.bin", "/cr"}), 0);
    EXPECT_TRUE(sent().empty());
}

// ---- AT89S2051 family ------------------------------------------------------

TEST_F(At89sWire, At89s2051LockAndFuseWritesShowTheBitsAndAsk) {
    auto& chip = make<AT89S2051_>();
    keys.codes = {'Y'};
    capture([&] { chip.writeLock(0x01); });
    EXPECT_EQ(out, "Lock 1 is set   \nLock 2 is reset \n Are you shure ? (Y/N) O.K. - write begin");
    EXPECT_EQ(sent(), (Bytes{0xAC, 0xE2, 0x00, 0x00, 0x24, 0, 0, 0})); // then read back

    rec->clear();
    keys.codes = {'Y'};
    EXPECT_NE(extended({"x.bin", "/wfuse=01"}), 0);
    EXPECT_EQ(out, "\n -- Extend operation AT89S2051 --\n -- Write fuse bits --\n"
                   "\nThe ISP Enable Fuse must be enebled before entering ISP mode.\n"
                   "When disableng the ISP fuse during ISP mode,\n"
                   "the current fuse state will remain active until RST is brought low.\n"
                   "ISP ENABLE    is set  (Enable)\n"
                   "X2 CLOCK      is reset(Disable)\n"
                   "USER ROW PR.  is reset(Disable)\n"
                   "XTAL OSC ByP. is reset(Disable)\n"
                   " Are you shure ? (Y/N) O.K. - write begin");
    EXPECT_EQ(sent(), (Bytes{0xAC, 0x1E, 0x00, 0x00, 0x21, 0, 0, 0}));

    rec->clear();
    keys.codes = {0x011B}; // Escape refuses like any key but Y
    EXPECT_NE(extended({"x.bin", "/wfuse=0F"}), 0);
    EXPECT_TRUE(has(out, " No write fuse codes !"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(At89sWire, At89s8253LockTakesThreeBitsAndFusesShowTheClockSource) {
    auto& chip = make<AT89S8253_>();
    keys.codes = {'Y'};
    capture([&] { chip.writeLock(0x05); });
    EXPECT_EQ(out, "Lock 1 is set   \nLock 2 is reset \nLock 3 is set   \n"
                   " Are you shure ? (Y/N) O.K. - write begin");
    EXPECT_EQ(sent(), (Bytes{0xAC, 0xE2, 0x00, 0x00, 0x24, 0, 0, 0}));

    rec->clear();
    answerFourth(0x06); // ISP and external clock programmed
    EXPECT_NE(extended({"x.bin", "/rfuse"}), 0);
    EXPECT_EQ(sent(), (Bytes{0x21, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(has(out, " -- Read fuse bits --\n"
                         "ISP ENABLE     is set  (Enable)\n"
                         "X2 CLOCK       is reset(Disable)\n"
                         "USER ROW PR.   is reset(Disable)\n"
                         "................................\nExternal Clock Enable\n"));
}

TEST_F(At89sWire, UserSignatureAddressIsCheckedAgainstTheRowSize) {
    struct Case {
        bool paged; // AT89S8253 (64-byte row) or AT89S2051 (32)
        const char* address;
        Bytes frame;        // empty: refused
        const char* answer; // the line printed
    };
    const Case cases[] = {
        {false, "/addr=1F", {0x22, 0x00, 0x1F, 0x00}, "  Signature byte =001f:5c\n"},
        {false, "/addr=20", {}, "  ADDR ERROR: It must be <= 1f\n"},
        {true, "/addr=20", {0x22, 0x00, 0x20, 0x00}, "  Signature byte =0020:5c\n"},
        {true, "/addr=40", {}, "  ADDR ERROR: It must be <= 3f\n"},
        {true, "/addr=FFFFFFFF", {}, "  ADDR ERROR: It must be <= 3f\n"},
    };
    for (const auto& c : cases) {
        if (c.paged)
            make<AT89S8253_>();
        else
            make<AT89S2051_>();
        answerFourth(0x5C);
        clearRunErrors();
        EXPECT_NE(extended({"x.bin", "/rusb", c.address}), 0);
        EXPECT_EQ(sent(), c.frame) << c.address;
        EXPECT_TRUE(has(out, c.answer)) << out;
        if (c.frame.empty())
            EXPECT_TRUE(runHadErrors());
        else
            EXPECT_TRUE(has(out, "  READ USER SIGNATURE BYTE COMPLEATE\n"));
    }
}

TEST_F(At89sWire, TheLastOptionInTableOrderWinsAndAddrOnlySetsTheAddress) {
    make<AT89S2051_>();
    answerFourth(0x00);
    EXPECT_NE(extended({"x.bin", "/rusb", "/rfuse"}), 0);
    EXPECT_EQ(sent(), (Bytes{0x22, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(has(out, " -- Read User Signature byte --\n"));
    rec->clear();
    EXPECT_EQ(extended({"x.bin", "/addr=05"}), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(At89sWire, UserSignatureByteWriteIsVerified) {
    make<AT89S2051_>();
    std::uint8_t stored = 0xFF;
    // Remembers the written byte; answers it on the read-back.
    rec->answer = [&stored](const Bytes& sent) -> std::uint8_t {
        if (sent.size() >= 4 && sent.size() % 4 == 0 && sent[sent.size() - 4] == 0x42)
            stored = sent.back();
        return (sent.size() % 4 == 3 && sent[sent.size() - 3] == 0x22) ? stored : 0xFF;
    };
    EXPECT_NE(extended({"x.bin", "/wusb=A5", "/addr=10"}), 0);
    EXPECT_EQ(sent(), (Bytes{0x42, 0x00, 0x10, 0xA5, 0x22, 0x00, 0x10, 0x00}));
    EXPECT_EQ(gapBefore(4), gap(120 + 120));
    EXPECT_TRUE(has(out, "  ADDR=10 Signature byte=a5\n  WRITE USER SIGNATURE BYTE COMPLEATE\n"
                         "  VERIFY USER SIGNATURE BYTE - OK\n"));
    EXPECT_FALSE(runHadErrors());

    rec->clear();
    rec->answer = nullptr; // reads back 0xFF
    EXPECT_NE(extended({"x.bin", "/wusb=A5", "/addr=10"}), 0);
    EXPECT_TRUE(
        has(out, "  VERIFY USER SIGNATURE BYTE - ERROR\n  ADDR=10 Signature WR=a5 RD=ff\n"));
    EXPECT_TRUE(runHadErrors());
}

TEST_F(At89sWire, UserSignaturePageFromShortAndLongFiles) {
    test::TempDir dir;
    const std::string shortFile = dir.file("short.bin");
    const std::string longFile = dir.file("long.bin");
    const std::string shortData = test::randomBytes(10, 1);
    const std::string longData = test::randomBytes(40, 2);
    test::writeFile(shortFile, shortData);
    test::writeFile(longFile, longData);

    auto& chip = make<AT89S2051_>();
    chip.setJob(shortFile.c_str(), 0, 0, 0);
    EXPECT_NE(extended({"x.bin", "/wusp"}), 0);
    EXPECT_TRUE(has(out, "WARNING !! SIZE FILE " + shortFile + " < SIZE USER PAGE\n"));
    Bytes expected;
    for (int a = 0; a < 10; ++a)
        expected.insert(expected.end(), {0x42, 0x00, static_cast<std::uint8_t>(a),
                                         static_cast<std::uint8_t>(shortData[a])});
    expected.insert(expected.end(), {0x32, 0x00, 0x00});
    expected.insert(expected.end(), 32, 0x00);
    EXPECT_EQ(sent(), expected);
    // Nothing answered: the bytes read back as 0xFF.
    const auto wrong =
        std::count_if(shortData.begin(), shortData.end(), [](char ch) { return ch != '\xFF'; });
    EXPECT_TRUE(
        has(out, "  VERIFY USER SIGNATURE PAGE COMPLEATE ERRORS=" + std::to_string(wrong) + "\n"));
    EXPECT_TRUE(runHadErrors());

    rec->clear();
    chip.setJob(longFile.c_str(), 0, 0, 0);
    EXPECT_NE(extended({"x.bin", "/wusp07"}), 0); // trailing hex digits are ignored
    EXPECT_TRUE(has(out, "WARNING !! SIZE FILE " + longFile + " > SIZE USER PAGE\n"));
    expected = {0x52, 0x00, 0x00};
    expected.insert(expected.end(), longData.begin(), longData.begin() + 32);
    const Bytes all = sent();
    ASSERT_GE(all.size(), 35u);
    const Bytes page(all.begin(), all.begin() + 35);
    EXPECT_EQ(page, expected);
    for (std::size_t i = 4; i < 35; ++i) EXPECT_EQ(gapBefore(i), gap(120));

    rec->clear();
    chip.setJob(dir.file("missing.bin").c_str(), 0, 0, 0);
    EXPECT_NE(extended({"x.bin", "/wusp"}), 0);
    EXPECT_TRUE(has(out, "FILE " + dir.file("missing.bin") + " OPEN ERROR\n"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(At89sWire, UserSignaturePageIsReadDumpedAndSaved) {
    test::TempDir dir;
    const std::string file = dir.file("row.bin");
    auto& chip = make<AT89S2051_>();
    chip.setJob(file.c_str(), 0, 0, 0);
    rec->answer = [](const Bytes& sent) -> std::uint8_t {
        return sent.size() >= 3 ? static_cast<std::uint8_t>(sent.size() - 3) : 0xFF;
    };
    EXPECT_NE(extended({"x.bin", "/rusp"}), 0);
    Bytes expected{0x32, 0x00, 0x00};
    expected.insert(expected.end(), 32, 0x00);
    EXPECT_EQ(sent(), expected);
    EXPECT_TRUE(has(out, "0000: 00 01 02 03 04 05 06 07\n0008: 08 09"));
    EXPECT_TRUE(has(out, "0018: 18 19 1a 1b 1c 1d 1e 1f\n\n  size file " + file + " = 32\n" +
                             "  READ   USER SIGNATURE PAGE COMPLEATE\n"));
    std::string row;
    for (int i = 0; i < 32; ++i) row.push_back(static_cast<char>(i));
    EXPECT_EQ(test::readFile(file), row);
}

// ---- AT89S8253 -------------------------------------------------------------

TEST_F(At89sWire, At89s8253EchoHandshakeAndSixtyFourSignatureBytes) {
    auto& chip = make<AT89S8253_>();
    // The chip shifts each byte back out one byte later; a signature read
    // puts out 1E 73 01 (at 30H..32H) in its fourth byte.
    rec->answer = [](const Bytes& sent) -> std::uint8_t {
        if (sent.size() % 4 == 3 && sent[sent.size() - 3] == 0x28) {
            const unsigned at = sent.back();
            return at == 0x30 ? 0x1E : at == 0x31 ? 0x73 : at == 0x32 ? 0x01 : 0xFF;
        }
        return sent.empty() || sent.size() % 4 == 0 ? 0x00 : sent.back();
    };
    int r = -1;
    capture([&] { r = chip.connect(); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "  Connect series=1\n");
    // The handshake, then the signature that proves the framing in step.
    EXPECT_EQ(sent(), (Bytes{0xAC, 0x53, 0x00, 0x00, 0x28, 0x00, 0x30, 0x00, 0x28, 0x00, 0x31, 0x00,
                             0x28, 0x00, 0x32, 0x00}));
    EXPECT_EQ(gapBefore(1), gap(28));
    EXPECT_EQ(gapBefore(3), gap(28));

    unsigned char b = 0;
    rec->clear();
    ASSERT_EQ(chip.readSignatureByte(63, b), 0);
    EXPECT_EQ(sent(), (Bytes{0x28, 0x00, 63, 0x00}));
    EXPECT_LT(chip.readSignatureByte(64, b), 0);
}

// The AT89S8253 writes its user row cells as slowly as a code page: the page
// wait follows every user row write before the next frame.
TEST_F(At89sWire, At89s8253UserRowWritesWaitOutTheWriteCycle) {
    test::TempDir dir;
    auto& chip = make<AT89S8253_>();
    EXPECT_NE(extended({"x.bin", "/wusb=3C", "/addr=21"}), 0);
    EXPECT_EQ(sent(), (Bytes{0x42, 0x00, 0x21, 0x3C, 0x22, 0x00, 0x21, 0x00}));
    EXPECT_EQ(gapBefore(4), gap(120 + 1000 + 120));

    const std::string file = dir.file("row.bin");
    test::writeFile(file, test::randomBytes(64, 4));
    chip.setJob(file.c_str(), 0, 0, 0);
    rec->clear();
    EXPECT_NE(extended({"x.bin", "/wusp"}), 0);
    ASSERT_EQ(rec->bytes.size(), 2u * 67);
    EXPECT_EQ(rec->bytes[67].out, 0x32); // the verify's read frame
    EXPECT_EQ(gapBefore(67), gap(120 + 1000));

    const std::string shortFile = dir.file("short.bin");
    test::writeFile(shortFile, test::randomBytes(3, 5));
    chip.setJob(shortFile.c_str(), 0, 0, 0);
    rec->clear();
    EXPECT_NE(extended({"x.bin", "/wusp"}), 0);
    for (std::size_t i : {4u, 8u, 12u}) EXPECT_EQ(gapBefore(i), gap(120 + 1000)) << i;
}

// A page frame: instruction, page base high and low, then the page's bytes.
Bytes codePage(std::uint8_t op, unsigned base, const Bytes& data) {
    Bytes b;
    b.reserve(3 + data.size());
    b.push_back(op);
    b.push_back(static_cast<std::uint8_t>(base >> 8));
    b.push_back(static_cast<std::uint8_t>(base & 0xFF));
    for (std::uint8_t d : data) b.push_back(d);
    return b;
}

Bytes slice(const std::string& s, std::size_t from, std::size_t n) {
    return Bytes(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(from + n));
}

TEST_F(At89sWire, At89s8253CodeWriteFillsTheLastPageWithFF) {
    test::TempDir dir;
    struct Case {
        std::size_t fileBytes;
        unsigned long start;
        std::vector<unsigned> pages; // page bases written, in order
    };
    const Case cases[] = {
        {100, 0x0000, {0x0000, 0x0040}}, // 64 + 36 and 28 of 0xFF
        {128, 0x0000, {0x0000, 0x0040}}, // two full pages, no third write
        {20, 0x0030, {0x0000, 0x0040}},  // starts inside a page
    };
    for (const auto& c : cases) {
        const std::string file = dir.file("code.bin");
        const std::string data = test::randomBytes(c.fileBytes, 7);
        test::writeFile(file, data);
        auto& chip = make<AT89S8253_>();
        chip.setJob(file.c_str(), c.start, 0, 1);
        capture([&] { chip.writeCodePaged(0); });

        // The memory as the write frames leave it: 0xFF where no file byte goes.
        std::string image(0x80, '\xFF');
        image.replace(c.start, data.size(), data);
        Bytes expected;
        for (unsigned base : c.pages) {
            const Bytes page = codePage(0x50, base, slice(image, base, 64));
            expected.insert(expected.end(), page.begin(), page.end());
        }
        // Verify: the read frames of the same pages.
        for (unsigned base : c.pages) {
            const Bytes page = codePage(0x30, base, Bytes(64, 0x00));
            expected.insert(expected.end(), page.begin(), page.end());
        }
        EXPECT_EQ(sent(), expected) << c.fileBytes << " bytes at " << c.start;
        EXPECT_TRUE(has(out, "  WROTE PAGE =000\r  WROTE PAGE =001\r\n  VERIFY CHIP\n"));
        EXPECT_EQ(gapBefore(1), gap(18));
        EXPECT_EQ(gapBefore(3), gap(18));
        EXPECT_EQ(gapBefore(67), gap(1000 + 18)); // page write wait, then the next header
    }
}

TEST_F(At89sWire, At89s8253CodeReadGoesPageByPage) {
    test::TempDir dir;
    const std::string file = dir.file("read.bin");
    auto& chip = make<AT89S8253_>();
    rec->answer = [](const Bytes& sent) -> std::uint8_t {
        return static_cast<std::uint8_t>(sent.size() * 7);
    };
    chip.setJob(file.c_str(), 0, 0, 0);
    capture([&] { chip.readCodePaged(); });
    std::size_t headers = 0;
    for (std::size_t i = 0; i < rec->bytes.size(); i += 67) {
        EXPECT_EQ(rec->bytes[i].out, 0x30);
        ++headers;
    }
    EXPECT_EQ(headers, 192u);
    EXPECT_EQ(rec->bytes.size(), 192u * 67);
    const std::string image = test::readFile(file);
    ASSERT_EQ(image.size(), 12288u);
    EXPECT_EQ(static_cast<std::uint8_t>(image[0]), static_cast<std::uint8_t>(3 * 7));
    EXPECT_EQ(static_cast<std::uint8_t>(image[64]), static_cast<std::uint8_t>(70 * 7));
    EXPECT_TRUE(has(out, "  READ PAGE =0bf\r\n  size file " + file + " = 12288\n"));

    // From inside a page: the first page read serves the bytes at their offset.
    rec->clear();
    chip.setJob(file.c_str(), 0x3E, 4, 0);
    capture([&] { chip.readCodePaged(); });
    EXPECT_EQ(rec->bytes.size(), 2u * 67);
    EXPECT_EQ(rec->bytes[67].out, 0x30);
    EXPECT_EQ(rec->bytes[68].out, 0x00);
    EXPECT_EQ(rec->bytes[69].out, 0x40);
    const std::string part = test::readFile(file);
    ASSERT_EQ(part.size(), 4u);
    EXPECT_EQ(static_cast<std::uint8_t>(part[0]), static_cast<std::uint8_t>((3 + 62) * 7));
    EXPECT_EQ(static_cast<std::uint8_t>(part[2]), static_cast<std::uint8_t>((67 + 3) * 7));
}

TEST_F(At89sWire, At89s8253EepromPagesAndTheUnsupportedErase) {
    test::TempDir dir;
    const std::string file = dir.file("ee.bin");
    const std::string data = test::randomBytes(40, 3);
    test::writeFile(file, data);
    auto& chip = make<AT89S8253_>();
    chip.setJob(file.c_str(), 0, 0, 3);
    capture([&] { chip.writeEepromPaged(); });
    std::string image(64, '\xFF');
    image.replace(0, data.size(), data);
    Bytes expected = codePage(0xD0, 0x00, slice(image, 0, 32));
    const Bytes second = codePage(0xD0, 0x20, slice(image, 32, 32));
    expected.insert(expected.end(), second.begin(), second.end());
    for (unsigned base : {0x00u, 0x20u}) {
        const Bytes page = codePage(0xB0, base, Bytes(32, 0x00));
        expected.insert(expected.end(), page.begin(), page.end());
    }
    EXPECT_EQ(sent(), expected);
    const auto wrong =
        std::count_if(data.begin(), data.end(), [](char ch) { return ch != '\xFF'; });
    EXPECT_TRUE(has(out, "  WROTE EEPROM PAGE =001\r\n  VERIFY EEPROM\n  ERRORS =" +
                             std::to_string(wrong) + "\n"));
    EXPECT_TRUE(runHadErrors());

    rec->clear();
    capture([&] { chip.eraseEepromPaged(); });
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(
        out.rfind("\n  EEPROM CLEAN FUNCTION NOT SUPPORTED !\n\n  Bad news for AT89S8253 Users:\n",
                  0),
        0u);
    EXPECT_TRUE(has(out, "  page 36 of doc3286.pdf\n" + std::string(70, '-') + "\n"));
}

TEST_F(At89sWire, At89s8253EepromByteFrames) {
    auto& chip = make<AT89S8253_>();
    chip.writeEepromByte(0x7A5, 0x3C);
    chip.readEepromByte(0x7A5);
    EXPECT_EQ(sent(), (Bytes{0x06, 0x07, 0xA5, 0x3C, 0x05, 0x07, 0xA5, 0x00}));
    for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(gapBefore(i), gap(18)) << i;
}

} // namespace
} // namespace kestro
