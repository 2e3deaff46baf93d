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
} // namespace

// Under an ArgProbe the searches only mark what they would match and report
// nothing found (see engine/ArgMatch.h).
namespace {

// The image (argument 1) is never an option.
bool flagIn(int argc, char** argv, const char* option, ArgProbe* probe) {
    bool found = false;
    if (probe) probe->noteSearched(option);
    for (int i = 2; i < argc; ++i) {
        if (compareArg(argv[i], option, 0) != 0) continue;
        if (!probe) return true;
        probe->markUsed(i, option);
        found = true;
    }
    return found;
}

bool valueIn(int argc, char** argv, const char* option, std::uint32_t& value, ArgProbe* probe,
             bool setting = false) {
    ScratchBuffer buffer;
    bool found = false;
    if (probe) probe->noteSearched(option);
    for (int i = 2; i < argc; ++i) {
        std::uint32_t v = 0;
        const int r = parseValueOption(argv[i], option, buffer, v, 1);
        if (r == 0) {
            if (!probe) {
                value = v;
                return true;
            }
            probe->markUsed(i, option);
            if (setting) probe->markSetting(i);
            found = true;
        } else if (probe && r > 0 && r != 4) {
            probe->markUsed(i, option);
            probe->markMalformed(i);
            if (setting) probe->markSetting(i);
        }
    }
    return found;
}

} // namespace

// A flag alone selects an operation; a value found alone only sets something
// for one (the AT89S2051 user signature's "/ADDR=").
bool findFlag(int argc, char** argv, const char* option) {
    ArgProbe* probe = ArgProbe::active();
    const bool found = flagIn(argc, argv, option, probe);
    return probe ? false : found;
}

bool findValue(int argc, char** argv, const char* option, std::uint32_t& value) {
    ArgProbe* probe = ArgProbe::active();
    const bool found = valueIn(argc, argv, option, value, probe, true);
    return probe ? false : found;
}

int scanExtOptions(int argc, char** argv, const ExtOption* options, int count,
                   std::uint32_t& value) {
    ArgProbe* probe = ArgProbe::active();
    int kind = 0;
    for (int k = 0; k < count; ++k) {
        const ExtOption& o = options[k];
        std::uint32_t v = 0;
        const bool found = isValueOption(o.text) ? valueIn(argc, argv, o.text, v, probe)
                                                 : flagIn(argc, argv, o.text, probe);
        if (found) {
            kind = o.kind;
            if (isValueOption(o.text)) value = v;
        }
    }
    return probe ? 0 : kind;
}

void printExtendHeader(const char* deviceName) {
    std::printf("\n -- Extend operation %s --\n", deviceName);
    std::fflush(stdout);
}

namespace {
bool g_answerYes = false;
} // namespace

void answerWritesYes(bool yes) {
    g_answerYes = yes;
}

bool confirmWrite() {
    std::fputs(" Are you shure ? (Y/N)", stdout);
    std::fflush(stdout);
    if (g_answerYes) return true;
    const int key = keys().readKey() & 0xFF;
    if (key == 'Y' || key == 'y') return true;
    std::fputs("kestro: the write was not confirmed: nothing was written (/yes answers for "
               "scripts)\n",
               stderr);
    noteRunStopped();
    return false;
}

} // namespace kestro
