#include "engine/CableMap.h"

namespace kestro {
namespace {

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
constexpr CableMap kCables[kCableCount] = {
    //  name                   SCK hi/lo      MOSI hi/lo     RESET hi/lo    select                 deselect               driver on/off      MISO             RESET via buffer
    {" SPI",                 set(1), clr(1), set(2), clr(2), set(4), clr(4), {clr(3), kNothing},   {set(3), kNothing},   clr(0), set(0),     MisoPin::kPaper,  false},
    {" ALTERA ByteBlaster",  set(0), clr(0), set(6), clr(6), set(1), clr(1), {kCtl1Set, kNothing}, {kCtl1Clear, kNothing}, kNothing, kNothing, MisoPin::kBusy,   true},
    {" ATMEL STK 200/300",   set(4), clr(4), set(5), clr(5), set(7), clr(7), {clr(3), clr(2)},     {set(3), set(2)},     kNothing, kNothing, MisoPin::kAck,    true},
    {" XILINX",              set(1), clr(1), set(0), clr(0), set(2), clr(2), {clr(3), set(4)},     {set(3), set(4)},     kNothing, kNothing, MisoPin::kSelect, true},
};
// clang-format on

} // namespace

const CableMap& cableMap(int cable) {
    return kCables[(cable >= 0 && cable < kCableCount) ? cable : 0];
}

} // namespace kestro
