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

namespace detail {
constexpr LineStep set(int bit) {
    return {LineStep::kSetData, static_cast<std::uint8_t>(bit)};
}
constexpr LineStep clr(int bit) {
    return {LineStep::kClearData, static_cast<std::uint8_t>(bit)};
}
constexpr LineStep kNothing{LineStep::kNone, 0};
constexpr LineStep kCtl1Set{LineStep::kSetControl1, 1};
constexpr LineStep kCtl1Clear{LineStep::kClearControl1, 1};

// clang-format off
inline constexpr CableMap kCables[kCableCount] = {
    //  name                   SCK hi/lo      MOSI hi/lo     RESET hi/lo    select                 deselect               driver on/off      MISO             RESET via buffer
    {" SPI",                 set(1), clr(1), set(2), clr(2), set(4), clr(4), {clr(3), kNothing},   {set(3), kNothing},   clr(0), set(0),     MisoPin::kPaper,  false},
    {" ALTERA ByteBlaster",  set(0), clr(0), set(6), clr(6), set(1), clr(1), {kCtl1Set, kNothing}, {kCtl1Clear, kNothing}, kNothing, kNothing, MisoPin::kBusy,   true},
    {" ATMEL STK 200/300",   set(4), clr(4), set(5), clr(5), set(7), clr(7), {clr(3), clr(2)},     {set(3), set(2)},     kNothing, kNothing, MisoPin::kAck,    true},
    {" XILINX",              set(1), clr(1), set(0), clr(0), set(2), clr(2), {clr(3), set(4)},     {set(3), set(4)},     kNothing, kNothing, MisoPin::kSelect, true},
};
// clang-format on
} // namespace detail

// Every cable carries SCK and MOSI on data lines: one data-register write
// moves both.
constexpr bool sckAndMosiOnData() {
    for (const CableMap& m : detail::kCables) {
        for (const LineStep& s : {m.sckHigh, m.sckLow, m.mosiHigh, m.mosiLow}) {
            if (s.kind != LineStep::kSetData && s.kind != LineStep::kClearData) return false;
        }
    }
    return true;
}

// Cable 0 SPI, 1 ALTERA ByteBlaster, 2 ATMEL STK200/300, 3 XILINX. Inline:
// every line toggle looks its step up here.
inline const CableMap& cableMap(int cable) {
    return detail::kCables[(cable >= 0 && cable < kCableCount) ? cable : 0];
}

} // namespace kestro
