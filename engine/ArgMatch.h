// The two argument-matching routines of the option parser, also used by every
// device's extended options. Arguments are upper-cased before matching.
#pragma once

#include <cstdint>

namespace kestro {

// Length up to 1000 characters; a longer text counts as 0.
int textLength(const char* text);

// 0: option (compared from position skip of arg) is a prefix of arg;
// -1 arg shorter than option; -2 arg shorter than skip; -3 a byte differs.
int compareArg(const char* arg, const char* option, int skip = 0);

// The scratch buffer of the value parser: 79 spaces and a terminating zero.
struct ScratchBuffer {
    char text[80];
    ScratchBuffer() { reset(); }
    void reset();
};

// 0 success (out stored); -1 option is not a prefix of arg; 1 a decimal value
// holds a non-decimal character; 2 the value is longer than the buffer's text
// or does not fit in 32 bits; 3 a character is not a hexadecimal digit, or the
// value is empty; 4 arg is shorter than option. Only 0 means "found".
int parseValueOption(const char* arg, const char* option, ScratchBuffer& buffer,
                     std::uint32_t& out, int hex);

// Upper-cases 'a'..'z' in place, nothing else.
void upperCase(char* text);

}  // namespace kestro
