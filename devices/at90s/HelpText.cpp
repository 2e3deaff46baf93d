#include "devices/at90s/HelpText.h"

#include <cstdio>
#include <cstring>

namespace kestro {

void printHelpLines(const char* const* lines, std::size_t count, const char* name) {
    for (std::size_t i = 0; i < count; ++i) {
        const char* text = lines[i];
        while (const char* mark = std::strstr(text, "%s")) {
            std::fwrite(text, 1, static_cast<std::size_t>(mark - text), stdout);
            std::fputs(name, stdout);
            text = mark + 2;
        }
        std::fputs(text, stdout);
    }
    std::fflush(stdout);
}

} // namespace kestro
