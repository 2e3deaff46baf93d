#include "image/IntelHex.h"

namespace kestro {

namespace {

// Data bytes each record type must carry (-1: any number).
int requiredLength(unsigned type) {
    switch (type) {
    case 0x00:
        return -1;
    case 0x01:
        return 0;
    case 0x02:
    case 0x04:
        return 2;
    case 0x03:
    case 0x05:
        return 4;
    default:
        return -2;
    }
}

void appendRecord(std::string& out, unsigned type, unsigned address, const std::uint8_t* data,
                  unsigned n) {
    unsigned sum = n + (address >> 8) + (address & 0xFF) + type;
    out += ':' + hex2(n) + hex2(address >> 8) + hex2(address) + hex2(type);
    for (unsigned i = 0; i < n; ++i) {
        appendHex2(out, data[i]);
        sum += data[i];
    }
    out += hex2(0x100 - (sum & 0xFF));
    out += '\n';
}

} // namespace

bool parseIntelHex(const std::vector<std::uint8_t>& text, std::vector<Segment>& out,
                   std::string& error) {
    out.clear();
    TextLines lines(text);
    std::string line, why;
    std::vector<std::uint8_t> rec;
    std::uint64_t upper = 0; // from type 02 (segment * 16) or 04 (upper 16 bits)
    bool ended = false;
    while (lines.next(line)) {
        const int n = lines.number();
        if (line.empty()) continue;
        if (ended) {
            error = atLine(n, "text after the end-of-file record");
            return false;
        }
        if (line[0] != ':') {
            error = atLine(n, "not an Intel HEX record (it does not begin with ':')");
            return false;
        }
        if (!hexBytes(line.substr(1), rec, why)) {
            error = atLine(n, why);
            return false;
        }
        if (rec.size() < 5) {
            error = atLine(n, "record too short");
            return false;
        }
        const unsigned count = rec[0];
        if (rec.size() != count + 5u) {
            error =
                atLine(n, "the byte count says " + std::to_string(count) +
                              " data bytes, the record holds " + std::to_string(rec.size() - 5));
            return false;
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < rec.size(); ++i) sum += rec[i];
        const unsigned want = (0x100 - (sum & 0xFF)) & 0xFF;
        if (rec.back() != want) {
            error = atLine(n, "checksum " + hex2(rec.back()) + ", the record needs " + hex2(want));
            return false;
        }
        const unsigned offset = (rec[1] << 8) | rec[2];
        const unsigned type = rec[3];
        const int need = requiredLength(type);
        if (need == -2) {
            error = atLine(n, "unknown record type " + hex2(type));
            return false;
        }
        if (need >= 0 && static_cast<int>(count) != need) {
            error = atLine(n, "a type " + hex2(type) + " record holds " + std::to_string(need) +
                                  " data bytes, not " + std::to_string(count));
            return false;
        }
        const std::uint8_t* data = rec.data() + 4;
        switch (type) {
        case 0x00: {
            const std::uint64_t address = upper + offset;
            // Records that continue the previous one join its segment.
            if (!addRecordData(out, address, data, count, n, error)) return false;
            break;
        }
        case 0x01:
            ended = true;
            break;
        case 0x02:
            upper = static_cast<std::uint64_t>((data[0] << 8) | data[1]) << 4;
            break;
        case 0x04:
            upper = static_cast<std::uint64_t>((data[0] << 8) | data[1]) << 16;
            break;
        default: // start addresses: nothing to program
            break;
        }
    }
    if (!ended) {
        error = atLine(lines.number() + 1, "the file ends without an end-of-file record");
        return false;
    }
    return true;
}

std::string writeIntelHex(std::uint32_t base, const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 + 64);
    std::uint64_t address = base;
    const std::uint64_t end = base + static_cast<std::uint64_t>(bytes.size());
    std::uint64_t upper = 0;
    while (address < end) {
        if ((address >> 16) != upper) {
            upper = address >> 16;
            const std::uint8_t u[2] = {static_cast<std::uint8_t>(upper >> 8),
                                       static_cast<std::uint8_t>(upper)};
            appendRecord(out, 0x04, 0, u, 2);
        }
        // A record never crosses a 64 KiB boundary.
        std::uint64_t n = end - address;
        if (n > 16) n = 16;
        const std::uint64_t room = 0x10000 - (address & 0xFFFF);
        if (n > room) n = room;
        appendRecord(out, 0x00, static_cast<unsigned>(address & 0xFFFF),
                     bytes.data() + (address - base), static_cast<unsigned>(n));
        address += n;
    }
    out += ":00000001FF\n";
    return out;
}

} // namespace kestro
