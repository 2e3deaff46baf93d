// avr-gcc executables (32-bit little-endian ELF): the loadable segments by
// physical (load) address. avr-gcc places flash at 0, the .eeprom section at
// 0x810000 and fuses, lock and signature above that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageData.h"

namespace kestro {

enum class ImageMemory { kCode, kEeprom };

constexpr std::uint32_t kAvrEepromBase = 0x810000;

bool looksLikeElf(const std::vector<std::uint8_t>& file);

// The segments of one memory, addressed within that memory (EEPROM from 0).
// False with a message naming the file offset when the file is not a valid
// AVR executable.
bool parseAvrElf(const std::vector<std::uint8_t>& file, ImageMemory memory,
                 std::vector<Segment>& out, std::string& error);

} // namespace kestro
