// Fuse writes that can lock a chip out of serial programming, the fuse byte
// in datasheet notation, and the read-back that tells whether a written
// fuse or lock byte took.
#pragma once

#include <functional>

namespace kestro {

enum class FuseByte { Low, High, Extended }; // Low is also a chip's only fuse byte

// One stderr line for each way the byte about to be written (as the chip
// will hold it, 0 = programmed) cuts the chip off: RSTDISBL or DWEN
// programmed, or CKSEL selecting a clock source outside the chip. The
// facts come from the avr-libc device headers and the datasheets.
void warnLockout(const char* deviceName, FuseByte which, unsigned stored);

enum LockoutRisk : unsigned {
    kRiskResetDisabled = 1, // RSTDISBL programmed
    kRiskDebugWire = 2,     // DWEN programmed
    kRiskOutsideClock = 4,  // CKSEL selects a crystal, resonator, RC or clock at XTAL1
};
// What warnLockout warns of, as LockoutRisk bits.
unsigned lockoutRisks(const char* deviceName, FuseByte which, unsigned stored);

// Whether the table knows the device (every device of the catalogue).
bool hasLockoutFacts(const char* deviceName);

// The AT89S2051/4051/8253 user fuses as held (bit 0 ISP enable, bit 3
// oscillator bypass or external clock; 0 = enabled).
void warnAt89UserFuses(unsigned stored);

// "kestro: low fuse byte E1 (datasheet notation, 0 = programmed)" after a
// read; with `toWrite` the line names the byte a write is about to store.
void printFuseNotation(const char* what, unsigned value, bool toWrite);

// Reads the byte back once its write is over and compares the bits of `mask`
// with `stored`. A byte that did not take gets one stderr line and marks the
// run as failed (exit status 2). Returns whether it took.
bool readBackWritten(const char* what, unsigned stored, unsigned mask,
                     const std::function<unsigned()>& read);

} // namespace kestro
