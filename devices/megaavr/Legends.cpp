#include "devices/megaavr/Legends.h"

#include <array>
#include <cstdio>

#include "port/Host.h"

namespace kestro {
namespace {

// Print forms of the paged ATtiny tables that differ from the two usual ones.
constexpr LegendStyle kTightStyle{8, "is set   (0)\n", "is reset (1)\n"}; // "BODLEVELis set"
constexpr LegendStyle kSelfprgStyle{9, " is set   (0)\n", "  is reset (1)\n"};

// clang-format off

// ---- lock bytes ------------------------------------------------------------
constexpr LegendBit kLockABits[] = {{0, "LB1"}, {1, "LB2"}, {2, "BLB01"}, {3, "BLB02"},
                                    {4, "BLB11"}, {5, "BLB12"}};
constexpr LegendBit kLockBBits[] = {{0, "Lock 1"}, {1, "Lock 2"}, {2, "Boot Lock 01"},
                                    {3, "Boot Lock 02"}, {4, "Boot Lock 11"}, {5, "Boot Lock 12"}};
constexpr LegendBit kLockDBits[] = {{1, "Lock 1"}, {2, "Lock 2"}};
constexpr LegendBit kLockT13Bits[] = {{0, "LB1"}, {1, "LB2"}};
constexpr LegendBit kLockT2313Bits[] = {{0, "Lock 1"}, {1, "Lock 2"}};

constexpr Legend kLockA = makeLegend(spacedStyle(0), kLockABits);
constexpr Legend kLockB = makeLegend(spacedStyle(0), kLockBBits);
constexpr Legend kLockC = makeLegend(kPlainStyle, kLockBBits);
constexpr Legend kLockD = makeLegend(kPlainStyle, kLockDBits);
constexpr Legend kLockT13 = makeLegend(spacedStyle(9), kLockT13Bits);  // ATtiny13/25/45/85
constexpr Legend kLockT26 = makeLegend(spacedStyle(0), kLockT13Bits);
constexpr Legend kLockT2313 = makeLegend(spacedStyle(0), kLockT2313Bits);

// ---- low fuse bytes ----------------------------------------------------------
constexpr LegendBit kLowBodBits[] = {{0, "CKSEL0"}, {1, "CKSEL1"}, {2, "CKSEL2"}, {3, "CKSEL3"},
                                     {4, "SUT0"}, {5, "SUT1"}, {6, "BODEN"}, {7, "BODLEVEL"}};
constexpr LegendBit kLowDivBits[] = {{0, "CKSEL0"}, {1, "CKSEL1"}, {2, "CKSEL2"}, {3, "CKSEL3"},
                                     {4, "SUT0"}, {5, "SUT1"}, {6, "CKOUT"}, {7, "CKDIV8"}};
constexpr LegendBit kLowNoSutBits[] = {{0, "CKSEL0"}, {1, "CKSEL1"}, {2, "CKSEL2"},
                                       {3, "CKSEL3"}, {6, "BODEN"}, {7, "BODLEVEL"}};
constexpr LegendBit kLow161Bits[] = {{0, "CKSEL0"}, {1, "CKSEL1"}, {2, "CKSEL2"},
                                     {4, "SUT"}, {5, "SPIEN"}, {6, "BOOTRST"}};
constexpr LegendBit kLow103Bits[] = {{0, "SUT0"}, {1, "SUT1"}, {3, "EESAVE"}, {5, "SPIEN"}};
constexpr LegendBit kLow103WriteBits[] = {{0, "SUT0"}, {1, "SUT1"}, {3, "EESAVE"}};
constexpr LegendBit kLowT13Bits[] = {{0, "CKSEL0"}, {1, "CKSEL1"}, {2, "SUT0"}, {3, "SUT1"},
                                     {4, "CKDIV8"}, {5, "WDTON"}, {6, "EESAVE"}, {7, "SPIEN"}};
constexpr LegendBit kLowT26Bits[] = {{0, "CKSEL0"}, {1, "CKSEL1"}, {2, "CKSEL2"}, {3, "CKSEL3"},
                                     {4, "SUT0"}, {5, "SUT1"}, {6, "CKOPT"}, {7, "PLLCK"}};

constexpr Legend kLowA = makeLegend(spacedStyle(8), kLowBodBits);
constexpr Legend kLowB = makeLegend(spacedStyle(8), kLowDivBits);
constexpr Legend kLowC = makeLegend(spacedStyle(6), kLowDivBits);
constexpr Legend kLowD = makeLegend(spacedStyle(6), kLowBodBits);
constexpr Legend kLowE = makeLegend(spacedStyle(6), kLowNoSutBits);
constexpr Legend kLowF = makeLegend(kPlainStyle, kLowBodBits);
constexpr Legend kLowG = makeLegend(kPlainStyle, kLowNoSutBits);
constexpr Legend kLowH = makeLegend(kPlainStyle, kLow161Bits);
constexpr Legend kLowI = makeLegend(kPlainStyle, kLow103Bits);
constexpr Legend kLowT13 = makeLegend(spacedStyle(9), kLowT13Bits);
constexpr Legend kLowT26 = makeLegend(spacedStyle(8), kLowT26Bits);

// ---- high fuse bytes ---------------------------------------------------------
constexpr LegendBit kHighABits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                    {4, "CKOPT"}, {5, "SPIEN"}, {6, "JTAGEN"}, {7, "OCDEN"}};
constexpr LegendBit kHighBBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                    {4, "CKOPT"}, {5, "SPIEN"}, {6, "WDTON"}, {7, "RSTDISBL"}};
constexpr LegendBit kHighCBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                    {4, "WDTON"}, {5, "SPIEN"}, {6, "JTAGEN"}, {7, "OCDEN"}};
constexpr LegendBit kHighDBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                    {4, "WDTON"}, {5, "SPIEN"}, {6, "JTAGEN"}, {7, "OSDEN"}};
constexpr LegendBit kHighEBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                    {4, "CKOPT"}, {5, "SPIEN"}, {6, "JTAGEN"}, {7, "OSDEN"}};
constexpr LegendBit kHighFBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"},
                                    {3, "EESAVE"}, {6, "JTAGEN"}, {7, "OSDEN"}};
constexpr LegendBit kHighGBits[] = {{0, "BODLEVEL0"}, {1, "BODLEVEL1"}, {2, "BODLEVEL2"},
                                    {3, "EESAVE"}, {4, "WDTON"}, {5, "SPIEN"}, {6, "DWEN"},
                                    {7, "RSTDISBL"}};
constexpr LegendBit kHighHBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                    {4, "CKOPT"}, {5, "SPIEN"}, {6, "WDTON"}, {7, "S8515C"}};
constexpr LegendBit kHighIBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                    {4, "CKOPT"}, {5, "SPIEN"}, {6, "WDTON"}, {7, "S8535C"}};
constexpr LegendBit kHighJBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}};
constexpr LegendBit kHighT13Bits[] = {{4, "SELFPRGEN"}, {3, "DWEN"}, {2, "BODLEVEL1"},
                                      {1, "BODLEVEL0"}, {0, "RSTDISBL"}};
constexpr LegendBit kHighT25Bits[] = {{7, "RSTDISBL"}, {6, "DWEN"}, {5, "SPIEN"}, {4, "WDTON"},
                                      {3, "EESAVE"}, {2, "BODLEVEL2"}, {1, "BODLEVEL1"},
                                      {0, "BODLEVEL0"}};
constexpr LegendBit kHighT26Bits[] = {{0, "BODEN"}, {1, "BODLEVEL"}, {2, "EESAVE"}, {3, "SPIEN"},
                                      {4, "RSTDISBL"}};
constexpr LegendBit kHighT2313Bits[] = {{0, "RSTDISABL"}, {1, "BODLEVEL0"}, {2, "BODLEVEL1"},
                                        {3, "BODLEVEL2"}, {4, "WDTON"}, {5, "SPIEN"},
                                        {6, "EESAVE"}, {7, "DWEN"}};

constexpr Legend kHighA = makeLegend(spacedStyle(7), kHighABits);
constexpr Legend kHighB = makeLegend(spacedStyle(7), kHighBBits);
constexpr Legend kHighC = makeLegend(spacedStyle(7), kHighCBits);
constexpr Legend kHighD = makeLegend(spacedStyle(7), kHighDBits);
constexpr Legend kHighE = makeLegend(spacedStyle(7), kHighEBits);
constexpr Legend kHighF = makeLegend(spacedStyle(7), kHighFBits);
constexpr Legend kHighG = makeLegend(spacedStyle(9), kHighGBits);
constexpr Legend kHighH = makeLegend(kPlainStyle, kHighHBits);
constexpr Legend kHighI = makeLegend(kPlainStyle, kHighIBits);
constexpr Legend kHighJ = makeLegend(kPlainStyle, kHighJBits);
constexpr Legend kHighT13 = makeLegend(spacedStyle(9), kHighT13Bits);
constexpr Legend kHighT25 = makeLegend(spacedStyle(9), kHighT25Bits);
constexpr Legend kHighT26 = makeLegend(kTightStyle, kHighT26Bits);
constexpr Legend kHighT2313 = makeLegend(spacedStyle(9), kHighT2313Bits);

// ---- extended fuse bytes -----------------------------------------------------
constexpr LegendBit kExtABits[] = {{0, "WDTON"}, {1, "M103C"}};
constexpr LegendBit kExtBBits[] = {{0, "TA0SEL"}, {1, "BODLEVEL0"}, {2, "BODLEVEL1"},
                                   {3, "BODLEVEL2"}};
constexpr LegendBit kExtCBits[] = {{0, "RESERVED"}, {1, "BODLEVEL0"}, {2, "BODLEVEL1"},
                                   {3, "BODLEVEL2"}};
constexpr LegendBit kExtDBits[] = {{0, "BODLEVEL0"}, {1, "BODLEVEL1"}, {2, "BODLEVEL2"}};
// The ATmega169 has its BOD levels one bit up; bit 0 is unused.
constexpr LegendBit kExt169Bits[] = {{1, "BODLEVEL0"}, {2, "BODLEVEL1"}, {3, "BODLEVEL2"}};
constexpr LegendBit kExtEBits[] = {{1, "BODLEVEL0"}, {2, "BODLEVEL1"}, {3, "BODLEVEL2"},
                                   {4, "M161C"}};
constexpr LegendBit kExtFBits[] = {{0, "RSTDISBL"}, {1, "BODLEVEL0"}, {2, "BODLEVEL1"}};
constexpr LegendBit kExtGBits[] = {{0, "SELFPRGEN"}};
constexpr LegendBit kExtHBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}};
constexpr LegendBit kExtIBits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {4, "PSCRV"},
                                   {5, "PSC0RB"}, {6, "PSC1RB"}, {7, "PSC2RB"}};
constexpr LegendBit kExtT2313Bits[] = {{0, "SPMEN"}};

constexpr Legend kExtA = makeLegend(spacedStyle(5), kExtABits);
constexpr Legend kExtB = makeLegend(spacedStyle(9), kExtBBits);
constexpr Legend kExtC = makeLegend(spacedStyle(9), kExtCBits);
constexpr Legend kExtD = makeLegend(spacedStyle(9), kExtDBits);
constexpr Legend kExt169 = makeLegend(spacedStyle(9), kExt169Bits);
constexpr Legend kExtE = makeLegend(spacedStyle(9), kExtEBits);
constexpr Legend kExtF = makeLegend(spacedStyle(9), kExtFBits);
constexpr Legend kExtG = makeLegend(spacedStyle(9), kExtGBits);
constexpr Legend kExtH = makeLegend(spacedStyle(7), kExtHBits);
constexpr Legend kExtI = makeLegend(spacedStyle(9), kExtIBits);
constexpr Legend kExtT25 = makeLegend(kSelfprgStyle, kExtGBits);
constexpr Legend kExtT2313 = makeLegend(spacedStyle(0), kExtT2313Bits);

// ---- names that only the help texts use (where help and printout differ) ----
constexpr LegendBit kHelpLockBBits[] = {{0, "Lock bit 1"}, {1, "Lock bit 2"},
                                        {2, "Boot loc bit 01"}, {3, "Boot loc bit 02"},
                                        {4, "Boot loc bit 11"}, {5, "Boot loc bit 12"}};
constexpr LegendBit kHelpLock8515Bits[] = {{0, "Lock Bit 1"}, {1, "Lock Bit 2"},
                                           {2, "Boot Loc Bit 01"}, {3, "Boot Loc Bit 02"},
                                           {4, "Boot Loc Bit 11"}, {5, "Boot Loc Bit 12"}};
constexpr LegendBit kHelpLockTinyBits[] = {{0, "Lock bit 1"}, {1, "Lock bit 2"}};
constexpr LegendBit kHelpHigh323Bits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"},
                                          {3, "EESAVE"}, {6, "JTAGEN"}, {7, "OCDEN"}};

constexpr Legend kHelpLockB = makeLegend(kPlainStyle, kHelpLockBBits);
constexpr Legend kHelpLock8515 = makeLegend(kPlainStyle, kHelpLock8515Bits);
constexpr Legend kHelpLockTiny = makeLegend(kPlainStyle, kHelpLockTinyBits);
constexpr Legend kHelpHigh323 = makeLegend(kPlainStyle, kHelpHigh323Bits);
constexpr Legend kHelpLow103 = makeLegend(kPlainStyle, kLow103WriteBits);

// ---- help texts ----------------------------------------------------------------
constexpr HelpLine T(const char* text) { return {text, nullptr, nullptr}; }
constexpr const char kIndentA[] = "          ";
constexpr const char kIndentB[] = "              ";
constexpr HelpLine A(const Legend& bits) { return {nullptr, kIndentA, &bits}; }
constexpr HelpLine B(const Legend& bits) { return {nullptr, kIndentB, &bits}; }

// Layout A
constexpr HelpLine kA_Lock[] = {T("    /rlock               - READ  Lock bits\n"),
                                T("    /lock + /lockcode=.. - WRITE Lock bits\n")};
constexpr const char kA_End[] = "            (1 - set, 0 - reset!!)\n";
constexpr const char kA_Low1[] = "    /rfuse     - READ  Fuse bits (low)\n";
constexpr const char kA_Low2[] = "    /wfuse=..  - WRITE Fuse bits (low)\n";
constexpr const char kA_High1[] = "    /rfuseh    - READ  Fuse bits (hgh)\n";
constexpr const char kA_High2[] = "    /wfuseh=.. - WRITE Fuse bits (hgh)\n";
constexpr const char kA_Ext1[] = "    /rfusee    - READ  Fuse bits (ext)\n";
constexpr const char kA_Ext2[] = "    /wfusee=.. - WRITE Fuse bits (ext)\n";
constexpr const char kReadCb[] = "    /readcb   - READ Calibration Byte\n";

// Layout B
constexpr const char kB_Lock[] = "    /rlock - READ Lock bits\n";
constexpr const char kB_LockFor[] = "    For Read lock and Write Lock bits operations:\n";
constexpr const char kB_End[] = "              (1 - set, 0 - reset)\n";
constexpr const char kB_Low1[] = "    /rfuse         - READ Low  Fuse bits\n";
constexpr const char kB_Low2[] = "    /wfuse=..      - WRITE Low Fuse bits\n";
constexpr const char kB_Fuse1[] = "    /rfuse         - READ Fuse bits\n";
constexpr const char kB_Fuse2[] = "    /wfuse=..      - WRITE Fuse bits\n";
constexpr const char kB_High1[] = "    /rfuseh        - READ High Fuse bits\n";
constexpr const char kB_High2[] = "    /wfuseh=..     - WRITE High Fuse bits\n";
constexpr const char kB_Ext1[] = "    /rfusee        - READ Extended Fuse bits\n";
constexpr const char kB_Ext2[] = "    /wfusee=..     - WRITE Extended Fuse bits\n";

using HelpA = std::array<HelpLine, 16>;
using HelpANoExt = std::array<HelpLine, 13>;
using HelpB = std::array<HelpLine, 16>;
using HelpBNoExt = std::array<HelpLine, 12>;

constexpr HelpA helpA(const Legend& low, const Legend& high, const Legend& ext) {
    return {{kA_Lock[0], kA_Lock[1], A(kLockA), T(kA_End),
             T(kA_Low1), T(kA_Low2), A(low), T(kA_End),
             T(kA_High1), T(kA_High2), A(high),
             T(kA_Ext1), T(kA_Ext2), A(ext), T(kA_End),
             T(kReadCb)}};
}
constexpr HelpANoExt helpANoExt(const Legend& lock, const Legend& low, const Legend& high) {
    return {{kA_Lock[0], kA_Lock[1], A(lock), T(kA_End),
             T(kA_Low1), T(kA_Low2), A(low), T(kA_End),
             T(kA_High1), T(kA_High2), A(high), T(kA_End),
             T(kReadCb)}};
}
constexpr HelpB helpB(const Legend& lock, const Legend& low, const Legend& high,
                      const Legend& ext) {
    return {{T(kB_Lock), T(kB_LockFor), B(lock),
             T(kB_Low1), T(kB_Low2), B(low), T(kB_End),
             T(kB_High1), T(kB_High2), B(high), T(kB_End),
             T(kB_Ext1), T(kB_Ext2), B(ext), T(kB_End),
             T(kReadCb)}};
}
constexpr HelpBNoExt helpBNoExt(const Legend& lock, const char* low1, const char* low2,
                           const Legend& low, const char* high1, const char* high2,
                           const Legend& high, const char* readCb) {
    return {{T(kB_Lock), T(kB_LockFor), B(lock),
             T(low1), T(low2), B(low), T(kB_End),
             T(high1), T(high2), B(high), T(kB_End),
             T(readCb)}};
}

constexpr const char kB_8515High1[] = "    /rfuseh        - READ Fuse-High bits\n";
constexpr const char kB_8515High2[] = "    /wfuseh=..     - WRITE Fuse-High bits\n";
constexpr const char kB_8515ReadCb[] = "    /readcb        - READ Calibration Byte\n";

constexpr auto kHelp8 = helpANoExt(kLockA, kLowA, kHighB);
constexpr auto kHelp16 = helpANoExt(kLockA, kLowA, kHighA);
constexpr auto kHelpT26 = helpANoExt(kLockT26, kLowT26, kHighT26);
// WDTON is extended fuse bit 0 and M103C bit 1, in the help as in the printout.
constexpr auto kHelp128 = helpA(kLowA, kHighA, kExtA);
constexpr auto kHelpCan128 = helpA(kLowB, kHighC, kExtB);
constexpr auto kHelp165 = helpA(kLowB, kHighC, kExtC);
constexpr auto kHelp1281 = helpA(kLowB, kHighC, kExtD);

// These helps call high fuse bit 7 OCDEN where the printout says OSDEN.
constexpr auto kHelp162 = helpB(kHelpLockB, kLowC, kHighC, kExtE);
constexpr auto kHelp169 = helpB(kHelpLockB, kLowC, kHighC, kExt169);
constexpr auto kHelp329 = helpB(kHelpLockB, kLowC, kHighC, kExtF);
constexpr auto kHelp32 =
    helpBNoExt(kHelpLockB, kB_Low1, kB_Low2, kLowD, kB_High1, kB_High2, kHighA, kReadCb);
constexpr auto kHelp323 =
    helpBNoExt(kHelpLockB, kB_Low1, kB_Low2, kLowE, kB_High1, kB_High2, kHelpHigh323, kReadCb);

constexpr auto kHelp48 = helpB(kHelpLockB, kLowC, kHighG, kExtG);
constexpr auto kHelp88 = helpB(kHelpLockB, kLowC, kHighG, kExtH);
constexpr auto kHelpPwm = helpB(kHelpLockB, kLowC, kHighG, kExtI);
constexpr auto kHelpT25 = helpB(kHelpLockTiny, kLowC, kHighT25, kExtT25);
constexpr auto kHelpT2313 = helpB(kHelpLockTiny, kLowC, kHighT2313, kExtT2313);
constexpr auto kHelpT13 =
    helpBNoExt(kHelpLockTiny, kB_Low1, kB_Low2, kLowT13, kB_High1, kB_High2, kHighT13, kReadCb);
constexpr auto kHelp163 =
    helpBNoExt(kHelpLockB, kB_Fuse1, kB_Fuse2, kLowG, kB_High1, kB_High2, kHighJ, kReadCb);
constexpr auto kHelp8515 = helpBNoExt(kHelpLock8515, kB_Fuse1, kB_Fuse2, kLowF, kB_8515High1,
                                 kB_8515High2, kHighH, kB_8515ReadCb);
constexpr auto kHelp8535 = helpBNoExt(kHelpLock8515, kB_Fuse1, kB_Fuse2, kLowF, kB_8515High1,
                                 kB_8515High2, kHighI, kB_8515ReadCb);

constexpr HelpLine kHelp161[] = {T(kB_Lock), T(kB_LockFor), B(kHelpLockB),
                                 T(kB_Fuse1), T(kB_Fuse2), B(kLowH), T(kB_End)};
constexpr HelpLine kHelp103[] = {T(kB_Lock),
                                 T("    /rfuse - READ Fuse bits\n"),
                                 T("    /wfuse=.. - WRITE Fuse bits\n"), B(kHelpLow103),
                                 T(kB_End)};

template <std::size_t N>
constexpr HelpText help(const std::array<HelpLine, N>& lines) {
    return {lines.data(), N};
}
template <std::size_t N>
constexpr HelpText help(const HelpLine (&lines)[N]) {
    return {lines, N};
}

constexpr HelpText kH8 = help(kHelp8), kH16 = help(kHelp16), kHT26 = help(kHelpT26),
                   kH128 = help(kHelp128), kHCan = help(kHelpCan128), kH165 = help(kHelp165),
                   kH1281 = help(kHelp1281), kH162 = help(kHelp162), kH169 = help(kHelp169),
                   kH329 = help(kHelp329), kH48 = help(kHelp48), kH88 = help(kHelp88),
                   kHPwm = help(kHelpPwm), kHT25 = help(kHelpT25), kHT2313 = help(kHelpT2313),
                   kH32 = help(kHelp32), kH323 = help(kHelp323), kH163 = help(kHelp163),
                   kHT13 = help(kHelpT13), kH8515 = help(kHelp8515), kH8535 = help(kHelp8535),
                   kH161 = help(kHelp161), kH103 = help(kHelp103);

// ---- later chips: names and positions from the avr-libc device headers -------
constexpr LegendBit kLowSutCkselBits[] = {{0, "SUT_CKSEL0"}, {1, "SUT_CKSEL1"}, {2, "SUT_CKSEL2"},
                                          {3, "SUT_CKSEL3"}, {4, "SUT_CKSEL4"}, {5, "SUT_CKSEL5"},
                                          {6, "CKOUT"}, {7, "CKDIV8"}};
constexpr LegendBit kHigh328Bits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                      {4, "WDTON"}, {5, "SPIEN"}, {6, "DWEN"}, {7, "RSTDISBL"}};
constexpr LegendBit kHighU2Bits[] = {{0, "BOOTRST"}, {1, "BOOTSZ0"}, {2, "BOOTSZ1"}, {3, "EESAVE"},
                                     {4, "WDTON"}, {5, "SPIEN"}, {6, "RSTDISBL"}, {7, "DWEN"}};
constexpr LegendBit kHighT2313ABits[] = {{0, "RSTDISBL"}, {1, "BODLEVEL0"}, {2, "BODLEVEL1"},
                                         {3, "BODLEVEL2"}, {4, "WDTON"}, {5, "SPIEN"},
                                         {6, "EESAVE"}, {7, "DWEN"}};
constexpr LegendBit kExtHwbeBits[] = {{0, "BODLEVEL0"}, {1, "BODLEVEL1"}, {2, "BODLEVEL2"},
                                      {3, "HWBE"}};

// Names padded to the longest name of the byte.
constexpr Legend kLowSutCksel = makeLegend(spacedStyle(10), kLowSutCkselBits);
constexpr Legend kHigh328 = makeLegend(spacedStyle(8), kHigh328Bits);
constexpr Legend kHighU2 = makeLegend(spacedStyle(8), kHighU2Bits);
constexpr Legend kHighT2313A = makeLegend(spacedStyle(9), kHighT2313ABits);
constexpr Legend kExtHwbe = makeLegend(spacedStyle(9), kExtHwbeBits);

constexpr auto kHelp328 = helpB(kHelpLockB, kLowC, kHigh328, kExtD);
constexpr auto kHelp1284 = helpB(kHelpLockB, kLowC, kHighC, kExtD);
constexpr auto kHelp324 = helpB(kHelpLockB, kLowSutCksel, kHighC, kExtD);
constexpr auto kHelp32U4 = helpB(kHelpLockB, kLowC, kHighC, kExtHwbe);
constexpr auto kHelpU2 = helpB(kHelpLockB, kLowC, kHighU2, kExtHwbe);
constexpr auto kHelpT2313A = helpB(kHelpLockTiny, kLowC, kHighT2313A, kExtG);

constexpr HelpText kH1284 = help(kHelp1284);
constexpr HelpText kH328 = help(kHelp328), kH324 = help(kHelp324), kH32U4 = help(kHelp32U4),
                   kHU2 = help(kHelpU2), kHT2313A = help(kHelpT2313A);

// ---- one row per device ----------------------------------------------------------
constexpr AvrTexts kRows[] = {
    // device          lock        low       high        extended   help     CB
    {kDevATMEGA103,    &kLockD,    &kLowI,   nullptr,    nullptr,   &kH103,  0},
    {kDevATMEGA603,    &kLockD,    &kLowI,   nullptr,    nullptr,   &kH103,  0},
    {kDevATMEGA161,    &kLockC,    &kLowH,   nullptr,    nullptr,   &kH161,  0},
    {kDevATMEGA163,    &kLockC,    &kLowG,   &kHighJ,    nullptr,   &kH163,  1},
    {kDevATMEGA8515,   &kLockC,    &kLowF,   &kHighH,    nullptr,   &kH8515, 1},
    {kDevATMEGA8535,   &kLockC,    &kLowF,   &kHighI,    nullptr,   &kH8535, 4},
    {kDevATMEGA128,    &kLockA,    &kLowA,   &kHighA,    &kExtA,    &kH128,  4},
    {kDevATMEGA64,     &kLockA,    &kLowA,   &kHighA,    &kExtA,    &kH128,  1},
    {kDevATMEGA16,     &kLockA,    &kLowA,   &kHighA,    nullptr,   &kH16,   1},
    {kDevATMEGA8,      &kLockA,    &kLowA,   &kHighB,    nullptr,   &kH8,    1},
    {kDevAT90CAN128,   &kLockA,    &kLowB,   &kHighC,    &kExtB,    &kHCan,  1},
    {kDevATMEGA165,    &kLockA,    &kLowB,   &kHighC,    &kExtC,    &kH165,  1},
    {kDevATMEGA1281,   &kLockA,    &kLowB,   &kHighC,    &kExtD,    &kH1281, 1},
    {kDevATMEGA2561,   &kLockA,    &kLowB,   &kHighC,    &kExtD,    &kH1281, 1},
    {kDevATMEGA1280,   &kLockA,    &kLowB,   &kHighC,    &kExtD,    &kH1281, 1},
    {kDevATMEGA2560,   &kLockA,    &kLowB,   &kHighC,    &kExtD,    &kH1281, 1},
    {kDevATMEGA640,    &kLockA,    &kLowB,   &kHighC,    &kExtD,    &kH1281, 1},
    {kDevATMEGA162,    &kLockB,    &kLowC,   &kHighD,    &kExtE,    &kH162,  1},
    {kDevATMEGA169,    &kLockB,    &kLowC,   &kHighD,    &kExt169,  &kH169,  1},
    {kDevATMEGA32,     &kLockB,    &kLowD,   &kHighE,    nullptr,   &kH32,   1},
    {kDevATMEGA323,    &kLockB,    &kLowE,   &kHighF,    nullptr,   &kH323,  1},
    {kDevATMEGA48,     &kLockB,    &kLowC,   &kHighG,    &kExtG,    &kH48,   1},
    {kDevATMEGA88,     &kLockB,    &kLowC,   &kHighG,    &kExtH,    &kH88,   1},
    {kDevATMEGA168,    &kLockB,    &kLowC,   &kHighG,    &kExtH,    &kH88,   1},
    {kDevATMEGA329,    &kLockB,    &kLowC,   &kHighD,    &kExtF,    &kH329,  1},
    {kDevATMEGA3290,   &kLockB,    &kLowC,   &kHighD,    &kExtF,    &kH329,  1},
    {kDevATMEGA649,    &kLockB,    &kLowC,   &kHighD,    &kExtF,    &kH329,  1},
    {kDevATMEGA6490,   &kLockB,    &kLowC,   &kHighD,    &kExtF,    &kH329,  1},
    {kDevATMEGA325,    &kLockB,    &kLowC,   &kHighD,    &kExtF,    &kH329,  1},
    {kDevATMEGA3250,   &kLockB,    &kLowC,   &kHighD,    &kExtF,    &kH329,  1},
    {kDevATMEGA645,    &kLockB,    &kLowC,   &kHighD,    &kExtF,    &kH329,  1},
    {kDevATMEGA6450,   &kLockB,    &kLowC,   &kHighD,    &kExtF,    &kH329,  1},
    {kDevAT90PWM2,     &kLockB,    &kLowC,   &kHighG,    &kExtI,    &kHPwm,  1},
    {kDevAT90PWM3,     &kLockB,    &kLowC,   &kHighG,    &kExtI,    &kHPwm,  1},
    {kDevATINY26,      &kLockT26,  &kLowT26, &kHighT26,  nullptr,   &kHT26,  1},
    {kDevATINY2313,    &kLockT2313,&kLowC,   &kHighT2313,&kExtT2313,&kHT2313,2},
    {kDevATINY25,      &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY45,      &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY85,      &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY13,      &kLockT13,  &kLowT13, &kHighT13,  nullptr,   &kHT13,  1},
    // The ATmega328 and ATtiny88 headers name no fuse bits (328) or no
    // extended bit (88); each shares its datasheet with the ATmega328P or
    // ATtiny48 and is shown with that chip's names. ATmega164P/644/644P/1284P
    // print and help with the same names (OCDEN in both).
    {kDevATMEGA328P,   &kLockB,    &kLowC,   &kHigh328,  &kExtD,    &kH328,  1},
    {kDevATMEGA328,    &kLockB,    &kLowC,   &kHigh328,  &kExtD,    &kH328,  1},
    {kDevATMEGA168P,   &kLockB,    &kLowC,   &kHighG,    &kExtH,    &kH88,   1},
    {kDevATMEGA88P,    &kLockB,    &kLowC,   &kHighG,    &kExtH,    &kH88,   1},
    {kDevATMEGA48P,    &kLockB,    &kLowC,   &kHighG,    &kExtG,    &kH48,   1},
    {kDevATMEGA164P,   &kLockB,    &kLowC,   &kHighC,    &kExtD,    &kH1284, 1},
    {kDevATMEGA324P,   &kLockB,    &kLowSutCksel, &kHighC, &kExtD,  &kH324,  1},
    {kDevATMEGA644,    &kLockB,    &kLowC,   &kHighC,    &kExtD,    &kH1284, 1},
    {kDevATMEGA644P,   &kLockB,    &kLowC,   &kHighC,    &kExtD,    &kH1284, 1},
    {kDevATMEGA1284,   &kLockB,    &kLowSutCksel, &kHighC, &kExtD,  &kH324,  1},
    {kDevATMEGA1284P,  &kLockB,    &kLowC,   &kHighC,    &kExtD,    &kH1284, 1},
    {kDevATMEGA32U4,   &kLockB,    &kLowC,   &kHighC,    &kExtHwbe, &kH32U4, 1},
    {kDevATMEGA16U2,   &kLockB,    &kLowC,   &kHighU2,   &kExtHwbe, &kHU2,   1},
    {kDevATMEGA8U2,    &kLockB,    &kLowC,   &kHighU2,   &kExtHwbe, &kHU2,   1},
    {kDevATINY24,      &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY44,      &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY84,      &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY261,     &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY461,     &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY861,     &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY2313A,   &kLockT2313,&kLowC,   &kHighT2313A,&kExtG,   &kHT2313A,2},
    {kDevATINY4313,    &kLockT2313,&kLowC,   &kHighT2313A,&kExtG,   &kHT2313A,2},
    {kDevATINY48,      &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
    {kDevATINY88,      &kLockT13,  &kLowC,   &kHighT25,  &kExtT25,  &kHT25,  1},
};

// clang-format on

} // namespace

const Legend kFuse103Write = makeLegend(kPlainStyle, kLow103WriteBits);

void printHelp(const char* deviceName, const HelpText& help) {
    std::printf("\n -- Individual help %s --\n", deviceName);
    std::fputs("    Extend Functions :\n", stdout);
    for (std::size_t i = 0; i < help.count; ++i) {
        const HelpLine& line = help.lines[i];
        if (line.text) {
            std::fputs(line.text, stdout);
            continue;
        }
        for (int bit = 0; bit < 8; ++bit) {
            for (std::size_t k = 0; k < line.bits->count; ++k) {
                if (line.bits->bits[k].bit == bit)
                    std::printf("%sbit%d - %s\n", line.indent, bit, line.bits->bits[k].name);
            }
        }
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

const AvrTexts& avrTexts(DeviceIndex device) {
    for (const AvrTexts& row : kRows) {
        if (row.device == device) return row;
    }
    // Every paged AVR class passes its own index; reaching here is a build error.
    std::fprintf(stderr, "kestro: no texts for device %d\n", static_cast<int>(device));
    exitProgram(1);
}

} // namespace kestro
