// Motorola S-records: S0 header, S1/S2/S3 data with 16/24/32-bit addresses,
// S5/S6 record counts, S7/S8/S9 termination.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageData.h"

namespace kestro {

// True when the text is S-records throughout: every line a record with the
// right checksum (blank lines aside), ending with a termination record, and a
// record count, where given, that matches. Otherwise false with a message
// naming the line.
bool parseSRecords(const std::vector<std::uint8_t>& text, std::vector<Segment>& out,
                   std::string& error);

// An S0 header, records of 16 data bytes with the shortest address that
// reaches the last byte, the record count and the matching termination record.
std::string writeSRecords(std::uint32_t base, const std::vector<std::uint8_t>& bytes);

} // namespace kestro
