// The option groups of the megaAVR drivers as data: which options a chip
// understands, in which search order, with which kinds and headings.
#pragma once

#include "devices/ExtOptions.h"

namespace kestro {

// What an option does once it won the search.
enum class ExtAction {
    kReadLock,
    kReadFuseLow,
    kWriteFuseLow,
    kReadFuseHigh,
    kWriteFuseHigh,
    kReadFuseExtended,
    kWriteFuseExtended,
    kReadCalibration,
};

struct GroupEntry {
    ExtAction action;
    const char* heading; // nullptr: the operation prints its own
};

// Options in search order with their kinds; entries[i] belongs to options[i].
struct OptionGroup {
    const ExtOption* options;
    const GroupEntry* entries;
    int count;
};

enum class OptionGroupId {
    k103,    // ATmega103/603, ATmega161
    k8515,   // ATmega8515/8535
    k128,    // ATmega64/128, AT90CAN128, ATmega165, ATmega640..2561
    k16,     // ATmega8/16, ATtiny26
    k162,    // ATmega162 and the polling branch below it, ATtiny25/45/85/2313
    k32,     // ATmega32/323, ATmega163
    kTiny13, // ATtiny13: the first six of k162
};

const OptionGroup& optionGroup(OptionGroupId id);

} // namespace kestro
