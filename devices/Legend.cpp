#include "devices/Legend.h"

#include <cstdio>
#include <cstring>

namespace kestro {

void printLegend(const Legend& legend, unsigned value) {
    for (std::size_t i = 0; i < legend.count; ++i) {
        const LegendBit& b = legend.bits[i];
        std::fputs(b.name, stdout);
        for (int pad = static_cast<int>(std::strlen(b.name)); pad < legend.style.width; ++pad)
            std::fputc(' ', stdout);
        std::fputs(((value >> b.bit) & 1u) ? legend.style.resetText : legend.style.setText, stdout);
    }
    std::fflush(stdout);
}

unsigned legendMask(const Legend& legend, const char* except) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < legend.count; ++i) {
        const LegendBit& b = legend.bits[i];
        if (except && std::strcmp(b.name, except) == 0) continue;
        mask |= 1u << b.bit;
    }
    return mask;
}

} // namespace kestro
