// Shared pieces of the devices' extended options: the option scan, the
// framing line and the write confirmation.
#pragma once

#include <cstdint>

namespace kestro {

// A flag option matches an argument it is a prefix of; a value option (text
// ending in '=') matches when the value parser accepts the argument as hex.
// Arguments 2..argc-1 are searched (argument 1 is the image, never an
// option); the first match ends the search. Paths match nothing. Under an
// ArgProbe (engine/ArgMatch.h) all three searches only mark what they match
// and what they look for, and find nothing; a flag or a scan that matches is
// an operation of the device, a value found with findValue alone only sets
// something for one.
bool findFlag(int argc, char** argv, const char* option);
bool findValue(int argc, char** argv, const char* option, std::uint32_t& value);

struct ExtOption {
    const char* text; // "/RLOCK", "/WFUSE=" ...
    int kind;         // reported when this option wins; nonzero
};

// Searches the options in table order; a later match overwrites an earlier
// one, so the last found in table order wins. Returns its kind (0: none) and,
// when it is a value option, its value.
int scanExtOptions(int argc, char** argv, const ExtOption* options, int count,
                   std::uint32_t& value);

template <int N>
int scanExtOptions(int argc, char** argv, const ExtOption (&options)[N], std::uint32_t& value) {
    return scanExtOptions(argc, argv, options, N, value);
}

// "\n -- Extend operation NAME --\n"
void printExtendHeader(const char* deviceName);

// " Are you shure ? (Y/N)", then waits for one key; true for Y or y. Once
// answerWritesYes() was called (/YES) the question is answered without a
// key. A write declined, or asked where no key can come, ends the run with
// status 1 and one line on stderr.
bool confirmWrite();
void answerWritesYes(bool yes);

} // namespace kestro
