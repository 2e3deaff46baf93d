// The simulated AVR chips at their pins, driven with the datasheet's serial
// programming instructions by a bit-banging test client.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "sim/SimBackend.h"
#include "tests/support/SimBench.h"

namespace kestro::test {
namespace {

using Frame = std::array<std::uint8_t, 4>;

// AVR serial programming instructions (datasheet encodings).
std::uint8_t readFlash(SimWire& w, std::uint32_t byteAddress) {
    const std::uint32_t word = byteAddress >> 1;
    return w.frame((byteAddress & 1) ? 0x28 : 0x20, static_cast<std::uint8_t>(word >> 8),
                   static_cast<std::uint8_t>(word), 0)[3];
}
void loadPageByte(SimWire& w, std::uint32_t byteInPage, std::uint8_t v) {
    w.frame((byteInPage & 1) ? 0x48 : 0x40, 0, static_cast<std::uint8_t>(byteInPage >> 1), v);
}
void writePage(SimWire& w, std::uint32_t byteAddress) {
    const std::uint32_t word = byteAddress >> 1;
    w.frame(0x4C, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), 0);
}
void loadExtended(SimWire& w, std::uint8_t bank) {
    w.frame(0x4D, 0, bank, 0);
}
std::uint8_t readEeprom(SimWire& w, std::uint16_t a) {
    return w.frame(0xA0, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a), 0)[3];
}
void writeEeprom(SimWire& w, std::uint16_t a, std::uint8_t v) {
    w.frame(0xC0, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a), v);
}
void chipErase(SimWire& w) {
    w.frame(0xAC, 0x80, 0, 0);
}
std::uint8_t pollBusy(SimWire& w) {
    return w.frame(0xF0, 0, 0, 0)[3] & 1;
}

// Fills one page of `page` bytes at `base` with pattern(i) and writes it.
template <class Pattern>
void programPage(SimBench& b, std::uint32_t base, std::uint32_t page, Pattern pattern) {
    for (std::uint32_t i = 0; i < page; ++i) loadPageByte(b.wire(), i, pattern(base + i));
    writePage(b.wire(), base);
    b.wait(10000);
}

class SimMega8 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bench.opened()) << bench.error();
        bench.wire().enterProgramming();
        ASSERT_EQ(bench.wire().avrEnable(), 1);
    }
    SimBench bench{"ATMEGA8"};
};

TEST(SimAvr, SilentUntilEnabledThenEchoesAndAnswersSignature) {
    SimBench b("ATMEGA8");
    ASSERT_TRUE(b.opened()) << b.error();
    b.wire().enterProgramming();
    // Not enabled yet: a read instruction gets no answer, MISO stays high.
    EXPECT_EQ(b.wire().frame(0x30, 0, 0, 0), (Frame{0xFF, 0xFF, 0xFF, 0xFF}));
    // Programming Enable: 0x53 comes back in the third byte.
    EXPECT_EQ(b.wire().frame(0xAC, 0x53, 0, 0), (Frame{0xFF, 0xFF, 0x53, 0xFF}));
    // Enabled: every byte is echoed one byte later, data in the fourth byte.
    EXPECT_EQ(b.wire().frame(0x30, 0, 0, 0), (Frame{0x00, 0x30, 0x00, 0x1E}));
    EXPECT_EQ(b.wire().frame(0x30, 0, 1, 0)[3], 0x93);
    EXPECT_EQ(b.wire().frame(0x30, 0, 2, 0)[3], 0x07);
    // Calibration bytes and factory fuses (low 0xE1, high 0xD9).
    EXPECT_EQ(b.wire().frame(0x50, 0x00, 0, 0)[3], 0xE1);
    EXPECT_EQ(b.wire().frame(0x58, 0x08, 0, 0)[3], 0xD9);
    EXPECT_EQ(b.wire().frame(0x58, 0x00, 0, 0)[3], 0xFF); // lock bits unprogrammed
}

// The framing counts 32 bits from the moment RESET went low. A chip that
// counted stray clocks is out of step until SCK pulses shift it back: with
// the frame 5 bits ahead, attempt 28 is the first whose bits line up.
TEST(SimAvr, StrayClocksNeedSckPulsesToResynchronise) {
    SimBench b("ATMEGA8", "outofstep=5");
    ASSERT_TRUE(b.opened()) << b.error();
    b.wire().enterProgramming();
    EXPECT_EQ(b.wire().avrEnable(40), 28);
    EXPECT_EQ(b.wire().frame(0x30, 0, 1, 0)[3], 0x93);
    // A reset pulse restarts the count (the fault skews it again).
    b.wire().resetLine(true);
    b.wire().resetLine(false);
    EXPECT_EQ(b.wire().avrEnable(1), 0);
}

// The chip samples SCK with its own clock: a phase shorter than its
// datasheet minimum (2 clocks below 12 MHz, 3 from 12 MHz) hides the edge
// that ends it, and the frame goes wrong. The wire's shortest phase is three
// port writes (SCK low at the end of a bit and again at the start of the
// next, MOSI), its high phase three reads and a write.
struct ChipClock {
    const char* settings;
    bool answers;
};

class SimAvrClock : public ::testing::TestWithParam<ChipClock> {};

TEST_P(SimAvrClock, MissesEdgesOfPhasesTooShortForIt) {
    SimBench b("ATMEGA8", GetParam().settings);
    ASSERT_TRUE(b.opened()) << b.error();
    b.holdSckPhases(0);
    b.wire().enterProgramming();
    b.wire().idle(10);
    const bool answered = b.wire().frame(0xAC, 0x53, 0, 0)[2] == 0x53;
    EXPECT_EQ(answered, GetParam().answers);
    EXPECT_EQ(b.sim().stats().shortPhases == 0, GetParam().answers);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Fck, SimAvrClock, ::testing::Values(
    ChipClock{"tick=0.5us", false},              // factory 1 MHz: 2 us a phase
    ChipClock{"tick=1us,fck=1MHz", true},
    ChipClock{"tick=0.5us,fck=2MHz", true},      // 2 clocks: 1 us
    ChipClock{"tick=80ns,fck=12MHz", false},     // 3 clocks from 12 MHz: 250 ns
    ChipClock{"tick=84ns,fck=12MHz", true},
    ChipClock{"tick=80ns,fck=11.0592MHz", true}), // 2 clocks: 181 ns
    [](const ::testing::TestParamInfo<ChipClock>& i) { return std::to_string(i.index); });
// clang-format on

// The chip samples MOSI on the rising SCK edge and moves MISO to its next
// bit after the falling edge; what MOSI does while SCK is high is ignored.
TEST_F(SimMega8, SamplesMosiOnTheRisingEdgeAndShiftsMisoAfterTheFallingEdge) {
    SimWire& w = bench.wire();
    SimBackend& port = bench.backend();
    const std::uint8_t rest = static_cast<std::uint8_t>(w.data() & ~0x06); // SCK D1, MOSI D2 low
    auto lines = [&](bool sck, bool mosi) {
        port.write(0x378, static_cast<std::uint8_t>(rest | (sck ? 0x02 : 0) | (mosi ? 0x04 : 0)));
    };
    auto miso = [&] { return (port.read(0x379) & 0x20) != 0; };

    w.transfer(0x30);
    w.transfer(0x00);
    // Address byte 0x01, each bit set up before the rising edge and turned
    // over while SCK is high.
    for (int i = 7; i >= 0; --i) {
        const bool bit = i == 0;
        lines(false, bit);
        lines(true, bit);
        lines(true, !bit);
        lines(false, !bit);
    }
    // The answer, signature byte 1 (0x93), comes out most significant bit
    // first: each bit is there before the rising edge and stays through it.
    const std::uint8_t expected = 0x93;
    for (int i = 7; i >= 0; --i) {
        const bool bit = (expected >> i) & 1;
        lines(false, false);
        EXPECT_EQ(miso(), bit) << "bit " << i << " before the rising edge";
        lines(true, false);
        EXPECT_EQ(miso(), bit) << "bit " << i << " while SCK is high";
    }
    lines(false, false);
}

TEST_F(SimMega8, PageProgrammingOnlyClearsBitsAndReadsBack) {
    SimWire& w = bench.wire();
    auto pattern = [](std::uint32_t a) { return static_cast<std::uint8_t>(a * 7 + 3); };
    programPage(bench, 64, 64, pattern);
    for (std::uint32_t a = 60; a < 132; ++a)
        EXPECT_EQ(readFlash(w, a), (a >= 64 && a < 128) ? pattern(a) : 0xFF) << a;
    // The page buffer starts over after a write; a second write ANDs.
    programPage(bench, 64, 64, [](std::uint32_t) { return std::uint8_t{0xF0}; });
    EXPECT_EQ(readFlash(w, 64), static_cast<std::uint8_t>(pattern(64) & 0xF0));
    EXPECT_EQ(readFlash(w, 127), static_cast<std::uint8_t>(pattern(127) & 0xF0));
}

TEST_F(SimMega8, ChipEraseSetsMemoriesAndLockBitsUnlessEesaveKeepsEeprom) {
    SimWire& w = bench.wire();
    programPage(bench, 0, 64, [](std::uint32_t) { return std::uint8_t{0x00}; });
    writeEeprom(w, 5, 0x42);
    bench.wait(10000);
    w.frame(0xAC, 0xE0, 0, 0xFC); // LB1, LB2
    bench.wait(10000);
    chipErase(w);
    bench.wait(10000);
    EXPECT_EQ(readFlash(w, 3), 0xFF);
    EXPECT_EQ(readEeprom(w, 5), 0xFF);
    EXPECT_EQ(w.frame(0x58, 0, 0, 0)[3], 0xFF);

    // EESAVE (high fuse bit 3) programmed: the EEPROM survives the erase.
    w.frame(0xAC, 0xA8, 0, 0xD1);
    bench.wait(10000);
    writeEeprom(w, 5, 0x42);
    bench.wait(10000);
    chipErase(w);
    bench.wait(10000);
    EXPECT_EQ(readEeprom(w, 5), 0x42);
}

TEST_F(SimMega8, BusyChipLosesInstructionsAndDataPollsItsPage) {
    SimWire& w = bench.wire();
    for (std::uint32_t i = 0; i < 64; ++i) loadPageByte(w, i, 0x11);
    writePage(w, 0);
    // During the 4.5 ms write the page reads 0xFF (data polling) and other
    // instructions are lost: this EEPROM write never happens.
    EXPECT_EQ(readFlash(w, 10), 0xFF);
    writeEeprom(w, 0, 0x22);
    bench.wait(5000);
    EXPECT_EQ(readFlash(w, 10), 0x11);
    EXPECT_EQ(readEeprom(w, 0), 0xFF);
    // The EEPROM write itself keeps the chip busy for 9 ms.
    writeEeprom(w, 0, 0x22);
    EXPECT_EQ(readEeprom(w, 0), 0xFF);
    bench.wait(9000);
    EXPECT_EQ(readEeprom(w, 0), 0x22);
}

TEST_F(SimMega8, FuseWritesKeepSpienAndLockBitsProtect) {
    SimWire& w = bench.wire();
    w.frame(0xAC, 0xA8, 0, 0xFF); // asks to unprogram SPIEN too
    bench.wait(3000);
    EXPECT_EQ(w.frame(0x58, 0x08, 0, 0)[3], 0xDF);

    programPage(bench, 0, 64, [](std::uint32_t) { return std::uint8_t{0x5A}; });
    w.frame(0xAC, 0xE0, 0, 0xFE); // LB1: no further programming
    bench.wait(3000);
    programPage(bench, 64, 64, [](std::uint32_t) { return std::uint8_t{0x00}; });
    EXPECT_EQ(readFlash(w, 64), 0xFF);
    EXPECT_EQ(readFlash(w, 1), 0x5A);
    w.frame(0xAC, 0xE0, 0, 0xFD); // LB2 as well: no verification either
    bench.wait(3000);
    EXPECT_EQ(w.frame(0x58, 0, 0, 0)[3], 0xFC);
    EXPECT_EQ(readFlash(w, 1), 0x00);
    EXPECT_EQ(w.frame(0x30, 0, 1, 0)[3], 0x93); // the signature stays readable
}

TEST(SimAvr, PollReadyTracksTheWriteTime) {
    SimBench b("ATMEGA168");
    ASSERT_TRUE(b.opened()) << b.error();
    b.wire().enterProgramming();
    ASSERT_EQ(b.wire().avrEnable(), 1);
    EXPECT_EQ(pollBusy(b.wire()), 0);
    writeEeprom(b.wire(), 1, 0x33); // 3.6 ms
    EXPECT_EQ(pollBusy(b.wire()), 1);
    b.wait(3000);
    EXPECT_EQ(pollBusy(b.wire()), 1);
    b.wait(700);
    EXPECT_EQ(pollBusy(b.wire()), 0);
    EXPECT_EQ(readEeprom(b.wire(), 1), 0x33);
}

TEST(SimAvr, ExtendedAddressSelectsTheUpper128K) {
    SimBench b("ATMEGA2560");
    ASSERT_TRUE(b.opened()) << b.error();
    SimWire& w = b.wire();
    w.enterProgramming();
    ASSERT_EQ(w.avrEnable(), 1);
    auto low = [](std::uint32_t a) { return static_cast<std::uint8_t>(a * 3 + 1); };
    auto high = [](std::uint32_t a) { return static_cast<std::uint8_t>(~a); };
    loadExtended(w, 0);
    programPage(b, 0x1FF00, 256, low); // last page of bank 0
    loadExtended(w, 1);
    programPage(b, 0x20000, 256, high); // first page of bank 1 (word 0x10000)
    EXPECT_EQ(readFlash(w, 0x20000 + 5), high(0x20005));
    EXPECT_EQ(readFlash(w, 0x3FFFF), 0xFF);
    loadExtended(w, 0);
    EXPECT_EQ(readFlash(w, 0x1FFFF), low(0x1FFFF));
    EXPECT_EQ(readFlash(w, 5), 0xFF); // bank 0 word 2 was never written
    EXPECT_EQ(b.sim().state().flash[0x20005], high(0x20005));
}

TEST(SimAvr, ClassicByteWritesDataPoll) {
    SimBench b("AT90S8515");
    ASSERT_TRUE(b.opened()) << b.error();
    SimWire& w = b.wire();
    w.enterProgramming();
    ASSERT_EQ(w.avrEnable(), 1);
    w.frame(0x48, 0x00, 0x10, 0x3C); // high byte of word 0x10
    EXPECT_EQ(readFlash(w, 0x21), 0x7F);
    w.frame(0x40, 0x00, 0x11, 0x99); // lost: the chip is still writing
    b.wait(4000);
    EXPECT_EQ(readFlash(w, 0x21), 0x3C);
    EXPECT_EQ(readFlash(w, 0x22), 0xFF);

    // EEPROM: 0x80 while the byte is erased, then 0x7F while it is written.
    writeEeprom(w, 7, 0x12);
    EXPECT_EQ(readEeprom(w, 7), 0x80);
    b.wait(2100);
    EXPECT_EQ(readEeprom(w, 7), 0x7F);
    b.wait(2000);
    EXPECT_EQ(readEeprom(w, 7), 0x12);
    // Classic lock write: byte 2 carries the bits; LB1 and LB2 stop writes.
    w.frame(0xAC, 0xF9, 0, 0);
    b.wait(4000);
    writeEeprom(w, 7, 0x00);
    b.wait(4000);
    EXPECT_EQ(readEeprom(w, 7), 0x00); // protected read
    chipErase(w);
    b.wait(20000);
    EXPECT_EQ(readEeprom(w, 7), 0xFF);
}

} // namespace
} // namespace kestro::test
