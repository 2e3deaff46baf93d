// Intel HEX: the text format of avr-objcopy -O ihex, SDCC's .ihx and most
// programmers. Record types 00 data, 01 end of file, 02 extended segment
// address, 03 start segment address, 04 extended linear address, 05 start
// linear address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageData.h"

namespace kestro {

// True when the text is Intel HEX throughout: every line a record with the
// right checksum (blank lines aside), ending with the end-of-file record.
// Otherwise false with a message naming the line.
bool parseIntelHex(const std::vector<std::uint8_t>& text, std::vector<Segment>& out,
                   std::string& error);

// Records of 16 data bytes from the address base, with extended linear
// address records where the upper 16 bits change, and the end-of-file record.
std::string writeIntelHex(std::uint32_t base, const std::vector<std::uint8_t>& bytes);

} // namespace kestro
