#include "engine/SckTiming.h"

#include <cstring>

#include "engine/ArgMatch.h"

namespace kestro {

bool parseFrequency(std::string_view text, std::uint64_t& hz) {
    auto endsWith = [&](std::string_view suffix) {
        if (text.size() < suffix.size()) return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            const char c = text[text.size() - suffix.size() + i];
            if ((c | 0x20) != suffix[i]) return false;
        }
        return true;
    };
    if (endsWith("hz")) text.remove_suffix(2);
    std::uint64_t scale = 1;
    if (endsWith("k")) {
        scale = 1000;
        text.remove_suffix(1);
    } else if (endsWith("m")) {
        scale = 1000000;
        text.remove_suffix(1);
    }
    // Whole part and fraction as one number of micro-units.
    constexpr std::uint64_t kMicro = 1000000;
    std::uint64_t whole = 0, frac = 0, fracScale = kMicro;
    bool digits = false, dot = false;
    for (char c : text) {
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        digits = true;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (!dot) {
            if (whole > 10000000000ull) return false;
            whole = whole * 10 + d;
        } else if (fracScale > 1) {
            fracScale /= 10;
            frac += d * fracScale;
        } else if (d != 0) {
            return false; // finer than a micro-unit
        }
    }
    if (!digits) return false;
    const std::uint64_t micro = whole * kMicro + frac;
    if (micro > 1000000000ull * kMicro / scale) return false;
    // Rounded to the nearest hertz.
    hz = (micro * scale + kMicro / 2) / kMicro;
    return hz != 0;
}

int sckOption(const char* arg, SckRequest& req, std::string& error) {
    struct Option {
        const char* text;
        const char* lower;
        std::uint64_t SckRequest::*field;
        std::uint64_t min, max;
    };
    static const Option kOptions[] = {
        {"/CLOCK=", "/clock=", &SckRequest::clockHz, kMinClockHz, kMaxClockHz},
        {"/SCK=", "/sck=", &SckRequest::sckHz, kMinSckHz, kMaxSckHz},
    };
    if (isPathArgument(arg)) return 0; // a file, never an option
    for (const Option& o : kOptions) {
        const std::size_t n = std::strlen(o.text);
        if (std::strncmp(arg, o.text, n) != 0) continue;
        const std::string_view value(arg + n);
        std::uint64_t hz = 0;
        if (!parseFrequency(value, hz)) {
            error = "not a frequency (such as 16m, 1m, 11.0592m, 8000k or 1000000)";
            return -1;
        }
        if (hz < o.min || hz > o.max) {
            error = std::string(o.lower) + " takes " + std::to_string(o.min / 1000) + "k to " +
                    std::to_string(o.max / 1000000) + "m";
            return -1;
        }
        if (req.*o.field == 0) req.*o.field = hz;
        return 1;
    }
    return 0;
}

std::uint32_t minSckPhaseNs(SckFamily family, std::uint64_t hz) {
    if (hz == 0) return 0;
    const std::uint64_t clocks = family == SckFamily::kAt89 ? 8 : hz < 12000000 ? 2 : 3;
    return static_cast<std::uint32_t>((clocks * 1000000000ull + hz - 1) / hz);
}

std::uint32_t requestedPhaseNs(const SckRequest& req, SckFamily family) {
    std::uint32_t phase = minSckPhaseNs(family, req.clockHz);
    if (req.sckHz != 0) {
        const auto half =
            static_cast<std::uint32_t>((1000000000ull + 2 * req.sckHz - 1) / (2 * req.sckHz));
        if (half > phase) phase = half;
    }
    return phase;
}

} // namespace kestro
