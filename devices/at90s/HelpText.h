// Device help texts are tables of lines; "%s" in a line stands for the
// device name.
#pragma once

#include <cstddef>

namespace kestro {

void printHelpLines(const char* const* lines, std::size_t count, const char* name);

template <std::size_t N>
void printHelp(const char* const (&lines)[N], const char* name) {
    printHelpLines(lines, N, name);
}

} // namespace kestro
