#include "sim/TargetCable.h"

namespace kestro::sim {
namespace {

// Connector pins: D0..D7 are pins 2..9; status bit 4 SELECT pin 13, bit 5 PE
// pin 12, bit 6 ACK pin 10, bit 7 BUSY pin 11; control bit 1 AUTOFEED pin 14.
// clang-format off
constexpr CableWiring kWiring[kCableCount] = {
    //  name       SCK          MOSI         RESET        MISO             buffer enable                          RESET gate
    {"SPI",     1 /*pin 3*/, 2 /*pin 4*/, 4 /*pin 6*/, 5 /*PE pin 12*/,   0x08, 0x00 /*D3 pin 5 low*/, 0x00, 0x00, true},
    {"ALTERA",  0 /*pin 2*/, 6 /*pin 8*/, 1 /*pin 3*/, 7 /*BUSY pin 11*/, 0x00, 0x00, 0x02, 0x00 /*pin 14 low*/, false},
    {"ATMEL",   4 /*pin 6*/, 5 /*pin 7*/, 7 /*pin 9*/, 6 /*ACK pin 10*/,  0x0C, 0x00 /*D2, D3 pins 4, 5 low*/, 0x00, 0x00, false},
    {"XILINX",  1 /*pin 3*/, 0 /*pin 2*/, 2 /*pin 4*/, 4 /*SEL pin 13*/,  0x08, 0x00 /*D3 pin 5 low*/, 0x00, 0x00, false},
};
// clang-format on

} // namespace

const CableWiring& cableWiring(int cable) {
    return kWiring[(cable >= 0 && cable < kCableCount) ? cable : 0];
}

int cableFromName(std::string_view name) {
    if (name.size() == 1 && name[0] >= '0' && name[0] < '0' + kCableCount) return name[0] - '0';
    for (int i = 0; i < kCableCount; ++i) {
        std::string_view n = kWiring[i].name;
        if (n.size() != name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < n.size(); ++k) {
            char c = name[k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = same && c == n[k];
        }
        if (same) return i;
    }
    return -1;
}

} // namespace kestro::sim
