// The eight operation modes: byte loops for memories moved byte by byte,
// the device's own paged operations for the others.
#pragma once

#include <string>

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

// The modes that fill the image file from the chip.
bool modeReadsImage(int mode);

// Compares the signature bytes a chip reported (count of them) with the
// selected device's. True when they agree or the device has none to check;
// otherwise why says what was found, as the start of a sentence.
bool signatureMatches(const char* device, const unsigned char* bytes, int count, std::string& why);

} // namespace kestro
