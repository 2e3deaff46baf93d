#include "sim/Lockout.h"

#include <cstring>

namespace kestro::sim {
namespace {

// Fuse index: 0 low (or the only fuse byte), 1 high, 2 extended; -1 none.
struct FuseBit {
    std::int8_t fuse;
    std::int8_t bit;
};
constexpr FuseBit kNone{-1, 0};

// CKSEL sits in the low bits of the low fuse byte. `internal` has bit v set
// when CKSEL value v runs the chip from an on-chip oscillator (calibrated RC,
// 128 kHz, PLL); every other value needs a crystal, resonator, RC network or
// clock at XTAL1. Width 0: no clock selection; internal bit 0 tells whether
// the chip has its own oscillator.
struct ClockSelect {
    std::uint8_t width;
    std::uint16_t internal;
};
constexpr ClockSelect kCrystalOnly{0, 0x0000};
constexpr ClockSelect kRcOnly{0, 0x0001};
constexpr ClockSelect kRc1To4{4, 0x001E};        // 0001..0100 calibrated RC (ATmega8 family)
constexpr ClockSelect kRc2To4{4, 0x001C};        // 0010..0100 calibrated RC
constexpr ClockSelect kRc2And3{4, 0x000C};       // 0010 RC, 0011 128 kHz (or reserved)
constexpr ClockSelect kPllRc128{4, 0x000E};      // 0001 PLL, 0010 RC, 0011 128 kHz / PLL
constexpr ClockSelect kTiny25Clock{4, 0x001E};   // 0001 PLL, 0010 RC, 0011 RC, 0100 128 kHz
constexpr ClockSelect kTiny84Clock{4, 0x0014};   // 0010 RC, 0100 128 kHz
constexpr ClockSelect kTiny2313Clock{4, 0x0054}; // 0010 4 MHz, 0100 8 MHz, 0110 128 kHz
constexpr ClockSelect kTiny48Clock{2, 0x000C};   // CKSEL1..0: 10 RC, 11 128 kHz
constexpr ClockSelect kTiny13Clock{2, 0x000E};   // 01 4.8 MHz, 10 9.6 MHz, 11 128 kHz
constexpr ClockSelect kTiny22Clock{1, 0x0001};   // RCEN programmed: internal RC

struct Facts {
    const char* name;
    FuseBit rstdisbl;
    FuseBit dwen;
    ClockSelect clock;
    bool ispFuse; // AT89S user fuse bit 0 enables ISP (0 = enabled)
};

// RSTDISBL and DWEN positions as the avr-libc device headers give them.
// clang-format off
constexpr Facts kFacts[] = {
    {"AT89S8252",  kNone,   kNone,   kCrystalOnly,  false},
    {"AT89S53",    kNone,   kNone,   kCrystalOnly,  false},
    {"AT89S51",    kNone,   kNone,   kCrystalOnly,  false},
    {"AT89S52",    kNone,   kNone,   kCrystalOnly,  false},
    {"AT89S2051",  kNone,   kNone,   kCrystalOnly,  true},
    {"AT89S4051",  kNone,   kNone,   kCrystalOnly,  true},
    {"AT89S8253",  kNone,   kNone,   kCrystalOnly,  true},
    {"AT90S8515",  kNone,   kNone,   kCrystalOnly,  false},
    {"AT90S8535",  kNone,   kNone,   kCrystalOnly,  false},
    {"AT90S2313",  kNone,   kNone,   kCrystalOnly,  false},
    {"AT90S2323",  kNone,   kNone,   kCrystalOnly,  false},
    {"AT90S4414",  kNone,   kNone,   kCrystalOnly,  false},
    {"AT90S4434",  kNone,   kNone,   kCrystalOnly,  false},
    {"AT90S1200",  kNone,   kNone,   kCrystalOnly,  false},
    {"ATMEGA103",  kNone,   kNone,   kCrystalOnly,  false},
    {"ATMEGA603",  kNone,   kNone,   kCrystalOnly,  false},
    {"ATMEGA161",  kNone,   kNone,   kCrystalOnly,  false},
    {"ATMEGA163",  kNone,   kNone,   kRc2To4,       false},
    {"ATINY12",    {0, 4},  kNone,   kRc2To4,       false},
    {"ATINY15",    {0, 4},  kNone,   kRcOnly,       false},
    {"ATINY22",    kNone,   kNone,   kTiny22Clock,  false},
    {"ATMEGA128",  kNone,   kNone,   kRc1To4,       false},
    {"ATMEGA64",   kNone,   kNone,   kRc1To4,       false},
    {"ATMEGA32",   kNone,   kNone,   kRc1To4,       false},
    {"ATMEGA323",  kNone,   kNone,   kRc1To4,       false},
    {"ATMEGA16",   kNone,   kNone,   kRc1To4,       false},
    {"ATMEGA8",    {1, 7},  kNone,   kRc1To4,       false},
    {"ATMEGA8515", kNone,   kNone,   kRc1To4,       false},
    {"ATMEGA8535", kNone,   kNone,   kRc1To4,       false},
    {"ATINY26",    {1, 4},  kNone,   kRc1To4,       false},
    {"ATMEGA162",  kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA169",  kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA165",  kNone,   kNone,   kRc2And3,      false},
    {"AT90CAN128", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA329",  {2, 0},  kNone,   kRc2And3,      false},
    {"ATMEGA3290", {2, 0},  kNone,   kRc2And3,      false},
    {"ATMEGA649",  {2, 0},  kNone,   kRc2And3,      false},
    {"ATMEGA6490", {2, 0},  kNone,   kRc2And3,      false},
    {"ATMEGA325",  {2, 0},  kNone,   kRc2And3,      false},
    {"ATMEGA3250", {2, 0},  kNone,   kRc2And3,      false},
    {"ATMEGA645",  {2, 0},  kNone,   kRc2And3,      false},
    {"ATMEGA6450", {2, 0},  kNone,   kRc2And3,      false},
    {"ATMEGA48",   {1, 7},  {1, 6},  kRc2And3,      false},
    {"ATMEGA88",   {1, 7},  {1, 6},  kRc2And3,      false},
    {"ATMEGA168",  {1, 7},  {1, 6},  kRc2And3,      false},
    {"ATMEGA48P",  {1, 7},  {1, 6},  kRc2And3,      false},
    {"ATMEGA88P",  {1, 7},  {1, 6},  kRc2And3,      false},
    {"ATMEGA168P", {1, 7},  {1, 6},  kRc2And3,      false},
    {"ATMEGA328P", {1, 7},  {1, 6},  kRc2And3,      false},
    {"ATMEGA328",  {1, 7},  {1, 6},  kRc2And3,      false},
    {"AT90PWM2",   {1, 7},  {1, 6},  kPllRc128,     false},
    {"AT90PWM3",   {1, 7},  {1, 6},  kPllRc128,     false},
    {"ATMEGA640",  kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA1280", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA1281", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA2560", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA2561", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA164P", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA324P", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA644",  kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA644P", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA1284", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA1284P",kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA32U4", kNone,   kNone,   kRc2And3,      false},
    {"ATMEGA16U2", {1, 6},  {1, 7},  kRc2And3,      false},
    {"ATMEGA8U2",  {1, 6},  {1, 7},  kRc2And3,      false},
    {"ATINY13",    {1, 0},  {1, 3},  kTiny13Clock,  false},
    {"ATINY25",    {1, 7},  {1, 6},  kTiny25Clock,  false},
    {"ATINY45",    {1, 7},  {1, 6},  kTiny25Clock,  false},
    {"ATINY85",    {1, 7},  {1, 6},  kTiny25Clock,  false},
    {"ATINY24",    {1, 7},  {1, 6},  kTiny84Clock,  false},
    {"ATINY44",    {1, 7},  {1, 6},  kTiny84Clock,  false},
    {"ATINY84",    {1, 7},  {1, 6},  kTiny84Clock,  false},
    {"ATINY261",   {1, 7},  {1, 6},  kPllRc128,     false},
    {"ATINY461",   {1, 7},  {1, 6},  kPllRc128,     false},
    {"ATINY861",   {1, 7},  {1, 6},  kPllRc128,     false},
    {"ATINY2313",  {1, 0},  {1, 7},  kTiny2313Clock,false},
    {"ATINY2313A", {1, 0},  {1, 7},  kTiny2313Clock,false},
    {"ATINY4313",  {1, 0},  {1, 7},  kTiny2313Clock,false},
    {"ATINY48",    {1, 7},  {1, 6},  kTiny48Clock,  false},
    {"ATINY88",    {1, 7},  {1, 6},  kTiny48Clock,  false},
};
// clang-format on

const Facts* factsFor(const char* name) {
    for (const Facts& f : kFacts)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

bool programmed(FuseBit b, const std::uint8_t fuse[3]) {
    return b.fuse >= 0 && !((fuse[b.fuse] >> b.bit) & 1);
}

} // namespace

std::uint8_t lockoutFromFuses(const ChipInfo& chip, const std::uint8_t fuse[3]) {
    const Facts* f = factsFor(chip.name);
    if (!f) return 0;
    std::uint8_t out = 0;
    // A fuse byte the chip does not have reads 0xFF and programs nothing.
    if (f->rstdisbl.fuse < chip.fuseCount && programmed(f->rstdisbl, fuse)) out |= kResetDisabled;
    if (f->dwen.fuse < chip.fuseCount && programmed(f->dwen, fuse)) out |= kDebugWire;
    if (f->ispFuse && (fuse[0] & 0x01)) out |= kIspDisabled;
    const unsigned cksel = chip.fuseCount > 0 ? fuse[0] & ((1u << f->clock.width) - 1u) : 0u;
    if (!((f->clock.internal >> cksel) & 1u)) out |= kExternalClock;
    // The 8051 cores clock from XTAL1/XTAL2 whatever their fuses say; the
    // oscillator bypass only changes what must be fitted there.
    return out;
}

} // namespace kestro::sim
