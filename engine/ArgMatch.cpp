#include "engine/ArgMatch.h"

#include <cstring>

namespace kestro {

int textLength(const char* text) {
    int n = 0;
    while (text[n] != 0) {
        if (++n > 1000) return 0;
    }
    return n;
}

bool isPathArgument(const char* arg) {
    return arg[0] != 0 && std::strchr(arg + 1, '/') != nullptr;
}

int compareArg(const char* arg, const char* option, int skip) {
    if (isPathArgument(arg)) return -4;
    const int argLen = textLength(arg);
    const int optLen = textLength(option);
    if (argLen < skip) return -2;
    if (argLen - skip < optLen) return -1;
    for (int i = 0; i < optLen; ++i) {
        if (arg[skip + i] != option[i]) return -3;
    }
    return 0;
}

void ScratchBuffer::reset() {
    std::memset(text, ' ', sizeof text - 1);
    text[sizeof text - 1] = 0;
}

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

} // namespace

int parseValueOption(const char* arg, const char* option, ScratchBuffer& buffer, std::uint32_t& out,
                     int hex) {
    const int r = compareArg(arg, option, 0);
    if (r == -1) return 4;
    if (r != 0) return -1;
    const char* value = arg + textLength(option);
    // "0x" says hexadecimal whatever the option's base.
    if (value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        value += 2;
        hex = 1;
    }
    const int valueLen = textLength(value);
    const int room = textLength(buffer.text);
    if (valueLen > room) return 2;
    // An empty value names no number: treat it as malformed.
    if (valueLen == 0) return 3;
    for (int i = 0; i < valueLen; ++i) {
        if (!isHexDigit(value[i])) return 3;
    }
    buffer.reset();
    for (int i = 0; i < valueLen; ++i) buffer.text[i] = value[i];
    const unsigned base = hex ? 16u : 10u;
    std::uint64_t number = 0;
    for (int i = 0; i < valueLen && buffer.text[i] != ' '; ++i) {
        const char c = buffer.text[i];
        if (!hex && !(c >= '0' && c <= '9')) return 1;
        number = number * base + static_cast<unsigned>(digitValue(c));
        // Numbers that do not fit in 32 bits are malformed, not wrapped.
        if (number > 0xFFFFFFFFull) return 2;
    }
    out = static_cast<std::uint32_t>(number);
    return 0;
}

void upperCase(char* text) {
    for (; *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

namespace {
ArgProbe* g_probe = nullptr;
} // namespace

ArgProbe::ArgProbe(int argc)
    : used_(static_cast<std::size_t>(argc > 0 ? argc : 0)),
      malformed_(static_cast<std::size_t>(argc > 0 ? argc : 0)),
      settings_(static_cast<std::size_t>(argc > 0 ? argc : 0)),
      options_(static_cast<std::size_t>(argc > 0 ? argc : 0)), outer_(g_probe) {
    g_probe = this;
}

ArgProbe::~ArgProbe() {
    g_probe = outer_;
}

void ArgProbe::markUsed(int i, const char* option) {
    const auto k = static_cast<std::size_t>(i);
    used_[k] = true;
    if (options_[k] == nullptr || textLength(option) > textLength(options_[k]))
        options_[k] = option;
}

void ArgProbe::noteSearched(const char* option) {
    for (const char* o : searched_)
        if (std::strcmp(o, option) == 0) return;
    searched_.push_back(option);
}

bool ArgProbe::operation() const {
    for (std::size_t i = 0; i < used_.size(); ++i)
        if (used_[i] && !malformed_[i] && !settings_[i]) return true;
    return false;
}

ArgProbe* ArgProbe::active() {
    return g_probe;
}

} // namespace kestro
