// Test names for parameterised cases, from a case's own words: gtest takes
// only letters, digits and '_', so "F10 xterm, VT220" becomes "F10XtermVT220".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kestro::test {

inline std::string paramName(std::string_view words) {
    std::string name;
    bool wordStart = true;
    for (const char c : words) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name;
}

} // namespace kestro::test
