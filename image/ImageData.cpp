#include "image/ImageData.h"

#include <algorithm>
#include <cstdio>

namespace kestro {

namespace {

std::string hex32(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

bool flatten(std::vector<Segment>& segments, FlatImage& out, std::string& error) {
    out.base = 0;
    out.bytes.clear();
    std::erase_if(segments, [](const Segment& s) { return s.bytes.empty(); });
    if (segments.empty()) return true;
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment& a, const Segment& b) { return a.address < b.address; });
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (i > 0 && s.address < end) {
            error = s.origin + ": address " + hex32(s.address) + " is given twice";
            return false;
        }
        end = std::max(end, s.address + s.bytes.size());
    }
    const std::uint64_t low = segments.front().address;
    if (end - low > kMaxImageSpan) {
        error = "the image spans " + hex32(low) + " to " + hex32(end - 1) +
                ", more than any chip's memory";
        return false;
    }
    out.base = static_cast<std::uint32_t>(low);
    out.bytes.assign(static_cast<std::size_t>(end - low), 0xFF);
    for (const Segment& s : segments)
        std::copy(s.bytes.begin(), s.bytes.end(),
                  out.bytes.begin() + static_cast<std::ptrdiff_t>(s.address - low));
    return true;
}

bool TextLines::next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    ++number_;
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '\n') ++end;
    line.assign(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                text_.begin() + static_cast<std::ptrdiff_t>(end));
    pos_ = end < text_.size() ? end + 1 : end;
    // Trailing white space (and the CR of a CR LF) carries nothing.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return true;
}

bool hexBytes(const std::string& digits, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    for (char c : digits) {
        if (digit(c) < 0) {
            const auto u = static_cast<unsigned char>(c);
            char buf[32];
            if (u >= 0x21 && u < 0x7F)
                std::snprintf(buf, sizeof buf, "'%c' is not a hex digit", c);
            else
                std::snprintf(buf, sizeof buf, "byte 0x%02X is not a hex digit", u);
            error = buf;
            return false;
        }
    }
    if (digits.size() % 2 != 0) {
        error = "odd number of hex digits";
        return false;
    }
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(digit(digits[i]) * 16 + digit(digits[i + 1])));
    return true;
}

std::string atLine(int line, const std::string& text) {
    return "line " + std::to_string(line) + ": " + text;
}

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::string hex2(unsigned v) {
    return {kHexDigits[(v >> 4) & 0xF], kHexDigits[v & 0xF]};
}

void appendHex2(std::string& out, unsigned v) {
    out += kHexDigits[(v >> 4) & 0xF];
    out += kHexDigits[v & 0xF];
}

bool addRecordData(std::vector<Segment>& out, std::uint64_t address, const std::uint8_t* data,
                   std::size_t count, int line, std::string& error) {
    if (count != 0 && address + count - 1 > 0xFFFFFFFFull) {
        error = atLine(line, "data past 4 GiB");
        return false;
    }
    if (!out.empty() && out.back().address + out.back().bytes.size() == address)
        out.back().bytes.insert(out.back().bytes.end(), data, data + count);
    else
        out.push_back({address, std::vector<std::uint8_t>(data, data + count),
                       "line " + std::to_string(line)});
    return true;
}

} // namespace kestro
