// The eight operation modes: byte loops for memories moved byte by byte,
// the device's own paged operations for the others.
#pragma once

#include "app/Options.h"
#include "engine/SpiChip.h"

namespace kestro {

enum class OpResult {
    kDone,    // the operation ran to its end (errors, if any, are noted)
    kStopped, // Escape ended a byte loop early
    kFailed,  // a file error: message printed, finish called; exit status 1
};

// Verify reads per written byte, and write attempts per EEPROM byte.
constexpr int kVerifyReads = 200;
constexpr int kEepromAttempts = 20;
// Delay units after each byte write.
constexpr unsigned kWriteDelay = 20;

OpResult runOperation(SPI_CHIP& chip, RunSettings& settings);

} // namespace kestro
