// Texts of the megaAVR and paged ATtiny drivers as data: the lock and fuse bit
// legends, the individual help sections, and one row per device naming the
// tables it prints with.
#pragma once

#include <cstddef>

#include "devices/DeviceTable.h"
#include "devices/Legend.h"

namespace kestro {

// One entry of a help section: a literal text, or the "bitN - NAME" lines of
// a byte in ascending bit order after a fixed indent (the names come from a
// legend table; its style does not matter here).
struct HelpLine {
    const char* text;
    const char* indent;
    const Legend* bits;
};

struct HelpText {
    const HelpLine* lines;
    std::size_t count;
};

// "\n -- Individual help NAME --\n", "    Extend Functions :\n", the lines, "\n".
void printHelp(const char* deviceName, const HelpText& help);

// What one device prints with. A null legend means the device has no such byte.
struct AvrTexts {
    DeviceIndex device;
    const Legend* lock;
    const Legend* fuseLow;
    const Legend* fuseHigh;
    const Legend* fuseExtended;
    const HelpText* help;
    int calibrationBytes; // bytes read by /READCB on the groups that loop
};

// The row of a megaAVR, AT90CAN, AT90PWM or paged ATtiny device.
const AvrTexts& avrTexts(DeviceIndex device);

// The ATmega103/603 fuse shown before a write: without its SPIEN line.
extern const Legend kFuse103Write;

} // namespace kestro
