// Lock and fuse bytes printed bit by bit: one row per legend table of the
// megaAVR and paged ATtiny drivers, plus the cases where a line is left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "devices/attiny/Tiny84.h"
#include "devices/attiny/TinyPaged.h"
#include "devices/megaavr/MegaAvr.h"

namespace kestro {
namespace {

enum class Byte { kLock, kLow, kHigh, kExtended };

struct LegendCase {
    const char* label;
    std::function<std::unique_ptr<AT103_>()> make;
    Byte byte;
    unsigned char value;
    const char* lines;
};

template <class D>
std::function<std::unique_ptr<AT103_>()> dev() {
    return [] { return std::make_unique<D>(); };
}

std::ostream& operator<<(std::ostream& os, const LegendCase& c) {
    return os << c.label;
}

class MegaLegends : public testing::TestWithParam<LegendCase> {};

TEST_P(MegaLegends, PrintsOneLinePerNamedBit) {
    const LegendCase& c = GetParam();
    auto d = c.make();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    switch (c.byte) {
    case Byte::kLock:
        d->showLockBits(c.value);
        break;
    case Byte::kLow:
        d->showFuseLow(c.value);
        break;
    case Byte::kHigh:
        d->showFuseHigh(c.value);
        break;
    case Byte::kExtended:
        d->showFuseExtended(c.value);
        break;
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
}

// 0xA5 = bits 0, 2, 5, 7 unprogrammed ("reset"), bits 1, 3, 4, 6 programmed ("set").
// clang-format off
const LegendCase kCases[] = {
    {"LK_A_ATmega8", dev<AT8_>(), Byte::kLock, 0xA5,
     "LB1 is reset (1)\nLB2 is set   (0)\nBLB01 is reset (1)\nBLB02 is set   (0)\n"
     "BLB11 is set   (0)\nBLB12 is reset (1)\n"},
    {"LK_A_ATmega128_FC", dev<AT128_>(), Byte::kLock, 0xFC,
     "LB1 is set   (0)\nLB2 is set   (0)\nBLB01 is reset (1)\nBLB02 is reset (1)\n"
     "BLB11 is reset (1)\nBLB12 is reset (1)\n"},
    {"LK_B_ATmega162", dev<AT162_>(), Byte::kLock, 0xA5,
     "Lock 1 is reset (1)\nLock 2 is set   (0)\nBoot Lock 01 is reset (1)\n"
     "Boot Lock 02 is set   (0)\nBoot Lock 11 is set   (0)\nBoot Lock 12 is reset (1)\n"},
    {"LK_C_ATmega8515", dev<ATMEGA8515_>(), Byte::kLock, 0xA5,
     "Lock 1 is reset (1)\nLock 2 is set (0)\nBoot Lock 01 is reset (1)\n"
     "Boot Lock 02 is set (0)\nBoot Lock 11 is set (0)\nBoot Lock 12 is reset (1)\n"},
    {"LK_D_ATmega103", dev<AT103_>(), Byte::kLock, 0xA5,
     "Lock 1 is set (0)\nLock 2 is reset (1)\n"},

    {"LO_A_ATmega16", dev<AT16_>(), Byte::kLow, 0xA5,
     "CKSEL0   is reset (1)\nCKSEL1   is set   (0)\nCKSEL2   is reset (1)\n"
     "CKSEL3   is set   (0)\nSUT0     is set   (0)\nSUT1     is reset (1)\n"
     "BODEN    is set   (0)\nBODLEVEL is reset (1)\n"},
    {"LO_B_AT90CAN128", dev<AT90CAN128_>(), Byte::kLow, 0xA5,
     "CKSEL0   is reset (1)\nCKSEL1   is set   (0)\nCKSEL2   is reset (1)\n"
     "CKSEL3   is set   (0)\nSUT0     is set   (0)\nSUT1     is reset (1)\n"
     "CKOUT    is set   (0)\nCKDIV8   is reset (1)\n"},
    {"LO_C_ATmega169", dev<AT169_>(), Byte::kLow, 0xA5,
     "CKSEL0 is reset (1)\nCKSEL1 is set   (0)\nCKSEL2 is reset (1)\nCKSEL3 is set   (0)\n"
     "SUT0   is set   (0)\nSUT1   is reset (1)\nCKOUT  is set   (0)\nCKDIV8 is reset (1)\n"},
    {"LO_D_ATmega32", dev<AT32_>(), Byte::kLow, 0xA5,
     "CKSEL0 is reset (1)\nCKSEL1 is set   (0)\nCKSEL2 is reset (1)\nCKSEL3 is set   (0)\n"
     "SUT0   is set   (0)\nSUT1   is reset (1)\nBODEN  is set   (0)\nBODLEVEL is reset (1)\n"},
    {"LO_E_ATmega323", dev<AT323_>(), Byte::kLow, 0xA5,
     "CKSEL0 is reset (1)\nCKSEL1 is set   (0)\nCKSEL2 is reset (1)\nCKSEL3 is set   (0)\n"
     "BODEN  is set   (0)\nBODLEVEL is reset (1)\n"},
    {"LO_F_ATmega8535", dev<ATMEGA8535_>(), Byte::kLow, 0xA5,
     "CKSEL0 is reset (1)\nCKSEL1 is set (0)\nCKSEL2 is reset (1)\nCKSEL3 is set (0)\n"
     "SUT0 is set (0)\nSUT1 is reset (1)\nBODEN is set (0)\nBODLEVEL is reset (1)\n"},
    {"LO_G_ATmega163", dev<AT163_>(), Byte::kLow, 0xA5,
     "CKSEL0 is reset (1)\nCKSEL1 is set (0)\nCKSEL2 is reset (1)\nCKSEL3 is set (0)\n"
     "BODEN is set (0)\nBODLEVEL is reset (1)\n"},
    {"LO_H_ATmega161", dev<AT161_>(), Byte::kLow, 0xA5,
     "CKSEL0 is reset (1)\nCKSEL1 is set (0)\nCKSEL2 is reset (1)\nSUT is set (0)\n"
     "SPIEN is reset (1)\nBOOTRST is set (0)\n"},
    {"LO_I_ATmega603_read_has_SPIEN", dev<AT603_>(), Byte::kLow, 0xA5,
     "SUT0 is reset (1)\nSUT1 is set (0)\nEESAVE is set (0)\nSPIEN is reset (1)\n"},

    {"HI_A_ATmega64", dev<AT64_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set   (0)\nBOOTSZ1 is reset (1)\nEESAVE  is set   (0)\n"
     "CKOPT   is set   (0)\nSPIEN   is reset (1)\nJTAGEN  is set   (0)\nOCDEN   is reset (1)\n"},
    {"HI_B_ATmega8", dev<AT8_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set   (0)\nBOOTSZ1 is reset (1)\nEESAVE  is set   (0)\n"
     "CKOPT   is set   (0)\nSPIEN   is reset (1)\nWDTON   is set   (0)\nRSTDISBL is reset (1)\n"},
    {"HI_C_ATmega2561", dev<ATMEGA2561_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set   (0)\nBOOTSZ1 is reset (1)\nEESAVE  is set   (0)\n"
     "WDTON   is set   (0)\nSPIEN   is reset (1)\nJTAGEN  is set   (0)\nOCDEN   is reset (1)\n"},
    {"HI_D_ATmega649", dev<AT649_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set   (0)\nBOOTSZ1 is reset (1)\nEESAVE  is set   (0)\n"
     "WDTON   is set   (0)\nSPIEN   is reset (1)\nJTAGEN  is set   (0)\nOSDEN   is reset (1)\n"},
    {"HI_E_ATmega32", dev<AT32_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set   (0)\nBOOTSZ1 is reset (1)\nEESAVE  is set   (0)\n"
     "CKOPT   is set   (0)\nSPIEN   is reset (1)\nJTAGEN  is set   (0)\nOSDEN   is reset (1)\n"},
    {"HI_F_ATmega323", dev<AT323_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set   (0)\nBOOTSZ1 is reset (1)\nEESAVE  is set   (0)\n"
     "JTAGEN  is set   (0)\nOSDEN   is reset (1)\n"},
    {"HI_G_AT90PWM3", dev<AT90PW3_>(), Byte::kHigh, 0xA5,
     "BODLEVEL0 is reset (1)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is reset (1)\n"
     "EESAVE    is set   (0)\nWDTON     is set   (0)\nSPIEN     is reset (1)\n"
     "DWEN      is set   (0)\nRSTDISBL  is reset (1)\n"},
    {"HI_H_ATmega8515", dev<ATMEGA8515_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set (0)\nBOOTSZ1 is reset (1)\nEESAVE is set (0)\n"
     "CKOPT is set (0)\nSPIEN is reset (1)\nWDTON is set (0)\nS8515C is reset (1)\n"},
    {"HI_I_ATmega8535", dev<ATMEGA8535_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set (0)\nBOOTSZ1 is reset (1)\nEESAVE is set (0)\n"
     "CKOPT is set (0)\nSPIEN is reset (1)\nWDTON is set (0)\nS8535C is reset (1)\n"},
    {"HI_J_ATmega163", dev<AT163_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set (0)\nBOOTSZ1 is reset (1)\n"},

    {"EX_A_ATmega128_E1", dev<AT128_>(), Byte::kExtended, 0xE1,
     "WDTON is reset (1)\nM103C is set   (0)\n"},
    {"EX_B_AT90CAN128", dev<AT90CAN128_>(), Byte::kExtended, 0xA5,
     "TA0SEL    is reset (1)\nBODLEVEL0 is set   (0)\nBODLEVEL1 is reset (1)\n"
     "BODLEVEL2 is set   (0)\n"},
    {"EX_C_ATmega165", dev<AT165_>(), Byte::kExtended, 0xA5,
     "RESERVED  is reset (1)\nBODLEVEL0 is set   (0)\nBODLEVEL1 is reset (1)\n"
     "BODLEVEL2 is set   (0)\n"},
    {"EX_D_ATmega1280", dev<ATMEGA1280_>(), Byte::kExtended, 0xA5,
     "BODLEVEL0 is reset (1)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is reset (1)\n"},
    // The ATmega169 keeps its BOD levels in bits 1..3 (bit 0 unused), not 0..2.
    {"EX_ATmega169_bits_1_to_3", dev<AT169_>(), Byte::kExtended, 0xF5,
     "BODLEVEL0 is set   (0)\nBODLEVEL1 is reset (1)\nBODLEVEL2 is set   (0)\n"},
    {"EX_ATmega644_bits_0_to_2", dev<AT644_>(), Byte::kExtended, 0xF5,
     "BODLEVEL0 is reset (1)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is reset (1)\n"},
    {"EX_E_ATmega162_00", dev<AT162_>(), Byte::kExtended, 0x00,
     "BODLEVEL0 is set   (0)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is set   (0)\n"
     "M161C     is set   (0)\n"},
    {"EX_F_ATmega3250", dev<AT3250_>(), Byte::kExtended, 0xA5,
     "RSTDISBL  is reset (1)\nBODLEVEL0 is set   (0)\nBODLEVEL1 is reset (1)\n"},
    {"EX_G_ATmega48", dev<AT48_>(), Byte::kExtended, 0xA5, "SELFPRGEN is reset (1)\n"},
    {"EX_H_ATmega168", dev<AT168_>(), Byte::kExtended, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set   (0)\nBOOTSZ1 is reset (1)\n"},
    {"EX_I_AT90PWM2", dev<AT90PW2_>(), Byte::kExtended, 0xA5,
     "BOOTRST   is reset (1)\nBOOTSZ0   is set   (0)\nBOOTSZ1   is reset (1)\n"
     "PSCRV     is set   (0)\nPSC0RB    is reset (1)\nPSC1RB    is set   (0)\n"
     "PSC2RB    is reset (1)\n"},

    {"Tiny45_lock", dev<ATI45_>(), Byte::kLock, 0xA5,
     "LB1       is reset (1)\nLB2       is set   (0)\n"},
    {"Tiny13_low", dev<ATI13_>(), Byte::kLow, 0xA5,
     "CKSEL0    is reset (1)\nCKSEL1    is set   (0)\nSUT0      is reset (1)\n"
     "SUT1      is set   (0)\nCKDIV8    is set   (0)\nWDTON     is reset (1)\n"
     "EESAVE    is set   (0)\nSPIEN     is reset (1)\n"},
    {"Tiny13_high_from_bit4_down", dev<ATI13_>(), Byte::kHigh, 0xA5,
     "SELFPRGEN is set   (0)\nDWEN      is set   (0)\nBODLEVEL1 is reset (1)\n"
     "BODLEVEL0 is set   (0)\nRSTDISBL  is reset (1)\n"},
    {"Tiny85_low", dev<ATI85_>(), Byte::kLow, 0x5A,
     "CKSEL0 is set   (0)\nCKSEL1 is reset (1)\nCKSEL2 is set   (0)\nCKSEL3 is reset (1)\n"
     "SUT0   is reset (1)\nSUT1   is set   (0)\nCKOUT  is reset (1)\nCKDIV8 is set   (0)\n"},
    {"Tiny85_high_from_bit7_down", dev<ATI85_>(), Byte::kHigh, 0xA5,
     "RSTDISBL  is reset (1)\nDWEN      is set   (0)\nSPIEN     is reset (1)\n"
     "WDTON     is set   (0)\nEESAVE    is set   (0)\nBODLEVEL2 is reset (1)\n"
     "BODLEVEL1 is set   (0)\nBODLEVEL0 is reset (1)\n"},
    {"Tiny25_ext_reset", dev<ATI25_>(), Byte::kExtended, 0xA5, "SELFPRGEN  is reset (1)\n"},
    {"Tiny25_ext_set", dev<ATI25_>(), Byte::kExtended, 0x00, "SELFPRGEN is set   (0)\n"},
    {"Tiny26_lock", dev<ATiny26_>(), Byte::kLock, 0xA5, "LB1 is reset (1)\nLB2 is set   (0)\n"},
    {"Tiny26_low", dev<ATiny26_>(), Byte::kLow, 0xA5,
     "CKSEL0   is reset (1)\nCKSEL1   is set   (0)\nCKSEL2   is reset (1)\n"
     "CKSEL3   is set   (0)\nSUT0     is set   (0)\nSUT1     is reset (1)\n"
     "CKOPT    is set   (0)\nPLLCK    is reset (1)\n"},
    {"Tiny26_high", dev<ATiny26_>(), Byte::kHigh, 0xA5,
     "BODEN   is reset (1)\nBODLEVELis set   (0)\nEESAVE  is reset (1)\n"
     "SPIEN   is set   (0)\nRSTDISBLis set   (0)\n"},
    {"Tiny2313_lock", dev<ATI2313_>(), Byte::kLock, 0xA5,
     "Lock 1 is reset (1)\nLock 2 is set   (0)\n"},
    {"Tiny2313_high", dev<ATI2313_>(), Byte::kHigh, 0xA5,
     "RSTDISABL is reset (1)\nBODLEVEL0 is set   (0)\nBODLEVEL1 is reset (1)\n"
     "BODLEVEL2 is set   (0)\nWDTON     is set   (0)\nSPIEN     is reset (1)\n"
     "EESAVE    is set   (0)\nDWEN      is reset (1)\n"},
    {"Tiny2313_ext", dev<ATI2313_>(), Byte::kExtended, 0xA5, "SPMEN is reset (1)\n"},

    // Tables of the later chips, named as their avr-libc headers name the bits.
    {"HI_ATmega328P", dev<AT328P_>(), Byte::kHigh, 0xA5,
     "BOOTRST  is reset (1)\nBOOTSZ0  is set   (0)\nBOOTSZ1  is reset (1)\nEESAVE   is set   (0)\n"
     "WDTON    is set   (0)\nSPIEN    is reset (1)\nDWEN     is set   (0)\nRSTDISBL is reset (1)\n"},
    {"EX_ATmega328", dev<AT328_>(), Byte::kExtended, 0xA5,
     "BODLEVEL0 is reset (1)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is reset (1)\n"},
    {"LO_ATmega324P", dev<AT324P_>(), Byte::kLow, 0xA5,
     "SUT_CKSEL0 is reset (1)\nSUT_CKSEL1 is set   (0)\nSUT_CKSEL2 is reset (1)\n"
     "SUT_CKSEL3 is set   (0)\nSUT_CKSEL4 is set   (0)\nSUT_CKSEL5 is reset (1)\n"
     "CKOUT      is set   (0)\nCKDIV8     is reset (1)\n"},
    {"HI_ATmega1284P_OCDEN", dev<AT1284P_>(), Byte::kHigh, 0xA5,
     "BOOTRST is reset (1)\nBOOTSZ0 is set   (0)\nBOOTSZ1 is reset (1)\nEESAVE  is set   (0)\n"
     "WDTON   is set   (0)\nSPIEN   is reset (1)\nJTAGEN  is set   (0)\nOCDEN   is reset (1)\n"},
    {"HI_ATmega16U2", dev<AT16U2_>(), Byte::kHigh, 0xA5,
     "BOOTRST  is reset (1)\nBOOTSZ0  is set   (0)\nBOOTSZ1  is reset (1)\nEESAVE   is set   (0)\n"
     "WDTON    is set   (0)\nSPIEN    is reset (1)\nRSTDISBL is set   (0)\nDWEN     is reset (1)\n"},
    {"EX_ATmega32U4", dev<AT32U4_>(), Byte::kExtended, 0xA5,
     "BODLEVEL0 is reset (1)\nBODLEVEL1 is set   (0)\nBODLEVEL2 is reset (1)\n"
     "HWBE      is set   (0)\n"},
    {"Tiny84_high_as_Tiny25", dev<ATI84_>(), Byte::kHigh, 0xA5,
     "RSTDISBL  is reset (1)\nDWEN      is set   (0)\nSPIEN     is reset (1)\n"
     "WDTON     is set   (0)\nEESAVE    is set   (0)\nBODLEVEL2 is reset (1)\n"
     "BODLEVEL1 is set   (0)\nBODLEVEL0 is reset (1)\n"},
    {"Tiny2313A_high", dev<ATI2313A_>(), Byte::kHigh, 0xA5,
     "RSTDISBL  is reset (1)\nBODLEVEL0 is set   (0)\nBODLEVEL1 is reset (1)\n"
     "BODLEVEL2 is set   (0)\nWDTON     is set   (0)\nSPIEN     is reset (1)\n"
     "EESAVE    is set   (0)\nDWEN      is reset (1)\n"},
    {"Tiny4313_ext", dev<ATI4313_>(), Byte::kExtended, 0xA5, "SELFPRGEN is reset (1)\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(AllTables, MegaLegends, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LegendCase>& p) {
                             return std::string(p.param.label);
                         });

} // namespace
} // namespace kestro
