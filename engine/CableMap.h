// Which port bit carries which signal, per cable. One row per cable: adding a
// cable is one line here.
#pragma once

#include <cstdint>

namespace kestro {

struct LineStep {
    enum Kind : std::uint8_t { kNone, kSetData, kClearData, kSetControl1, kClearControl1 };
    Kind kind;
    std::uint8_t bit; // data bit for the data-register steps
};

enum class MisoPin : std::uint8_t { kPaper, kBusy, kAck, kSelect };

struct CableMap {
    const char* name; // as the run reports it after "  CABLE TYPE:"
    LineStep sckHigh, sckLow, mosiHigh, mosiLow, resetHigh, resetLow;
    LineStep select[2], deselect[2];
    LineStep driverOn, driverOff; // /RESET CPU ENABLE of the own SPI cable
    MisoPin miso;
    // RESET passes through the cable's three-state buffer: a reset pulse
    // reaches the target only while the cable is selected.
    bool resetThroughBuffer;
};

constexpr int kCableCount = 4;

// Cable 0 SPI, 1 ALTERA ByteBlaster, 2 ATMEL STK200/300, 3 XILINX.
const CableMap& cableMap(int cable);

} // namespace kestro
