#include "devices/ExtOptions.h"

#include <cstdio>

#include "engine/ArgMatch.h"
#include "port/Host.h"

namespace kestro {

namespace {
bool isValueOption(const char* option) {
    const int n = textLength(option);
    return n > 0 && option[n - 1] == '=';
}
}  // namespace

bool findFlag(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (compareArg(argv[i], option, 0) == 0) return true;
    }
    return false;
}

bool findValue(int argc, char** argv, const char* option, std::uint32_t& value) {
    ScratchBuffer buffer;
    for (int i = 1; i < argc; ++i) {
        std::uint32_t v = 0;
        if (parseValueOption(argv[i], option, buffer, v, 1) == 0) {
            value = v;
            return true;
        }
    }
    return false;
}

int scanExtOptions(int argc, char** argv, const ExtOption* options, int count,
                   std::uint32_t& value) {
    int kind = 0;
    for (int k = 0; k < count; ++k) {
        const ExtOption& o = options[k];
        std::uint32_t v = 0;
        const bool found = isValueOption(o.text) ? findValue(argc, argv, o.text, v)
                                                 : findFlag(argc, argv, o.text);
        if (found) {
            kind = o.kind;
            if (isValueOption(o.text)) value = v;
        }
    }
    return kind;
}

void printExtendHeader(const char* deviceName) {
    std::printf("\n -- Extend operation %s --\n", deviceName);
    std::fflush(stdout);
}

bool confirmWrite() {
    std::fputs(" Are you shure ? (Y/N)", stdout);
    std::fflush(stdout);
    const int key = keys().readKey() & 0xFF;
    return key == 'Y' || key == 'y';
}

}  // namespace kestro
