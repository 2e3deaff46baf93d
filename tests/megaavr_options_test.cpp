// Lock, fuse and calibration options of the megaAVR and paged ATtiny drivers:
// what each command line prints and which instructions reach the wire.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/attiny/Tiny84.h"
#include "devices/attiny/TinyPaged.h"
#include "devices/megaavr/MegaAvr.h"
#include "tests/support/AvrRig.h"

namespace kestro {
namespace {

using test::Args;
using test::AvrRig;
using test::Frame;

using Maker = std::function<std::unique_ptr<AT103_>(AvrRig&)>;
template <class D>
Maker dev() {
    return [](AvrRig& rig) -> std::unique_ptr<AT103_> { return rig.open<D>(); };
}

std::string header(const char* name) {
    return std::string("\n -- Extend operation ") + name + " --\n";
}

const char kAsk[] = " Are you shure ? (Y/N)";
const char kYes[] = " O.K. - write begin";
const char kNoFuse[] = " No write fuse codes !";
const char kNoLock[] = " No write lock codes !";

struct OptionCase {
    const char* label;
    Maker make;
    std::vector<std::string> args;
    std::vector<int> keys; // answers to the confirmation
    unsigned char miso;    // what every read returns
    std::string out;
    std::vector<Frame> frames;
};
std::ostream& operator<<(std::ostream& os, const OptionCase& c) {
    return os << c.label;
}

// Every fuse or lock write is read back once (the rig's clock moves on a
// tenth of a second per reading, past any write time): the frame after the
// write is the read of the same byte.
std::vector<Frame> withReadBack(std::vector<Frame> frames) {
    if (frames.empty() || frames.back()[0] != 0xAC) return frames;
    const std::uint8_t op = frames.back()[1];
    if (op == 0xA8)
        frames.push_back({0x58, 0x08, 0x00, 0x00});
    else if (op == 0xA4)
        frames.push_back({0x50, 0x08, 0x00, 0x00});
    else if (op == 0xA0 || (op & 0xF4) == 0xB4) // the ATmega103/603 fuse: 1011 i1ii
        frames.push_back({0x50, 0x00, 0x00, 0x00});
    else
        frames.push_back({0x58, 0x00, 0x00, 0x00});
    return frames;
}

class MegaOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(MegaOptions, PrintAndSend) {
    const OptionCase& c = GetParam();
    AvrRig rig;
    auto d = c.make(rig);
    rig.answerReads(c.miso);
    for (int k : c.keys) rig.keys.pending.push_back(k);
    std::vector<std::string> words{"image.bin"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Args args(words);
    rig.capture();
    const int kind = d->extendedOperation(args.argc(), args.argv());
    EXPECT_EQ(rig.output(), c.out);
    EXPECT_EQ(rig.frames(), withReadBack(c.frames));
    EXPECT_EQ(kind != 0, !c.out.empty());
    EXPECT_TRUE(rig.keys.pending.empty()) << "a confirmation was not asked";
}

// clang-format off
const OptionCase kOptionCases[] = {
    // ATmega128 group
    {"M128_WriteLowConfirmedY", dev<AT128_>(), {"/wfuse=01"}, {'y'}, 0,
     header("ATMEGA128") + " -- Write fuse bits low --\n"
     "CKSEL0   is set   (0)\nCKSEL1   is reset (1)\nCKSEL2   is reset (1)\nCKSEL3   is reset (1)\n"
     "SUT0     is reset (1)\nSUT1     is reset (1)\nBODEN    is reset (1)\nBODLEVEL is reset (1)\n"
     + kAsk + kYes,
     {{0xAC, 0xA0, 0x00, 0xFE}}},
    {"M128_WriteLowRefusedN", dev<AT128_>(), {"/wfuse=01"}, {'N'}, 0,
     header("ATMEGA128") + " -- Write fuse bits low --\n"
     "CKSEL0   is set   (0)\nCKSEL1   is reset (1)\nCKSEL2   is reset (1)\nCKSEL3   is reset (1)\n"
     "SUT0     is reset (1)\nSUT1     is reset (1)\nBODEN    is reset (1)\nBODLEVEL is reset (1)\n"
     + kAsk + kNoFuse,
     {}},
    {"M128_WriteHighRefusedEscape", dev<AT128_>(), {"/wfuseh=00"}, {0x011B}, 0,
     header("ATMEGA128") + " -- Write fuse bits high --\n"
     "BOOTRST is reset (1)\nBOOTSZ0 is reset (1)\nBOOTSZ1 is reset (1)\nEESAVE  is reset (1)\n"
     "CKOPT   is reset (1)\nSPIEN   is reset (1)\nJTAGEN  is reset (1)\nOCDEN   is reset (1)\n"
     + kAsk + kNoFuse,
     {}},
    {"M128_WriteExtendedUsesTwoBits", dev<AT128_>(), {"/wfusee=ff"}, {'Y'}, 0,
     header("ATMEGA128") + " -- Write fuse bits extended --\n"
     "WDTON is set   (0)\nM103C is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0xFC}}},
    {"M128_HighReadWinsOverLow", dev<AT128_>(), {"/rfuseh", "/rfuse"}, {}, 0xFF,
     header("ATMEGA128") + " -- Read fuse bits high --\n"
     "BOOTRST is reset (1)\nBOOTSZ0 is reset (1)\nBOOTSZ1 is reset (1)\nEESAVE  is reset (1)\n"
     "CKOPT   is reset (1)\nSPIEN   is reset (1)\nJTAGEN  is reset (1)\nOCDEN   is reset (1)\n",
     {{0x58, 0x08, 0x00, 0x00}}},
    {"M128_CalibrationWinsOverExtended", dev<AT128_>(), {"/rfusee", "/readcb"}, {}, 0xA7,
     header("ATMEGA128") + " -- Read Calibration Byte --\n"
     "  0 CB=a7\n  1 CB=a7\n  2 CB=a7\n  3 CB=a7\n",
     {{0x38, 0x00, 0x00, 0x00}, {0x38, 0x00, 0x01, 0x00}, {0x38, 0x00, 0x02, 0x00},
      {0x38, 0x00, 0x03, 0x00}}},
    {"M64_OneCalibrationByte", dev<AT64_>(), {"/readcb"}, {}, 0x5C,
     header("ATMEGA64") + " -- Read Calibration Byte --\n  CB=5c\n", {{0x38, 0x00, 0x00, 0x00}}},
    {"M2561_ReadLockPolls", dev<ATMEGA2561_>(), {"/rlock"}, {}, 0xFC,
     header("ATMEGA2561") + " -- Read lock bits --\n"
     "LB1 is set   (0)\nLB2 is set   (0)\nBLB01 is reset (1)\nBLB02 is reset (1)\n"
     "BLB11 is reset (1)\nBLB12 is reset (1)\n",
     {{0x58, 0x00, 0x00, 0x00}}},
    {"M128_MalformedValueCountsAsAbsent", dev<AT128_>(), {"/wfuse=1G"}, {}, 0, "", {}},
    {"M128_EmptyValueCountsAsAbsent", dev<AT128_>(), {"/wfuse="}, {}, 0, "", {}},
    {"M16_HasNoExtendedFuse", dev<AT16_>(), {"/wfusee=01"}, {}, 0, "", {}},
    {"M16_ExtendedReadFallsBackToLow", dev<AT16_>(), {"/rfusee"}, {}, 0x00,
     header("ATMEGA16") + " -- Read fuse bits low --\n"
     "CKSEL0   is set   (0)\nCKSEL1   is set   (0)\nCKSEL2   is set   (0)\nCKSEL3   is set   (0)\n"
     "SUT0     is set   (0)\nSUT1     is set   (0)\nBODEN    is set   (0)\nBODLEVEL is set   (0)\n",
     {{0x50, 0x00, 0x00, 0x00}}},

    // ATmega162 group
    {"M162_ExtendedWinsOverCalibration", dev<AT162_>(), {"/readcb", "/rfusee"}, {}, 0x00,
     header("ATMEGA162") + " -- Read Extended fuse bits --\n"
     "BODLEVEL0 is set   (0)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is set   (0)\nM161C     is set   (0)\n",
     {{0x50, 0x08, 0x00, 0x00}}},
    {"M162_WriteExtendedAllBits", dev<AT162_>(), {"/wfusee=FF"}, {'y'}, 0,
     header("ATMEGA162") + " -- Write Extended fuse bits --\n"
     "BODLEVEL0 is set   (0)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is set   (0)\nM161C     is set   (0)\n"
     + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0x00}}},
    // The ATmega325 family has three extended fuse bits; the rest go as 1.
    {"M3250_WriteExtendedKeepsUnusedBits", dev<AT3250_>(), {"/wfusee=FF"}, {'y'}, 0,
     header("ATMEGA3250") + " -- Write Extended fuse bits --\n"
     "RSTDISBL  is set   (0)\nBODLEVEL0 is set   (0)\nBODLEVEL1 is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0xF8}}},
    {"M162_Calibration", dev<AT162_>(), {"/readcb"}, {}, 0x9E,
     header("ATMEGA162") + " -- Read Calibration Byte --\nCB=9e\n", {{0x38, 0x00, 0x00, 0x00}}},
    {"M48_ReadExtended", dev<AT48_>(), {"/rfusee"}, {}, 0x01,
     header("ATMEGA48") + " -- Read Extended fuse bits --\nSELFPRGEN is reset (1)\n",
     {{0x50, 0x08, 0x00, 0x00}}},
    {"M32_Calibration", dev<AT32_>(), {"/readcb"}, {}, 0x3D,
     header("ATMEGA32") + " -- Read Calibration Byte --\nCB=3d\n", {{0x38, 0x00, 0x00, 0x00}}},
    {"M323_WriteLowForcesBits45", dev<AT323_>(), {"/wfuse=ff"}, {'y'}, 0,
     header("ATMEGA323") + " -- Write fuse bits --\n"
     "CKSEL0 is set   (0)\nCKSEL1 is set   (0)\nCKSEL2 is set   (0)\nCKSEL3 is set   (0)\n"
     "BODEN  is set   (0)\nBODLEVEL is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA0, 0x00, 0x30}}},

    // ATmega8515 group
    {"M8535_FourCalibrationBytes", dev<ATMEGA8535_>(), {"/readcb"}, {}, 0x81,
     header("ATMEGA8535") + " -- Read Calibration Byte --\n0 CB=81\n1 CB=81\n2 CB=81\n3 CB=81\n",
     {{0x38, 0x00, 0x00, 0x00}, {0x38, 0x00, 0x01, 0x00}, {0x38, 0x00, 0x02, 0x00},
      {0x38, 0x00, 0x03, 0x00}}},
    {"M8515_ReadHigh", dev<ATMEGA8515_>(), {"/rfuseh"}, {}, 0xFF,
     header("ATMEGA8515") + " -- Read fuse bits high --\n"
     "BOOTRST is reset (1)\nBOOTSZ0 is reset (1)\nBOOTSZ1 is reset (1)\nEESAVE is reset (1)\n"
     "CKOPT is reset (1)\nSPIEN is reset (1)\nWDTON is reset (1)\nS8515C is reset (1)\n",
     {{0x58, 0x08, 0x00, 0x00}}},

    // ATmega163, ATmega161, ATmega103: bits forced after the prompt
    {"M163_WriteHighShowsBeforeForcing", dev<AT163_>(), {"/wfuseh=07"}, {'y'}, 0,
     header("ATMEGA163") + " -- Write high fuse bits --\n"
     "BOOTRST is set (0)\nBOOTSZ0 is set (0)\nBOOTSZ1 is set (0)\n" + kAsk + kYes,
     {{0xAC, 0xA8, 0x00, 0xF8}}},
    {"M163_Calibration", dev<AT163_>(), {"/readcb"}, {}, 0x42,
     header("ATMEGA163") + " -- Read Calibration Byte --\nCB=42\n", {{0x38, 0x00, 0x00, 0x00}}},
    {"M161_WriteFuse", dev<AT161_>(), {"/wfuse=57"}, {'y'}, 0,
     header("ATMEGA161") + " -- Write fuse bits --\n"
     "CKSEL0 is set (0)\nCKSEL1 is set (0)\nCKSEL2 is set (0)\nSUT is set (0)\n"
     "SPIEN is reset (1)\nBOOTRST is set (0)\n" + kAsk + kYes,
     {{0xAC, 0xA0, 0x00, 0xA8}}},
    {"M161_HasNoHighFuse", dev<AT161_>(), {"/wfuseh=01"}, {}, 0, "", {}},
    {"M103_ReadShowsSpien", dev<AT103_>(), {"/rfuseh"}, {}, 0xDF,
     header("ATMEGA103") + " -- Read fuse bits --\n"
     "SUT0 is reset (1)\nSUT1 is reset (1)\nEESAVE is reset (1)\nSPIEN is set (0)\n",
     {{0x50, 0x00, 0x00, 0x00}}},
    {"M103_WriteShowsThreeLines", dev<AT103_>(), {"/wfuse=09"}, {'y'}, 0,
     header("ATMEGA103") + " -- Write fuse bits --\n"
     "SUT0 is set (0)\nSUT1 is reset (1)\nEESAVE is set (0)\n" + kAsk + kYes,
     {{0xAC, 0xB6, 0x00, 0x00}}},
    {"M603_ReadLock", dev<AT603_>(), {"/rlock"}, {}, 0xF9,
     header("ATMEGA603") + " -- Read lock bits --\nLock 1 is set (0)\nLock 2 is set (0)\n",
     {{0x58, 0x00, 0x00, 0x00}}},

    // paged ATtiny devices
    {"Tiny13_HighRead", dev<ATI13_>(), {"/rfuseh"}, {}, 0xFF,
     header("ATINY13") + " -- Read high fuse bits --\n"
     "SELFPRGEN is reset (1)\nDWEN      is reset (1)\nBODLEVEL1 is reset (1)\n"
     "BODLEVEL0 is reset (1)\nRSTDISBL  is reset (1)\n",
     {{0x58, 0x08, 0x00, 0x00}}},
    {"Tiny13_HasNoExtendedFuse", dev<ATI13_>(), {"/rfusee"}, {}, 0x6A,
     header("ATINY13") + " -- Read fuse bits --\n"
     "CKSEL0    is set   (0)\nCKSEL1    is reset (1)\nSUT0      is set   (0)\n"
     "SUT1      is reset (1)\nCKDIV8    is set   (0)\nWDTON     is reset (1)\n"
     "EESAVE    is reset (1)\nSPIEN     is set   (0)\n",
     {{0x50, 0x00, 0x00, 0x00}}},
    {"Tiny13_Calibration", dev<ATI13_>(), {"/readcb"}, {}, 0x55,
     header("ATINY13") + " -- Read Calibration Byte --\nCB=55\n", {{0x38, 0x00, 0x00, 0x00}}},
    {"Tiny13_WriteHigh", dev<ATI13_>(), {"/wfuseh=01"}, {'y'}, 0,
     header("ATINY13") + " -- Write high fuse bits --\n"
     "SELFPRGEN is reset (1)\nDWEN      is reset (1)\nBODLEVEL1 is reset (1)\n"
     "BODLEVEL0 is reset (1)\nRSTDISBL  is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA8, 0x00, 0xFE}}},
    {"Tiny2313_TwoCalibrationBytes", dev<ATI2313_>(), {"/readcb"}, {}, 0x6B,
     header("ATINY2313") + " -- Read Calibration Bytes --\nCB1=6b CB2=6b\n",
     {{0x38, 0x00, 0x00, 0x00}, {0x38, 0x00, 0x01, 0x00}}},
    {"Tiny25_WriteExtended", dev<ATI25_>(), {"/wfusee=01"}, {'y'}, 0,
     header("ATINY25") + " -- Write Extended fuse bits --\nSELFPRGEN is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0xFE}}},
    {"Tiny26_Calibration", dev<ATiny26_>(), {"/readcb"}, {}, 0x77,
     header("ATINY26") + " -- Read Calibration Byte --\n  CB=77\n", {{0x38, 0x00, 0x00, 0x00}}},
    // Later chips: the extended fuse bits that the write must send as 1
    // (1111 1iii, 1111 iiii, 1111 111i) and those it may send as 0 (iiii iiii).
    {"M644P_WriteExtendedKeepsUnusedBits", dev<AT644P_>(), {"/wfusee=FF"}, {'y'}, 0,
     header("ATMEGA644P") + " -- Write Extended fuse bits --\n"
     "BODLEVEL0 is set   (0)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0xF8}}},
    {"M1284_WriteExtendedKeepsUnusedBits", dev<AT1284_>(), {"/wfusee=02"}, {'y'}, 0,
     header("ATMEGA1284") + " -- Write Extended fuse bits --\n"
     "BODLEVEL0 is reset (1)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is reset (1)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0xFD}}},
    {"M32U4_WriteExtendedKeepsUnusedBits", dev<AT32U4_>(), {"/wfusee=FF"}, {'y'}, 0,
     header("ATMEGA32U4") + " -- Write Extended fuse bits --\n"
     "BODLEVEL0 is set   (0)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is set   (0)\n"
     "HWBE      is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0xF0}}},
    {"M8U2_WriteExtendedAllBits", dev<AT8U2_>(), {"/wfusee=FF"}, {'y'}, 0,
     header("ATMEGA8U2") + " -- Write Extended fuse bits --\n"
     "BODLEVEL0 is set   (0)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is set   (0)\n"
     "HWBE      is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0x00}}},
    {"M328P_WriteExtendedAllBits", dev<AT328P_>(), {"/wfusee=FF"}, {'y'}, 0,
     header("ATMEGA328P") + " -- Write Extended fuse bits --\n"
     "BODLEVEL0 is set   (0)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0x00}}},
    {"Tiny48_WriteExtendedKeepsUnusedBits", dev<ATI48_>(), {"/wfusee=FF"}, {'y'}, 0,
     header("ATINY48") + " -- Write Extended fuse bits --\nSELFPRGEN is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0xFE}}},
    {"Tiny88_WriteExtendedKeepsUnusedBits", dev<ATI88_>(), {"/wfusee=01"}, {'y'}, 0,
     header("ATINY88") + " -- Write Extended fuse bits --\nSELFPRGEN is set   (0)\n" + kAsk + kYes,
     {{0xAC, 0xA4, 0x00, 0xFE}}},
    {"Tiny4313_TwoCalibrationBytes", dev<ATI4313_>(), {"/readcb"}, {}, 0x6B,
     header("ATINY4313") + " -- Read Calibration Bytes --\nCB1=6b CB2=6b\n",
     {{0x38, 0x00, 0x00, 0x00}, {0x38, 0x00, 0x01, 0x00}}},
    {"Tiny861_ReadHigh", dev<ATI861_>(), {"/rfuseh"}, {}, 0xDF,
     header("ATINY861") + " -- Read high fuse bits --\n"
     "RSTDISBL  is reset (1)\nDWEN      is reset (1)\nSPIEN     is set   (0)\n"
     "WDTON     is reset (1)\nEESAVE    is reset (1)\nBODLEVEL2 is reset (1)\n"
     "BODLEVEL1 is reset (1)\nBODLEVEL0 is reset (1)\n",
     {{0x58, 0x08, 0x00, 0x00}}},
    {"NoOptionRunsTheMainOperation", dev<ATMEGA2560_>(), {"/cwe", "/lockcode=03"}, {}, 0, "", {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Groups, MegaOptions, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& p) {
                             return std::string(p.param.label);
                         });

// The lock mode (/LOCK /LOCKCODE=) reaches writeLock with the code.
struct LockCase {
    const char* label;
    Maker make;
    unsigned char code;
    std::vector<int> keys;
    std::string out;
    std::vector<Frame> frames;
};
std::ostream& operator<<(std::ostream& os, const LockCase& c) {
    return os << c.label;
}

class MegaLock : public testing::TestWithParam<LockCase> {};

TEST_P(MegaLock, PrintAndSend) {
    const LockCase& c = GetParam();
    AvrRig rig;
    auto d = c.make(rig);
    rig.answerReads(0);
    for (int k : c.keys) rig.keys.pending.push_back(k);
    rig.capture();
    d->writeLock(c.code);
    EXPECT_EQ(rig.output(), c.out);
    EXPECT_EQ(rig.frames(), withReadBack(c.frames));
    EXPECT_TRUE(rig.keys.pending.empty());
}

// clang-format off
const LockCase kLockCases[] = {
    {"M128_AsksFirst", dev<AT128_>(), 0x03, {'y'},
     std::string("LB1 is set   (0)\nLB2 is set   (0)\nBLB01 is reset (1)\nBLB02 is reset (1)\n"
                 "BLB11 is reset (1)\nBLB12 is reset (1)\n") + kAsk + kYes,
     {{0xAC, 0xE0, 0x00, 0xFC}}},
    {"M1281_Refused", dev<ATMEGA1281_>(), 0x3F, {'n'},
     std::string("LB1 is set   (0)\nLB2 is set   (0)\nBLB01 is set   (0)\nBLB02 is set   (0)\n"
                 "BLB11 is set   (0)\nBLB12 is set   (0)\n") + kAsk + kNoLock,
     {}},
    {"M162_AtOnce", dev<AT162_>(), 0x03, {}, "", {{0xAC, 0xFF, 0x00, 0xFC}}},
    {"M32_AtOnce", dev<AT32_>(), 0xFF, {}, "", {{0xAC, 0xFF, 0x00, 0xC0}}},
    // The ATmega325/3250/645/6450 take the lock write only as 1110 0000.
    {"M325_SecondByteE0", dev<AT325_>(), 0x03, {}, "", {{0xAC, 0xE0, 0x00, 0xFC}}},
    {"M6450_SecondByteE0", dev<AT6450_>(), 0x01, {}, "", {{0xAC, 0xE0, 0x00, 0xFE}}},
    {"M329_KeepsFF", dev<AT329_>(), 0x01, {}, "", {{0xAC, 0xFF, 0x00, 0xFE}}},
    {"M103_ClassicFrame", dev<AT103_>(), 0x02, {}, "", {{0xAC, 0xFB, 0x00, 0x00}}},
    {"M8515_AtOnce", dev<ATMEGA8515_>(), 0x01, {}, "", {{0xAC, 0xFF, 0x00, 0xFE}}},
    {"M163_AtOnce", dev<AT163_>(), 0x02, {}, "", {{0xAC, 0xFF, 0x00, 0xFD}}},
    {"M161_AtOnce", dev<AT161_>(), 0x03, {}, "", {{0xAC, 0xE0, 0x00, 0xFC}}},
    {"Tiny25_AtOnce", dev<ATI25_>(), 0x03, {}, "", {{0xAC, 0xFF, 0x00, 0xFC}}},
    {"Tiny2313_AtOnce", dev<ATI2313_>(), 0x01, {}, "", {{0xAC, 0xFF, 0x00, 0xFE}}},
    // The ATtiny261/461/861 lock bits go in the second byte (1111 11ii, the
    // part database) and the fourth (11ii iiii, the datasheet) alike.
    {"Tiny261_LockBitsInSecondAndFourthByte", dev<ATI261_>(), 0x01, {}, "",
     {{0xAC, 0xFE, 0x00, 0xFE}}},
    {"Tiny861_AtOnce", dev<ATI861_>(), 0x03, {}, "", {{0xAC, 0xFC, 0x00, 0xFC}}},
    {"Tiny84_AtOnce", dev<ATI84_>(), 0x03, {}, "", {{0xAC, 0xFF, 0x00, 0xFC}}},
    {"M328P_AtOnce", dev<AT328P_>(), 0x03, {}, "", {{0xAC, 0xFF, 0x00, 0xFC}}},
    // The ATtiny26 takes the lock bits in the second byte (1111 11ii).
    {"Tiny26_AsksFirst", dev<ATiny26_>(), 0x01, {'Y'},
     std::string("LB1 is set   (0)\nLB2 is reset (1)\n") + kAsk + kYes,
     {{0xAC, 0xFE, 0x00, 0xFE}}},
    {"Tiny26_Refused", dev<ATiny26_>(), 0x03, {'x'},
     std::string("LB1 is set   (0)\nLB2 is set   (0)\n") + kAsk + kNoLock, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Devices, MegaLock, testing::ValuesIn(kLockCases),
                         [](const testing::TestParamInfo<LockCase>& p) {
                             return std::string(p.param.label);
                         });

} // namespace
} // namespace kestro
