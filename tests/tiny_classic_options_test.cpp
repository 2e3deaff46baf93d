// ATtiny12/15/22 device options: what they print and what goes on the wire,
// confirmations included, and their lock writes.
#include <functional>

#include "devices/attiny/TinyClassic.h"
#include "tests/avr_classic_wire.h"

namespace kestro::test::classic {
namespace {

using Factory = std::function<SPI_CHIP&(AvrWireTest&)>;

class TinyTest : public AvrWireTest {
public:
    template <class Device>
    static Factory device() {
        return [](AvrWireTest& t) -> SPI_CHIP& { return static_cast<TinyTest&>(t).make<Device>(); };
    }
};

struct OptionCase {
    const char* name;
    Factory make;
    std::vector<std::string> args;
    std::vector<int> keys; // pressed at the prompt
    std::uint8_t chipByte; // what the chip answers to a read
    std::string printed;   // after the framing line
    Bytes frame;
};

// A write is followed by one read of the byte it wrote (read back).
class TinyOption : public TinyTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(TinyOption, PrintsAndSends) {
    const OptionCase& c = GetParam();
    SPI_CHIP& chip = c.make(*this);
    keys.codes.assign(c.keys.begin(), c.keys.end());
    answerFourth(c.chipByte);
    EXPECT_NE(extended(c.args), 0);
    EXPECT_EQ(out,
              std::string("\n -- Extend operation ") + chip.deviceName() + " --\n" + c.printed);
    EXPECT_EQ(sent(), c.frame);
    EXPECT_TRUE(keys.codes.empty());
}

const std::string kAsk = " Are you shure ? (Y/N)";
const std::string kGo = " O.K. - write begin";
const std::string kNo = " No write fuse codes !";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Classic, TinyOption, ::testing::Values(
    OptionCase{"Tiny22ReadLock", TinyTest::device<TINY22_>(), {"f", "/rlock"}, {}, 0x41,
               " -- Read lock bits --\nLock 1 is set (0)\nLock 2 is reset (1)\n", {0x58, 0, 0, 0}},
    OptionCase{"Tiny22ReadFuseSameByte", TinyTest::device<TINY22_>(), {"f", "/rfuse"}, {}, 0x41,
               " -- Read fuse bits --\nRCEN is reset (1)\nSPIEN is set (0)\n", {0x58, 0, 0, 0}},
    OptionCase{"Tiny22WriteRcenOnlyLine", TinyTest::device<TINY22_>(), {"f", "/wfuse=01"}, {'Y'}, 0xFF,
               " -- Write fuse bits --\nRCEN is set (0)\n" + kAsk + kGo,
               {0xAC, 0xBE, 0, 0, 0x58, 0, 0, 0}},
    OptionCase{"Tiny22WriteRefused", TinyTest::device<TINY22_>(), {"f", "/wfuse=00"}, {'N'}, 0xFF,
               " -- Write fuse bits --\nRCEN is reset (1)\n" + kAsk + kNo, {}},
    OptionCase{"Tiny12ReadLockBits1And2", TinyTest::device<TINY12_>(), {"f", "/rlock"}, {}, 0x02,
               " -- Read lock bits --\nLock 1 is reset (1)\nLock 2 is set (0)\n", {0x58, 0, 0, 0}},
    OptionCase{"Tiny12ReadFuse", TinyTest::device<TINY12_>(), {"f", "/rfuse"}, {}, 0x5A,
               " -- Read fuse bits --\n"
               "CKSEL0 is set (0)\nCKSEL1 is reset (1)\nCKSEL2 is set (0)\nCKSEL3 is reset (1)\n"
               "RSTDISBL is reset (1)\nSPIEN is set (0)\nBODEN is reset (1)\nBODLEVEL is set (0)\n",
               {0x50, 0, 0, 0}},
    OptionCase{"Tiny12CalibrationWinsOverFuse", TinyTest::device<TINY12_>(), {"f", "/readcb", "/rfuse"}, {}, 0x5A,
               " -- Read calibration byte --\nCB=5a\n", {0x38, 0, 0, 0}},
    OptionCase{"Tiny12WriteFuseInFourthByte", TinyTest::device<TINY12_>(), {"f", "/wfuse=DF"}, {'y'}, 0xFF,
               " -- Write fuse bits --\n"
               "CKSEL0 is set (0)\nCKSEL1 is set (0)\nCKSEL2 is set (0)\nCKSEL3 is set (0)\n"
               "RSTDISBL is set (0)\nSPIEN is reset (1)\nBODEN is set (0)\nBODLEVEL is set (0)\n" + kAsk + kGo,
               {0xAC, 0xA0, 0x00, 0x20, 0x50, 0, 0, 0}},
    OptionCase{"Tiny12EscapeRefuses", TinyTest::device<TINY12_>(), {"f", "/wfuse=10"}, {kKeyEscape}, 0xFF,
               " -- Write fuse bits --\n"
               "CKSEL0 is reset (1)\nCKSEL1 is reset (1)\nCKSEL2 is reset (1)\nCKSEL3 is reset (1)\n"
               "RSTDISBL is set (0)\nSPIEN is reset (1)\nBODEN is reset (1)\nBODLEVEL is reset (1)\n" + kAsk + kNo,
               {}},
    OptionCase{"Tiny15ReadFuseSkipsUnusedBits", TinyTest::device<TINY15_>(), {"f", "/rfuse"}, {}, 0x5A,
               " -- Read fuse bits --\n"
               "CKSEL0 is set (0)\nCKSEL1 is reset (1)\n"
               "RSTDISBL is reset (1)\nSPIEN is set (0)\nBODEN is reset (1)\nBODLEVEL is set (0)\n",
               {0x50, 0, 0, 0}},
    OptionCase{"Tiny15WriteForcesBits2And3", TinyTest::device<TINY15_>(), {"f", "/wfuse=FF"}, {'Y'}, 0xFF,
               " -- Write fuse bits --\n"
               "CKSEL0 is set (0)\nCKSEL1 is set (0)\n"
               "RSTDISBL is set (0)\nSPIEN is set (0)\nBODEN is set (0)\nBODLEVEL is set (0)\n" + kAsk + kGo,
               {0xAC, 0xA0, 0x00, 0x0C, 0x50, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<OptionCase>& c) { return std::string(c.param.name); });
// clang-format on

struct LockCase {
    const char* name;
    Factory make;
    unsigned char code;
    Bytes frame;
};

class TinyLock : public TinyTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(TinyLock, WritesAtOnce) {
    SPI_CHIP& chip = GetParam().make(*this);
    chip.writeLock(GetParam().code);
    EXPECT_EQ(sent(), GetParam().frame);
}

// Each write is followed by one read of the lock byte (read back).
// clang-format off
INSTANTIATE_TEST_SUITE_P(Classic, TinyLock, ::testing::Values(
    LockCase{"Tiny12Lb1", TinyTest::device<TINY12_>(), 0x01, {0xAC, 0xFD, 0x00, 0x00, 0x58, 0, 0, 0}},
    LockCase{"Tiny15Both", TinyTest::device<TINY15_>(), 0x03, {0xAC, 0xF9, 0x00, 0x00, 0x58, 0, 0, 0}},
    LockCase{"Tiny22None", TinyTest::device<TINY22_>(), 0x00, {0xAC, 0xFF, 0x00, 0x00, 0x58, 0, 0, 0}},
    LockCase{"Tiny22Lb2", TinyTest::device<TINY22_>(), 0x02, {0xAC, 0xFB, 0x00, 0x00, 0x58, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<LockCase>& c) { return std::string(c.param.name); });
// clang-format on

using TinyClassic = TinyTest;

TEST_F(TinyClassic, OptionsOfOtherGroupsAreNotRecognised) {
    make<TINY15_>();
    EXPECT_EQ(extended({"f", "/readcb"}), 0) << "the ATtiny15 reads no calibration byte";
    make<TINY22_>();
    EXPECT_EQ(extended({"f", "/readcb", "/wfuse=", "/wfuse=2X"}), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace kestro::test::classic
