// What the simulated chips are: one row of facts per device as the chip's
// datasheet gives them, and the AVR serial programming instructions as bit
// patterns. Nothing here is taken from the programmer's side.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro::sim {

enum class Family : std::uint8_t {
    At89ThreeByte, // AT89S8252, AT89S53: 3-byte instructions, address in the first byte
    At89FourByte,  // AT89S51/52/2051/4051: 4-byte instructions, 0x69 answers the enable
    At89Paged,     // AT89S8253: 4-byte and page instructions, MISO echoes one byte late
    AvrClassic,    // flash written byte by byte, data polling
    AvrPaged,      // flash written through a page buffer
};

struct ChipInfo {
    const char* name;     // as the programmer names it (ATMEGA8, ATINY13)
    const char* partName; // as Atmel names it (ATmega8)
    Family family;
    bool hasSignature;
    std::uint8_t signature[3];
    std::uint32_t flashBytes;
    std::uint32_t flashPage; // bytes per page write; 1: byte writes
    std::uint32_t eepromBytes;
    std::uint32_t eepromPage; // bytes per EEPROM page write; 1: byte writes only
    std::uint32_t userRow;    // 8051 user signature row bytes
    std::uint32_t flashWriteUs;
    std::uint32_t eepromWriteUs;
    std::uint32_t eraseUs;
    std::uint32_t fuseWriteUs;
    std::int16_t flashBusyRead;  // read-back of a location being written; -1 none
    std::int16_t eepromBusyRead; // (0x80 chips read 0x80, then 0x7F)
    std::uint8_t fuseCount;      // low (or the only one), high, extended
    std::uint8_t factoryFuse[3];
    bool lockReadHigh;                 // LB1, LB2 read back in bits 7, 6 (written in bits 1, 2)
    bool pollReady;                    // has the RDY/BSY poll instruction 0xF0
    std::int8_t spienFuse, spienBit;   // SPIEN, which serial writes cannot change
    std::int8_t eesaveFuse, eesaveBit; // EESAVE keeps the EEPROM through chip erase
    std::uint8_t calibrationCount;
    std::uint8_t calibration[4];
    const char* instructionSet; // AVR: rows of instructionRows() with this set name
};

struct InstructionRow {
    const char* set;
    const char* op;      // pgm_enable, flash.read_lo, lfuse.write, ...
    const char* pattern; // "1010.1100--0101.0011--xxxx.xxxx--xxxx.xxxx"
};

std::span<const ChipInfo> chipTable();
std::span<const InstructionRow> instructionRows();

// By programmer name or part name, case-insensitive, also as the compilers
// (ATTINY85) and avrdude (T85, M328P) name it, and with a grade letter
// (ATMEGA8A, ATMEGA8L, ATTINY85V); nullptr if unknown.
const ChipInfo* findChip(std::string_view name);

inline bool isAt89(Family f) {
    return f == Family::At89ThreeByte || f == Family::At89FourByte || f == Family::At89Paged;
}

} // namespace kestro::sim
