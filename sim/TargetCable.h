// The four programming cables seen from the target: which port line drives
// SCK, MOSI and RESET, which status input MISO drives, and what enables the
// cable's three-state buffer. One table; a reader finds "where is SCK on the
// ATMEL cable" in one line.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestro::sim {

struct CableWiring {
    const char* name;
    std::uint8_t sck;        // data-register bit of the SCK pin
    std::uint8_t mosi;       // data-register bit of the MOSI pin
    std::uint8_t reset;      // data-register bit of the RESET pin
    std::uint8_t misoStatus; // status-register bit of the pin MISO drives
    // Buffer enabled while (data & enableData) == enableDataLevel and
    // (control pin levels & enableControl) == enableControlLevel.
    std::uint8_t enableData, enableDataLevel;
    std::uint8_t enableControl, enableControlLevel;
    // The own SPI cable drives RESET through a separate gate enabled by D0
    // low (/RESET CPU ENABLE); the other cables pass RESET through the buffer.
    bool resetGateOnD0;
};

constexpr int kCableCount = 4;

// 0 SPI, 1 ALTERA ByteBlaster, 2 ATMEL STK200/300, 3 XILINX.
const CableWiring& cableWiring(int cable);
// "spi", "altera", "atmel", "xilinx" (any case) or "0".."3"; -1 otherwise.
int cableFromName(std::string_view name);

// Control register bits 0, 1 and 3 are inverted between register and pin.
constexpr std::uint8_t kControlInverted = 0x0B;
// Status bit 7 (BUSY, pin 11) reads inverted.
constexpr std::uint8_t kStatusInverted = 0x80;

} // namespace kestro::sim
