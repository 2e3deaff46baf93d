// Settings of the simulated target: "key=value,key=value,...", from
// KESTRO_PORT=sim:... or, for the DlPortIO library, from KESTRO_SIM.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::sim {

// A key press scripted for tests: due at a virtual time or after a number of
// bytes have been shifted into the chip.
struct ScriptedKey {
    int code = 0;
    bool afterBytes = false;
    std::uint64_t when = 0; // nanoseconds, or bytes
};

struct SimSettings {
    std::string chip;  // empty: the device the program selected
    int cable = -1;    // -1: the program's cable (library: SPI)
    std::string state; // empty: the default state file
    std::uint64_t tickNs = 1000;
    unsigned writeTimePercent = 100;
    int base = -1; // library only; -1: 0x378

    bool noTarget = false;
    int misoStuck = -1; // 0 low, 1 high
    unsigned glitchEvery = 0;
    unsigned outOfStep = 0;
    bool stuckBusy = false;
    std::int64_t noProgram = -1;
    std::int64_t noErase = -1;
    bool crystal = true;     // xtal=0: nothing fitted at XTAL1/XTAL2
    std::uint64_t fckHz = 0; // the chip's clock; 0: 1 MHz for an AVR, 12 MHz for an AT89S

    std::vector<ScriptedKey> keys;
    std::string trace;
    std::string vcd;
    bool stats = false;
};

enum class SettingsFor { Backend, Library };

// false and one line in error for a malformed or unknown setting.
bool parseSimSettings(std::string_view text, SettingsFor where, SimSettings& out,
                      std::string& error);

} // namespace kestro::sim
