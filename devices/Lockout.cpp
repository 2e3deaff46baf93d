#include "devices/Lockout.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "port/Host.h"

namespace kestro {
namespace {

struct FuseBit {
    std::int8_t byte; // FuseByte as int; -1: the chip has no such bit
    std::int8_t bit;
};
constexpr FuseBit kNone{-1, 0};
constexpr FuseBit kLow(int bit) {
    return {0, static_cast<std::int8_t>(bit)};
}
constexpr FuseBit kHigh(int bit) {
    return {1, static_cast<std::int8_t>(bit)};
}
constexpr FuseBit kExt(int bit) {
    return {2, static_cast<std::int8_t>(bit)};
}

// CKSEL in the low bits of the low fuse byte; `internal` has bit v set when
// CKSEL value v runs the chip from an on-chip oscillator. Chips without a
// selection (width 0) are not listed: their clock is what it always was.
struct ClockSelect {
    std::uint8_t width;
    std::uint16_t internal;
};
constexpr ClockSelect kFixed{0, 0};
constexpr ClockSelect kRc1To4{4, 0x001E};        // 0001..0100 calibrated RC
constexpr ClockSelect kRc2To4{4, 0x001C};        // 0010..0100 calibrated RC
constexpr ClockSelect kRc2And3{4, 0x000C};       // 0010 RC, 0011 128 kHz (or reserved)
constexpr ClockSelect kPllRc128{4, 0x000E};      // 0001 PLL, 0010 RC, 0011 128 kHz / PLL
constexpr ClockSelect kTiny25Clock{4, 0x001E};   // 0001 PLL, 0010 RC, 0011 RC, 0100 128 kHz
constexpr ClockSelect kTiny84Clock{4, 0x0014};   // 0010 RC, 0100 128 kHz
constexpr ClockSelect kTiny2313Clock{4, 0x0054}; // 0010 4 MHz, 0100 8 MHz, 0110 128 kHz
constexpr ClockSelect kTiny48Clock{2, 0x000C};   // CKSEL1..0: 10 RC, 11 128 kHz
constexpr ClockSelect kTiny13Clock{2, 0x000E};   // 01 4.8 MHz, 10 9.6 MHz, 11 128 kHz
constexpr ClockSelect kTiny22Clock{1, 0x0001};   // RCEN programmed: internal RC

struct LockoutFacts {
    const char* name;
    FuseBit rstdisbl;
    FuseBit dwen;
    ClockSelect clock;
};

// Every device of the catalogue. The AT89S (whose ISP-enable fuse is handled
// on its own), the AT90S and the ATmega103/603/161 run from a crystal or
// clock whatever their fuses say.
// clang-format off
constexpr LockoutFacts kFacts[] = {
    {"AT89S8252",   kNone,    kNone,    kFixed},
    {"AT89S53",     kNone,    kNone,    kFixed},
    {"AT89S51",     kNone,    kNone,    kFixed},
    {"AT89S52",     kNone,    kNone,    kFixed},
    {"AT89S2051",   kNone,    kNone,    kFixed},
    {"AT89S4051",   kNone,    kNone,    kFixed},
    {"AT89S8253",   kNone,    kNone,    kFixed},
    {"AT90S8515",   kNone,    kNone,    kFixed},
    {"AT90S8535",   kNone,    kNone,    kFixed},
    {"AT90S2313",   kNone,    kNone,    kFixed},
    {"AT90S2323",   kNone,    kNone,    kFixed},
    {"AT90S4414",   kNone,    kNone,    kFixed},
    {"AT90S4434",   kNone,    kNone,    kFixed},
    {"AT90S1200",   kNone,    kNone,    kFixed},
    {"ATMEGA103",   kNone,    kNone,    kFixed},
    {"ATMEGA603",   kNone,    kNone,    kFixed},
    {"ATMEGA161",   kNone,    kNone,    kFixed},
    {"ATMEGA163",   kNone,    kNone,    kRc2To4},
    {"ATINY12",     kLow(4),  kNone,    kRc2To4},
    {"ATINY15",     kLow(4),  kNone,    kFixed},
    {"ATINY22",     kNone,    kNone,    kTiny22Clock},
    {"ATMEGA128",   kNone,    kNone,    kRc1To4},
    {"ATMEGA64",    kNone,    kNone,    kRc1To4},
    {"ATMEGA32",    kNone,    kNone,    kRc1To4},
    {"ATMEGA323",   kNone,    kNone,    kRc1To4},
    {"ATMEGA16",    kNone,    kNone,    kRc1To4},
    {"ATMEGA8",     kHigh(7), kNone,    kRc1To4},
    {"ATMEGA8515",  kNone,    kNone,    kRc1To4},
    {"ATMEGA8535",  kNone,    kNone,    kRc1To4},
    {"ATINY26",     kHigh(4), kNone,    kRc1To4},
    {"ATMEGA162",   kNone,    kNone,    kRc2And3},
    {"ATMEGA169",   kNone,    kNone,    kRc2And3},
    {"ATMEGA165",   kNone,    kNone,    kRc2And3},
    {"AT90CAN128",  kNone,    kNone,    kRc2And3},
    {"ATMEGA329",   kExt(0),  kNone,    kRc2And3},
    {"ATMEGA3290",  kExt(0),  kNone,    kRc2And3},
    {"ATMEGA649",   kExt(0),  kNone,    kRc2And3},
    {"ATMEGA6490",  kExt(0),  kNone,    kRc2And3},
    {"ATMEGA325",   kExt(0),  kNone,    kRc2And3},
    {"ATMEGA3250",  kExt(0),  kNone,    kRc2And3},
    {"ATMEGA645",   kExt(0),  kNone,    kRc2And3},
    {"ATMEGA6450",  kExt(0),  kNone,    kRc2And3},
    {"ATMEGA48",    kHigh(7), kHigh(6), kRc2And3},
    {"ATMEGA88",    kHigh(7), kHigh(6), kRc2And3},
    {"ATMEGA168",   kHigh(7), kHigh(6), kRc2And3},
    {"ATMEGA48P",   kHigh(7), kHigh(6), kRc2And3},
    {"ATMEGA88P",   kHigh(7), kHigh(6), kRc2And3},
    {"ATMEGA168P",  kHigh(7), kHigh(6), kRc2And3},
    {"ATMEGA328P",  kHigh(7), kHigh(6), kRc2And3},
    {"ATMEGA328",   kHigh(7), kHigh(6), kRc2And3}, // shares the ATmega328P's datasheet
    {"AT90PWM2",    kHigh(7), kHigh(6), kPllRc128},
    {"AT90PWM3",    kHigh(7), kHigh(6), kPllRc128},
    {"ATMEGA640",   kNone,    kNone,    kRc2And3},
    {"ATMEGA1280",  kNone,    kNone,    kRc2And3},
    {"ATMEGA1281",  kNone,    kNone,    kRc2And3},
    {"ATMEGA2560",  kNone,    kNone,    kRc2And3},
    {"ATMEGA2561",  kNone,    kNone,    kRc2And3},
    {"ATMEGA164P",  kNone,    kNone,    kRc2And3},
    {"ATMEGA324P",  kNone,    kNone,    kRc2And3},
    {"ATMEGA644",   kNone,    kNone,    kRc2And3},
    {"ATMEGA644P",  kNone,    kNone,    kRc2And3},
    {"ATMEGA1284",  kNone,    kNone,    kRc2And3},
    {"ATMEGA1284P", kNone,    kNone,    kRc2And3},
    {"ATMEGA32U4",  kNone,    kNone,    kRc2And3},
    {"ATMEGA16U2",  kHigh(6), kHigh(7), kRc2And3},
    {"ATMEGA8U2",   kHigh(6), kHigh(7), kRc2And3},
    {"ATINY13",     kHigh(0), kHigh(3), kTiny13Clock},
    {"ATINY25",     kHigh(7), kHigh(6), kTiny25Clock},
    {"ATINY45",     kHigh(7), kHigh(6), kTiny25Clock},
    {"ATINY85",     kHigh(7), kHigh(6), kTiny25Clock},
    {"ATINY24",     kHigh(7), kHigh(6), kTiny84Clock},
    {"ATINY44",     kHigh(7), kHigh(6), kTiny84Clock},
    {"ATINY84",     kHigh(7), kHigh(6), kTiny84Clock},
    {"ATINY261",    kHigh(7), kHigh(6), kPllRc128},
    {"ATINY461",    kHigh(7), kHigh(6), kPllRc128},
    {"ATINY861",    kHigh(7), kHigh(6), kPllRc128},
    {"ATINY2313",   kHigh(0), kHigh(7), kTiny2313Clock},
    {"ATINY2313A",  kHigh(0), kHigh(7), kTiny2313Clock},
    {"ATINY4313",   kHigh(0), kHigh(7), kTiny2313Clock},
    {"ATINY48",     kHigh(7), kHigh(6), kTiny48Clock},
    {"ATINY88",     kHigh(7), kHigh(6), kTiny48Clock},
};
// clang-format on

const LockoutFacts* factsFor(const char* name) {
    for (const LockoutFacts& f : kFacts)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

bool programs(FuseBit b, FuseByte which, unsigned stored) {
    return b.byte == static_cast<int>(which) && !((stored >> b.bit) & 1u);
}

} // namespace

bool hasLockoutFacts(const char* deviceName) {
    return factsFor(deviceName) != nullptr;
}

unsigned lockoutRisks(const char* deviceName, FuseByte which, unsigned stored) {
    const LockoutFacts* f = factsFor(deviceName);
    if (!f) return 0;
    unsigned risks = 0;
    if (programs(f->rstdisbl, which, stored)) risks |= kRiskResetDisabled;
    if (programs(f->dwen, which, stored)) risks |= kRiskDebugWire;
    if (which == FuseByte::Low && f->clock.width != 0) {
        const unsigned cksel = stored & ((1u << f->clock.width) - 1u);
        if (!((f->clock.internal >> cksel) & 1u)) risks |= kRiskOutsideClock;
    }
    return risks;
}

void warnLockout(const char* deviceName, FuseByte which, unsigned stored) {
    const unsigned risks = lockoutRisks(deviceName, which, stored);
    if (risks & kRiskResetDisabled)
        std::fputs("kestro: warning: this programs RSTDISBL: RESET becomes an I/O pin and serial "
                   "programming no longer reaches the chip; only high-voltage programming clears "
                   "it\n",
                   stderr);
    if (risks & kRiskDebugWire)
        std::fputs("kestro: warning: this programs DWEN: debugWIRE takes the RESET pin and serial "
                   "programming no longer reaches the chip; a debugWIRE tool or high-voltage "
                   "programming clears it\n",
                   stderr);
    if (risks & kRiskOutsideClock) {
        const LockoutFacts* f = factsFor(deviceName);
        const unsigned cksel = stored & ((1u << f->clock.width) - 1u);
        // CKSEL 0 (ATtiny22: RCEN unprogrammed) takes a clock signal.
        if (cksel == 0 || f->clock.width == 1)
            std::fputs("kestro: warning: this selects an external clock: the chip will answer "
                       "only with a clock signal on XTAL1\n",
                       stderr);
        else
            std::fprintf(stderr,
                         "kestro: warning: this selects a clock source outside the chip "
                         "(CKSEL=%X): it will answer only with a crystal, resonator or RC on "
                         "XTAL1/XTAL2 as selected, or a clock on XTAL1\n",
                         cksel);
    }
    std::fflush(stderr);
}

void warnAt89UserFuses(unsigned stored) {
    if (stored & 0x01)
        std::fputs("kestro: warning: this disables ISP: from the next reset the chip no longer "
                   "enters serial programming; only a parallel (high-voltage) programmer can "
                   "enable it again\n",
                   stderr);
    if (!(stored & 0x08))
        std::fputs("kestro: warning: this bypasses the crystal oscillator: the chip will run, and "
                   "answer, only with a clock signal on XTAL1\n",
                   stderr);
    std::fflush(stderr);
}

void printFuseNotation(const char* what, unsigned value, bool toWrite) {
    std::fflush(stdout);
    std::fprintf(stderr, "kestro: %s %s %02X (datasheet notation, 0 = programmed)\n", what,
                 toWrite ? "to be written:" : "=", value & 0xFFu);
    std::fflush(stderr);
}

bool readBackWritten(const char* what, unsigned stored, unsigned mask,
                     const std::function<unsigned()>& read) {
    // The writers wait out the write time (or poll RDY/BSY) before this.
    const unsigned got = read();
    if (((got ^ stored) & mask) == 0) return true;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "kestro: the %s did not take: the chip holds %02X, not %02X (compared "
                 "bits %02X)\n",
                 what, got & 0xFFu, stored & 0xFFu, mask & 0xFFu);
    std::fflush(stderr);
    noteRunError();
    return false;
}

} // namespace kestro
