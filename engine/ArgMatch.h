// The two argument-matching routines of the option parser, also used by every
// device's extended options. Arguments are upper-cased before matching.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro {

// Length up to 1000 characters; a longer text counts as 0.
int textLength(const char* text);

// An argument that holds a '/' after its first character is a path
// ("/fw/app.bin"): options and their values never do, so it matches none.
bool isPathArgument(const char* arg);

// 0: option (compared from position skip of arg) is a prefix of arg;
// -1 arg shorter than option; -2 arg shorter than skip; -3 a byte differs;
// -4 arg is a path.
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
// value is empty; 4 arg is shorter than option. Only 0 means "found". A value
// may start with 0x (any case): it is then hexadecimal whatever hex says.
int parseValueOption(const char* arg, const char* option, ScratchBuffer& buffer, std::uint32_t& out,
                     int hex);

// Upper-cases 'a'..'z' in place, nothing else.
void upperCase(char* text);

// Which arguments a device's extended options read, asked before the port is
// opened. While a probe is active the device option searches mark the
// arguments they match and report nothing found, so the device's
// extendedOperation returns before it touches the chip.
class ArgProbe {
public:
    explicit ArgProbe(int argc);
    ~ArgProbe();
    ArgProbe(const ArgProbe&) = delete;
    ArgProbe& operator=(const ArgProbe&) = delete;

    // The probe in force, nullptr outside one.
    static ArgProbe* active();

    // Argument i matched option; the longest option an argument matches is
    // the one it names ("/RFUSEH" over "/RFUSE").
    void markUsed(int i, const char* option);
    void markMalformed(int i) { malformed_[static_cast<std::size_t>(i)] = true; }
    // Argument i sets something for an operation (an address) and runs none.
    void markSetting(int i) { settings_[static_cast<std::size_t>(i)] = true; }
    bool isOperation(int i) const { return !settings_[static_cast<std::size_t>(i)]; }

    // An option the device reads, matched or not.
    void noteSearched(const char* option);

    bool used(int i) const { return used_[static_cast<std::size_t>(i)]; }
    const char* option(int i) const { return options_[static_cast<std::size_t>(i)]; }
    const std::vector<const char*>& searched() const { return searched_; }
    bool malformed(int i) const { return malformed_[static_cast<std::size_t>(i)]; }
    // Some argument names an operation of the device, with a well-formed value.
    bool operation() const;

private:
    std::vector<bool> used_, malformed_, settings_;
    std::vector<const char*> options_, searched_;
    ArgProbe* outer_;
};

} // namespace kestro
