// The non-volatile contents of one simulated chip (flash, EEPROM, user
// signature row, fuse and lock bytes) and the state file that keeps them
// between runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ChipTable.h"

namespace kestro::sim {

struct ChipState {
    const ChipInfo* chip = nullptr;
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> eeprom;
    std::vector<std::uint8_t> userRow;
    std::uint8_t fuse[3] = {0xFF, 0xFF, 0xFF};
    std::uint8_t lock = 0xFF; // 0 = programmed, as the chip holds it
    // The fuses in force (LockoutBit): what the chip latched when it last
    // left programming mode. A chip locked out here does not answer.
    std::uint8_t lockout = 0;

    // A chip as it leaves the factory: erased (0xFF), lock bits unprogrammed,
    // factory fuse values.
    static ChipState factoryNew(const ChipInfo& chip);

    // Loads path. A missing file gives a factory-new chip (missing = true).
    // A file that is not a state file, belongs to another chip or is damaged
    // is refused with one line in error.
    bool load(const std::string& path, const ChipInfo& chip, bool& missing, std::string& error);
    // Writes path through a temporary file and a rename, creating the
    // directories on the way.
    bool save(const std::string& path, std::string& error) const;
    // Whether save() can write path: checked before a run, so that a run
    // cannot program a chip whose state would then be lost.
    static bool writable(const std::string& path, std::string& error);
};

// A state file held for one run: two runs that shared it would each load the
// same chip, and the later save would drop what the other wrote. The lock is
// a file beside the state file (PATH.lock), since the state file itself is
// replaced at every save. Released when destroyed.
class StateLock {
public:
    StateLock() = default;
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Waits while another run holds path, saying so in one line on stderr.
    // False with error when the lock file cannot be made or a signal ended
    // the wait.
    bool acquire(const std::string& path, std::string& error);
    void release();

private:
    int fd_ = -1;
};

// $XDG_STATE_HOME/kestro/sim/NAME.state, else ~/.local/state/kestro/sim/NAME.state
// (on Windows under %LOCALAPPDATA%). Empty when no home is known.
std::string defaultStatePath(const char* chipName);

} // namespace kestro::sim
