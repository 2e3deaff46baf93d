// Lock and fuse bytes printed bit by bit. A legend is data: which bits to
// print in which order, their names, and the line style. A bit value of 0
// (programmed) prints the set text, 1 the reset text.
#pragma once

#include <cstddef>

namespace kestro {

struct LegendStyle {
    int width;             // names padded with spaces on the right to this width
    const char* setText;   // e.g. " is set   (0)\n"
    const char* resetText; // e.g. " is reset (1)\n"
};

// Spaced style ("CKSEL0   is set   (0)") with names padded to width.
constexpr LegendStyle spacedStyle(int width) {
    return {width, " is set   (0)\n", " is reset (1)\n"};
}
// Plain style ("CKSEL0 is set (0)").
constexpr LegendStyle kPlainStyle{0, " is set (0)\n", " is reset (1)\n"};

struct LegendBit {
    int bit;
    const char* name;
};

struct Legend {
    LegendStyle style;
    const LegendBit* bits; // in print order
    std::size_t count;
};

template <std::size_t N>
constexpr Legend makeLegend(LegendStyle style, const LegendBit (&bits)[N]) {
    return {style, bits, N};
}

// Prints one line per listed bit of value to standard output.
void printLegend(const Legend& legend, unsigned value);

// The bits a legend names, leaving out the one named `except` (SPIEN, which
// serial programming cannot change).
unsigned legendMask(const Legend& legend, const char* except = nullptr);

} // namespace kestro
