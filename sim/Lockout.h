// What keeps a chip from answering on its programming pins once its fuses
// are in force: a reset pin turned into I/O (RSTDISBL), debugWIRE on the
// reset pin (DWEN), the 8051 ISP-enable fuse cleared, or a clock source that
// the board does not have. Fuses take effect when the chip leaves
// programming mode (or is powered down), not while it is being programmed.
#pragma once

#include <cstdint>

#include "sim/ChipTable.h"

namespace kestro::sim {

// Bits of ChipState::lockout.
enum LockoutBit : std::uint8_t {
    kResetDisabled = 0x01, // RSTDISBL programmed
    kDebugWire = 0x02,     // DWEN programmed
    kIspDisabled = 0x04,   // AT89S user fuse: ISP enable cleared
    kExternalClock = 0x08, // the clock comes from XTAL1/XTAL2, nothing on chip
};

// The lock-out bits that the fuse bytes (as the chip holds them) put in force.
std::uint8_t lockoutFromFuses(const ChipInfo& chip, const std::uint8_t fuse[3]);

// Whether the serial programming interface answers: no reset or ISP
// lock-out, and a clock (an on-chip one, or a crystal on the bench).
inline bool programmingReachable(std::uint8_t lockout, bool crystalFitted) {
    if (lockout & (kResetDisabled | kDebugWire | kIspDisabled)) return false;
    return crystalFitted || !(lockout & kExternalClock);
}

} // namespace kestro::sim
