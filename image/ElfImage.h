// avr-gcc executables (32-bit little-endian ELF): the loadable segments by
// physical (load) address. avr-gcc places flash at 0, the .eeprom section at
// 0x810000 and fuses, lock and signature above that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageData.h"

namespace kestro {

// kAvrEeprom: the EEPROM only where avr-gcc places it (0x810000), for an
// image that feeds both memories; a HEX file of one memory from 0 holds none.
enum class ImageMemory { kCode, kEeprom, kAvrEeprom };

constexpr std::uint32_t kAvrEepromBase = 0x810000;

bool looksLikeElf(const std::vector<std::uint8_t>& file);

// The segments of one memory, addressed within that memory (EEPROM from 0).
// False with a message naming the file offset when the file is not a valid
// AVR executable.
bool parseAvrElf(const std::vector<std::uint8_t>& file, ImageMemory memory,
                 std::vector<Segment>& out, std::string& error);

// Segments laid out in avr-gcc's address space (as avr-objcopy writes HEX
// with the .eeprom section at 0x810000): when any lies at 0x800000 or above,
// only those of the memory are kept, addressed within it. Others are left as
// they are (a HEX of one memory from 0).
void keepAvrMemory(std::vector<Segment>& segments, ImageMemory memory);

// What an AVR ELF file says about the chip beside its memories: avr-libc's
// FUSES (.fuse: low, high, extended byte), LOCKBITS (.lock) and
// <avr/signature.h> (.signature: the signature bytes last first), as the
// chip stores them.
struct AvrElfSections {
    bool elf = false; // an ELF file whose section table could be read
    bool avr = false; // its machine is the AVR (83)
    std::vector<std::uint8_t> fuse, lock, signature;
};

// The sections of an ELF file named name; a file that is no ELF, or cannot be
// read, leaves out.elf false. An Intel HEX file written whole by avr-objcopy
// gives the same bytes from its 0x820000, 0x830000 and 0x840000 records (any
// record at 0x800000 or above makes it an AVR program).
void readAvrElfSections(const std::string& name, AvrElfSections& out);

} // namespace kestro
