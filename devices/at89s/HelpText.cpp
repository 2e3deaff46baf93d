#include "devices/at89s/HelpText.h"

#include <cstdio>

namespace kestro {

void printHelpText(const char* text, const char* deviceName, int pageSize) {
    for (const char* p = text; *p != 0; ++p) {
        if (p[0] == '$' && p[1] == 'N') {
            std::fputs(deviceName, stdout);
            ++p;
        } else if (p[0] == '$' && p[1] == 'P') {
            std::printf("%d", pageSize);
            ++p;
        } else {
            std::putchar(*p);
        }
    }
    std::fflush(stdout);
}

} // namespace kestro
