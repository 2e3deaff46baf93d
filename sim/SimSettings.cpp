#include "sim/SimSettings.h"

#include <cctype>
#include <limits>

#include "sim/ChipTable.h"
#include "sim/TargetCable.h"

namespace kestro::sim {
namespace {

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Decimal, or hexadecimal with 0x. Whole string, no sign, no overflow.
bool parseNumber(std::string_view s, std::uint64_t& out) {
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

// "1.5us", "250ns", "2ms", "3s"; a bare number is microseconds.
bool parseDuration(std::string_view s, std::uint64_t& ns) {
    std::uint64_t scale = 1000;
    auto ends = [&](std::string_view suffix) {
        return s.size() > suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
    };
    if (ends("ns")) {
        scale = 1;
        s.remove_suffix(2);
    } else if (ends("us")) {
        s.remove_suffix(2);
    } else if (ends("ms")) {
        scale = 1000000;
        s.remove_suffix(2);
    } else if (ends("s")) {
        scale = 1000000000;
        s.remove_suffix(1);
    }
    const std::size_t dot = s.find('.');
    std::uint64_t whole = 0, frac = 0, fracScale = 1;
    if (!parseNumber(s.substr(0, dot), whole) || s.substr(0, 2) == "0x") return false;
    if (dot != std::string_view::npos) {
        const std::string_view f = s.substr(dot + 1);
        if (f.empty() || f.size() > 9 || !parseNumber(f, frac)) return false;
        for (std::size_t i = 0; i < f.size(); ++i) fracScale *= 10;
    }
    if (whole > std::numeric_limits<std::uint64_t>::max() / scale / 2) return false;
    ns = whole * scale + frac * scale / fracScale;
    return true;
}

// "16MHz", "11.0592mhz", "8000kHz", "1000000" (hertz); a bare "16m" too.
bool parseHertz(std::string_view s, std::uint64_t& hz) {
    std::string v = lower(s);
    if (v.size() > 2 && v.compare(v.size() - 2, 2, "hz") == 0) v.resize(v.size() - 2);
    std::uint64_t scale = 1;
    if (!v.empty() && (v.back() == 'k' || v.back() == 'm')) {
        scale = v.back() == 'k' ? 1000 : 1000000;
        v.pop_back();
    }
    // As a duration in "ns" the number keeps up to nine decimals.
    std::uint64_t nanoUnits = 0;
    if (v.empty() || v.find('x') != std::string::npos || !parseDuration(v + "s", nanoUnits))
        return false;
    if (nanoUnits > 1000000000ull * 1000000000ull / scale) return false;
    hz = (nanoUnits * scale + 500000000u) / 1000000000u;
    return hz != 0;
}

bool parseBool(std::string_view s, bool& out) {
    const std::string v = lower(s);
    if (v == "1" || v == "yes" || v == "on" || v == "true") {
        out = true;
        return true;
    }
    if (v == "0" || v == "no" || v == "off" || v == "false") {
        out = false;
        return true;
    }
    return false;
}

// esc, f1..f10, enter, or one printable character (its own code).
bool parseKeyName(std::string_view s, int& code) {
    const std::string v = lower(s);
    if (v == "esc" || v == "escape") {
        code = 0x011B;
        return true;
    }
    if (v == "enter") {
        code = 13;
        return true;
    }
    if (v.size() >= 2 && v[0] == 'f') {
        std::uint64_t n = 0;
        if (!parseNumber(v.substr(1), n) || n < 1 || n > 10) return false;
        code = static_cast<int>(0x3A + n) << 8; // F1 0x3B00 .. F10 0x4400
        return true;
    }
    if (s.size() == 1 && std::isprint(static_cast<unsigned char>(s[0]))) {
        code = static_cast<unsigned char>(s[0]);
        return true;
    }
    return false;
}

bool parseKey(std::string_view s, ScriptedKey& key, std::string& why) {
    const std::size_t at = s.find('@');
    if (!parseKeyName(s.substr(0, at), key.code)) {
        why = "unknown key (use esc, f1..f10, enter or one character)";
        return false;
    }
    if (at == std::string_view::npos) return true;
    std::string_view when = s.substr(at + 1);
    if (when.size() > 1 && (when.back() == 'b' || when.back() == 'B')) {
        when.remove_suffix(1);
        key.afterBytes = true;
        if (!parseNumber(when, key.when)) {
            why = "expected a byte count such as 100b";
            return false;
        }
        return true;
    }
    if (!parseDuration(when, key.when)) {
        why = "expected a virtual time such as 2s or 500ms, or a byte count such as 100b";
        return false;
    }
    return true;
}

} // namespace

bool parseSimSettings(std::string_view text, SettingsFor where, SimSettings& out,
                      std::string& error) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;

        const std::size_t eq = item.find('=');
        const std::string key = lower(trim(item.substr(0, eq)));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view("1") : trim(item.substr(eq + 1));
        std::string why;
        auto fail = [&](const std::string& reason) {
            error = "simulator setting '" + std::string(item) + "': " + reason;
            return false;
        };
        std::uint64_t n = 0;
        bool flag = false;

        if (key == "chip") {
            const ChipInfo* c = findChip(value);
            if (!c) return fail("no such chip (use a device name such as ATMEGA8, or m8, t85)");
            out.chip = c->name;
        } else if (key == "cable") {
            out.cable = cableFromName(value);
            if (out.cable < 0) return fail("expected spi, altera, atmel or xilinx");
        } else if (key == "state" || key == "trace" || key == "vcd") {
            if (value.empty()) return fail("expected a file name");
            (key == "state" ? out.state : key == "trace" ? out.trace : out.vcd) = value;
        } else if (key == "tick") {
            if (!parseDuration(value, n) || n == 0 || n > 1000000000)
                return fail("expected a time per port operation from 1ns to 1s, such as 1us");
            out.tickNs = n;
        } else if (key == "fck") {
            if (!parseHertz(value, n) || n < 1000 || n > 100000000)
                return fail("expected the chip's clock from 1kHz to 100MHz, such as 16MHz");
            out.fckHz = n;
        } else if (key == "writetime") {
            if (!parseNumber(value, n) || n > 100000)
                return fail("expected a percentage of the datasheet write times (0 to 100000)");
            out.writeTimePercent = static_cast<unsigned>(n);
        } else if (key == "base") {
            if (where == SettingsFor::Backend)
                return fail("the program chooses the port address (use /LPTADDR=)");
            if (!parseNumber(value, n) || n == 0 || n > 0xFFFD)
                return fail("expected a port address from 0x1 to 0xFFFD");
            out.base = static_cast<int>(n);
        } else if (key == "notarget" || key == "stuckbusy" || key == "stats" || key == "xtal") {
            if (!parseBool(value, flag)) return fail("expected 1 or 0");
            (key == "notarget"    ? out.noTarget
             : key == "stuckbusy" ? out.stuckBusy
             : key == "xtal"      ? out.crystal
                                  : out.stats) = flag;
        } else if (key == "miso") {
            const std::string v = lower(value);
            if (v == "low" || v == "0")
                out.misoStuck = 0;
            else if (v == "high" || v == "1")
                out.misoStuck = 1;
            else
                return fail("expected low or high");
        } else if (key == "glitch") {
            if (!parseNumber(value, n) || n > 1000000000)
                return fail("expected every how many MISO reads");
            out.glitchEvery = static_cast<unsigned>(n);
        } else if (key == "outofstep") {
            if (!parseNumber(value, n) || n > 31)
                return fail("expected a number of bits from 0 to 31");
            out.outOfStep = static_cast<unsigned>(n);
        } else if (key == "noprogram" || key == "noerase") {
            if (!parseNumber(value, n) || n >= (1u << 24))
                return fail("expected a flash byte address");
            (key == "noprogram" ? out.noProgram : out.noErase) = static_cast<std::int64_t>(n);
        } else if (key == "key") {
            if (where == SettingsFor::Library)
                return fail("the DlPortIO library cannot press keys");
            ScriptedKey k;
            if (!parseKey(value, k, why)) return fail(why);
            out.keys.push_back(k);
        } else {
            return fail("unknown setting");
        }
    }
    return true;
}

} // namespace kestro::sim
