// The classic AVR instruction frames on the wire, the reset polarity and the
// lock/fuse options of the AT90S8535 branch.
#include <functional>

#include "devices/at90s/At90s.h"
#include "tests/avr_classic_wire.h"

namespace kestro::test::classic {
namespace {

struct FrameCase {
    const char* name;
    std::function<void(AT90S8515_&)> op;
    Bytes expected;
};

class At90sFrame : public AvrWireTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(At90sFrame, SendsTheDatasheetFrame) {
    auto& chip = make<AT90S8515_>();
    GetParam().op(chip);
    EXPECT_EQ(sent(), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Classic, At90sFrame, ::testing::Values(
    // Odd byte address: high byte of word 0x80.
    FrameCase{"ReadCodeOdd", [](AT90S8515_& c) { c.readCodeByte(0x0101); }, {0x28, 0x00, 0x80, 0x00}},
    FrameCase{"ReadCodeTopWord", [](AT90S8515_& c) { c.readCodeByte(0x1FFE); }, {0x20, 0x0F, 0xFF, 0x00}},
    FrameCase{"WriteCodeEven", [](AT90S8515_& c) { c.writeCodeByte(0x0100, 0x12); }, {0x40, 0x00, 0x80, 0x12}},
    FrameCase{"WriteCodeOdd", [](AT90S8515_& c) { c.writeCodeByte(0x1FFF, 0xA5); }, {0x48, 0x0F, 0xFF, 0xA5}},
    FrameCase{"ReadEeprom", [](AT90S8515_& c) { c.readEepromByte(0x1FF); }, {0xA0, 0x01, 0xFF, 0x00}},
    FrameCase{"WriteEeprom", [](AT90S8515_& c) { c.writeEepromByte(0x1FF, 0x34); }, {0xC0, 0x01, 0xFF, 0x34}},
    FrameCase{"ChipErase", [](AT90S8515_& c) { c.chipErase(); }, {0xAC, 0x80, 0x00, 0x00}},
    // Lock bits in 1111 1ii1, programmed by 0.
    FrameCase{"LockBoth", [](AT90S8515_& c) { c.writeLock(0x03); }, {0xAC, 0xF9, 0x00, 0x00}},
    FrameCase{"LockNone", [](AT90S8515_& c) { c.writeLock(0x00); }, {0xAC, 0xFF, 0x00, 0x00}},
    FrameCase{"LockLb1", [](AT90S8515_& c) { c.writeLock(0x01); }, {0xAC, 0xFD, 0x00, 0x00}},
    FrameCase{"LockHighBitsIgnored", [](AT90S8515_& c) { c.writeLock(0xFC); }, {0xAC, 0xFF, 0x00, 0x00}}),
    [](const ::testing::TestParamInfo<FrameCase>& c) { return std::string(c.param.name); });
// clang-format on

using At90s = AvrWireTest;

TEST_F(At90s, ReadsReturnTheFourthByte) {
    auto& chip = make<AT90S8515_>();
    answerFourth(0x5A);
    EXPECT_EQ(chip.readCodeByte(0x10), 0x5A);
    EXPECT_EQ(chip.readEepromByte(0x10), 0x5A);
}

TEST_F(At90s, SignatureHasThreeBytesThenEnds) {
    auto& chip = make<AT90S8515_>();
    rec->answer = [](const Bytes& s) -> std::uint8_t {
        return s.size() % 4 == 3 ? static_cast<std::uint8_t>(0x1E + s[s.size() - 1]) : 0;
    };
    unsigned char b = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(chip.readSignatureByte(i, b), 0);
        EXPECT_EQ(b, 0x1E + i);
    }
    EXPECT_EQ(sent(), (Bytes{0x30, 0, 0, 0, 0x30, 0, 1, 0, 0x30, 0, 2, 0}));
    rec->clear();
    EXPECT_LT(chip.readSignatureByte(3, b), 0);
    EXPECT_LT(chip.readSignatureByte(-1, b), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(At90s, ResetIsActiveLow) {
    auto& chip = make<AT90S8515_>();
    const auto resetLine = [this] { return (rec->data >> 4) & 1; };
    EXPECT_EQ(resetLine(), 1) << "idle level after openPort: target running";
    chip.assertReset();
    EXPECT_EQ(resetLine(), 0);
    chip.releaseReset();
    EXPECT_EQ(resetLine(), 1);
}

TEST_F(At90s, EepromWriteWaitsEightUnitsBeforeItsFrame) {
    auto& chip = make<AT90S8515_>();
    chip.readEepromByte(0x20);
    const unsigned readHead = rec->bytes.front().writesBefore;
    rec->clear();
    chip.writeEepromByte(0x20, 0x11);
    EXPECT_EQ(rec->bytes.front().writesBefore, readHead + 8 * 10);
}

// ---- AT90S8535 branch: /RLOCK /RFUSE /WFUSE= ----------------------------

TEST_F(At90s, ReadLockPrintsLockBitsOfTheSharedByte) {
    make<AT90S8535_>();
    answerFourth(0x41); // Lock 1 programmed, Lock 2 not, SPIEN programmed, FSTRT not
    EXPECT_NE(extended({"file.bin", "AT90S8535", "/rlock"}), 0);
    EXPECT_EQ(out, "\n -- Extend operation AT90S8535 --\n"
                   " -- Read lock bits --\n"
                   "Lock 1 is set (0)\n"
                   "Lock 2 is reset (1)\n");
    EXPECT_EQ(sent(), (Bytes{0x58, 0x00, 0x00, 0x00}));
}

TEST_F(At90s, FuseReadWinsOverLockReadWhateverTheOrder) {
    make<AT90S8535_>();
    answerFourth(0x41);
    EXPECT_NE(extended({"file.bin", "/rfuse", "/rlock"}), 0);
    EXPECT_EQ(out, "\n -- Extend operation AT90S8535 --\n"
                   " -- Read fuse bits --\n"
                   "FSTRT is reset (1)\n"
                   "SPIEN is set (0)\n");
}

TEST_F(At90s, Tiny2323FuseIsRcenAndWrittenAtOnce) {
    make<AT90S2323_>();
    answerFourth(0xFE);
    extended({"x", "/rfuse"});
    EXPECT_EQ(out, "\n -- Extend operation AT90S2323 --\n"
                   " -- Read fuse bits --\n"
                   "RCEN is set (0)\n"
                   "SPIEN is reset (1)\n");
    rec->clear();
    EXPECT_NE(extended({"x", "/wfuse=01"}), 0);
    EXPECT_EQ(out, "\n -- Extend operation AT90S2323 --\n -- Write fuse bits --\n");
    // Each write is read back once, in the lock and fuse byte.
    EXPECT_EQ(sent(), (Bytes{0xAC, 0xBE, 0x00, 0x00, 0x58, 0, 0, 0}));
    rec->clear();
    extended({"x", "/wfuse=00"});
    EXPECT_EQ(sent(), (Bytes{0xAC, 0xBF, 0x00, 0x00, 0x58, 0, 0, 0}));
    EXPECT_TRUE(keys.codes.empty()) << "no confirmation asked";
}

TEST_F(At90s, OptionsOutsideTheGroupLeaveTheRunToTheFrontEnd) {
    make<AT90S2313_>();
    EXPECT_EQ(extended({"x", "AT90S2313", "/rlock"}), 0);
    EXPECT_EQ(out, "");
    make<AT90S4434_>();
    // A value that does not parse does not count.
    EXPECT_EQ(extended({"/wfuse=1G", "/WFUSE="}), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace kestro::test::classic
