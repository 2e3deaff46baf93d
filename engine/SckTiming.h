// SCK from the chip's clock. An AVR takes each SCK high and low phase of at
// least 2 of its clocks below 12 MHz and 3 at or above; an AT89S takes 8
// oscillator periods per phase (SCK below 1/16 of the crystal). /CLOCK=
// names the chip's clock, /SCK= the rate itself; either selects transfers
// timed on the host's monotonic clock. Without them the counted bit cells
// run, held to the phase of a 1 MHz AVR (an AT89S: a 12 MHz crystal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

// Chip families whose SCK limits differ.
enum class SckFamily : std::uint8_t { kAvr, kAt89 };

// "16M", "1m", "11.0592M", "8000K", "1000000" (Hz), each optionally followed
// by "Hz" in any case. False for anything else, for 0 and above 1 GHz.
bool parseFrequency(std::string_view text, std::uint64_t& hz);

// What the command line asked for; 0: not given.
struct SckRequest {
    std::uint64_t clockHz = 0;
    std::uint64_t sckHz = 0;
    bool timed() const { return clockHz != 0 || sckHz != 0; }
};

// Limits of what the options accept.
constexpr std::uint64_t kMinClockHz = 1000;
constexpr std::uint64_t kMaxClockHz = 40000000;
constexpr std::uint64_t kMinSckHz = 1000;
constexpr std::uint64_t kMaxSckHz = 20000000;

// One upper-cased argument: 0 not /CLOCK= or /SCK=; 1 taken into req (the
// first of each counts); -1 a malformed or impossible value, error says why.
int sckOption(const char* arg, SckRequest& req, std::string& error);

// Shortest SCK high or low phase in nanoseconds for a chip clocked at hz,
// rounded up.
std::uint32_t minSckPhaseNs(SckFamily family, std::uint64_t hz);
// The phase a request sets: the longer of what the chip's clock and the
// named SCK rate allow; 0 when nothing was asked.
std::uint32_t requestedPhaseNs(const SckRequest& req, SckFamily family);
// The floor of the counted bit cells.
inline std::uint32_t countedFloorNs(SckFamily family) {
    return minSckPhaseNs(family, family == SckFamily::kAt89 ? 12000000u : 1000000u);
}
// The SCK rate of a phase, in kHz, for messages.
inline std::uint64_t sckKhz(std::uint32_t phaseNs) {
    return phaseNs ? 1000000u / (2u * phaseNs) : 0;
}

// Power-up: RESET at its programming level and SCK low this long before
// the programming-enable instruction (AVR 20 ms; AT89S 10 ms with its clock
// running).
constexpr std::uint32_t powerUpWaitUs(SckFamily family) {
    return family == SckFamily::kAt89 ? 10000u : 20000u;
}

} // namespace kestro
