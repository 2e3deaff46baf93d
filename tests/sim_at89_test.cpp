// The simulated 8051-core chips at their pins: the three instruction forms,
// active-high reset, byte and page writes, lock bits, fuses, user row.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/SimBench.h"

namespace kestro::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A page frame: three header bytes, then `count` data bytes data(i).
template <class Data>
Bytes pageFrame(std::uint8_t op, std::uint8_t hi, std::uint8_t lo, int count, Data data) {
    Bytes f(3 + static_cast<std::size_t>(count));
    f[0] = op;
    f[1] = hi;
    f[2] = lo;
    for (int i = 0; i < count; ++i) f[3 + static_cast<std::size_t>(i)] = data(i);
    return f;
}

class SimAt89 : public ::testing::Test {
protected:
    static void enter(SimBench& b) {
        ASSERT_TRUE(b.opened()) << b.error();
        b.wire().enterProgramming(true);
    }
};

TEST_F(SimAt89, ThreeByteFormWithAddressInFirstByteAndAutoErase) {
    SimBench b("AT89S8252");
    enter(b);
    SimWire& w = b.wire();
    EXPECT_EQ(w.bytes({0xAC, 0x53, 0x00}), (Bytes{0xFF, 0xFF, 0x53}));
    // Code byte 0x1234: A12..A8 in bits 7..3 of the first byte.
    w.bytes({0x92, 0x34, 0xA5});
    EXPECT_EQ(w.bytes({0x91, 0x34, 0x00})[2], 0x25); // data polling: MSB inverted
    b.wait(2500);
    EXPECT_EQ(w.bytes({0x91, 0x34, 0x00})[2], 0xA5);
    w.bytes({0x92, 0x34, 0x5A}); // the write cycle erases the byte first
    b.wait(2500);
    EXPECT_EQ(w.bytes({0x91, 0x34, 0x00})[2], 0x5A);
    // EEPROM byte 0x7FF, then LB1 (bit 7 of the lock byte, 0 = program).
    w.bytes({0x3E, 0xFF, 0x66});
    b.wait(2500);
    EXPECT_EQ(w.bytes({0x3D, 0xFF, 0x00})[2], 0x66);
    w.bytes({0xAC, 0x67, 0x00});
    b.wait(2500);
    w.bytes({0x92, 0x34, 0x00});
    b.wait(2500);
    EXPECT_EQ(w.bytes({0x91, 0x34, 0x00})[2], 0x5A);
}

TEST_F(SimAt89, At89s53CarriesA13InBitTwo) {
    SimBench b("AT89S53");
    enter(b);
    SimWire& w = b.wire();
    ASSERT_EQ(w.bytes({0xAC, 0x53, 0x00})[2], 0x53);
    w.bytes({0x06, 0x00, 0x77}); // 0x2000
    b.wait(2500);
    EXPECT_EQ(w.bytes({0x05, 0x00, 0x00})[2], 0x77);
    EXPECT_EQ(w.bytes({0x01, 0x00, 0x00})[2], 0xFF); // 0x0000
    EXPECT_EQ(b.sim().state().flash[0x2000], 0x77);
}

TEST_F(SimAt89, FourByteFormAnswers69AndProgramsLockModes) {
    SimBench b("AT89S51");
    enter(b);
    SimWire& w = b.wire();
    EXPECT_EQ(w.frame(0xAC, 0x53, 0x00, 0x00)[3], 0x69);
    EXPECT_EQ(w.frame(0x28, 0x00, 0x00, 0x00)[3], 0x1E);
    EXPECT_EQ(w.frame(0x28, 0x01, 0x00, 0x00)[3], 0x51);
    EXPECT_EQ(w.frame(0x28, 0x02, 0x00, 0x00)[3], 0x06);
    w.frame(0x40, 0x0F, 0xFF, 0xF0);
    b.wait(400);
    w.frame(0x40, 0x0F, 0xFF, 0x3F); // no auto-erase: bits only clear
    b.wait(400);
    EXPECT_EQ(w.frame(0x20, 0x0F, 0xFF, 0x00)[3], 0x30);
    w.frame(0xAC, 0xE1, 0, 0); // LB1
    b.wait(400);
    w.frame(0xAC, 0xE2, 0, 0); // LB2: verify disabled
    b.wait(400);
    EXPECT_EQ(w.frame(0x24, 0, 0, 0)[3], 0x0C);
    EXPECT_EQ(w.frame(0x20, 0x0F, 0xFF, 0x00)[3], 0x00);
    w.frame(0xAC, 0x80, 0, 0);
    b.wait(500000);
    EXPECT_EQ(w.frame(0x24, 0, 0, 0)[3], 0x00);
    EXPECT_EQ(w.frame(0x20, 0x0F, 0xFF, 0x00)[3], 0xFF);
}

TEST_F(SimAt89, ResetIsActiveHigh) {
    SimBench b("AT89S52");
    ASSERT_TRUE(b.opened()) << b.error();
    b.wire().enterProgramming(false); // RESET low: the core runs
    EXPECT_EQ(b.wire().frame(0xAC, 0x53, 0x00, 0x00)[3], 0xFF);
    b.wire().resetLine(true);
    EXPECT_EQ(b.wire().frame(0xAC, 0x53, 0x00, 0x00)[3], 0x69);
}

TEST_F(SimAt89, UserRowAndFusesOfThe2051) {
    SimBench b("AT89S2051");
    enter(b);
    SimWire& w = b.wire();
    ASSERT_EQ(w.frame(0xAC, 0x53, 0x00, 0x00)[3], 0x69);
    EXPECT_EQ(w.frame(0x28, 0x00, 0x01, 0x00)[3], 0x23);
    EXPECT_EQ(w.frame(0x21, 0, 0, 0)[3], 0xFA);
    w.frame(0x42, 0x00, 0x10, 0xA5);
    b.wait(400);
    EXPECT_EQ(w.frame(0x22, 0x00, 0x10, 0x00)[3], 0xA5);
    w.frame(0xAC, 0x1E, 0, 0); // only ISP enabled: user row programming off
    b.wait(400);
    EXPECT_EQ(w.frame(0x21, 0, 0, 0)[3], 0xFE);
    w.frame(0x42, 0x00, 0x11, 0x00);
    b.wait(400);
    EXPECT_EQ(w.frame(0x22, 0x00, 0x11, 0x00)[3], 0xFF);
    w.frame(0xAC, 0xE2, 0, 0); // lock bits in bits 1..0, 0 = program: LB1
    b.wait(400);
    EXPECT_EQ(w.frame(0x24, 0, 0, 0)[3], 0xFE);
}

TEST_F(SimAt89, At89s8253EchoesOneByteLateAndWritesPages) {
    SimBench b("AT89S8253");
    enter(b);
    SimWire& w = b.wire();
    EXPECT_EQ(w.frame(0xAC, 0x53, 0x00, 0x00),
              (std::array<std::uint8_t, 4>{0x00, 0xAC, 0x53, 0x00}));
    EXPECT_EQ(w.frame(0x28, 0x00, 0x30, 0x00)[3], 0x1E);
    EXPECT_EQ(w.frame(0x28, 0x00, 0x31, 0x00)[3], 0x73);
    // Code page 0x40..0x7F: three header bytes, 64 data bytes.
    w.bytes(
        pageFrame(0x50, 0x00, 0x40, 64, [](int i) { return static_cast<std::uint8_t>(i * 5); }));
    b.wait(4000);
    const Bytes got = w.bytes(pageFrame(0x30, 0x00, 0x40, 64, [](int) { return std::uint8_t{0}; }));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got[3 + i], static_cast<std::uint8_t>(i * 5)) << i;
    // EEPROM page of 32 and the 64-byte user row.
    w.bytes(pageFrame(0xD0, 0x01, 0x20, 32, [](int) { return std::uint8_t{0x3C}; }));
    b.wait(4000);
    EXPECT_EQ(b.sim().state().eeprom[0x13F], 0x3C);
    EXPECT_EQ(b.sim().state().eeprom[0x11F], 0xFF);
    w.bytes(pageFrame(0x52, 0x00, 0x00, 64, [](int) { return std::uint8_t{0x99}; }));
    b.wait(4000);
    EXPECT_EQ(w.frame(0x22, 0x00, 0x3F, 0x00)[3], 0x99);
    // Lock bits LB3..LB1 in bits 2..0, 0 = program.
    w.frame(0xAC, 0xE4, 0, 0);
    b.wait(4000);
    EXPECT_EQ(w.frame(0x24, 0, 0, 0)[3], 0xFC);
}

} // namespace
} // namespace kestro::test
