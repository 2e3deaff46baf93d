// Datasheet write times of every device, and the data-polling values of the
// AVR chips. While an AVR writes a flash or EEPROM byte, reading that
// location returns a fixed value (data polling) instead of the data. A byte
// equal to that value reads back "correct" at once, so the write must be
// waited out in full before the next instruction, or the chip, still busy,
// drops it.
#pragma once

#include <cstdint>

namespace kestro {

struct PollingWait {
    unsigned writeUs; // full write time of one byte (one page on paged memories), microseconds
    int busy[2];      // values read while busy, in the order they appear; -1: none

    bool readsAsBusy(unsigned char data) const { return data == busy[0] || data == busy[1]; }
    // `delay` units covering writeUs on a port of one access per microsecond:
    // one unit is 10 line writes of one read and one write each.
    unsigned delayUnits() const { return (writeUs + 19) / 20; }
};

struct AvrWriteTiming {
    const char* name; // device name as stored
    PollingWait flash;
    PollingWait eeprom;
    std::uint32_t eraseUs; // chip erase
    std::uint32_t fuseUs;  // fuse, lock and user-row writes
};

// The row of the named device; a row of zero times without polling values
// for a name that is not in the table.
const AvrWriteTiming& avrWriteTiming(const char* deviceName);

} // namespace kestro
