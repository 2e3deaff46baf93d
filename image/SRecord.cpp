#include "image/SRecord.h"

namespace kestro {

namespace {

// Address bytes of each record type; 0 for S4, which is reserved.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

void appendRecord(std::string& out, int type, std::uint32_t address, const std::uint8_t* data,
                  unsigned n) {
    const int alen = kAddressBytes[type];
    const unsigned count = static_cast<unsigned>(alen) + n + 1;
    unsigned sum = count;
    out += 'S';
    out += static_cast<char>('0' + type);
    out += hex2(count);
    for (int i = alen - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        out += hex2(b);
        sum += b;
    }
    for (unsigned i = 0; i < n; ++i) {
        appendHex2(out, data[i]);
        sum += data[i];
    }
    out += hex2(~sum & 0xFF);
    out += '\n';
}

} // namespace

bool parseSRecords(const std::vector<std::uint8_t>& text, std::vector<Segment>& out,
                   std::string& error) {
    out.clear();
    TextLines lines(text);
    std::string line, why;
    std::vector<std::uint8_t> rec;
    unsigned long dataRecords = 0;
    bool ended = false;
    while (lines.next(line)) {
        const int n = lines.number();
        if (line.empty()) continue;
        if (ended) {
            error = atLine(n, "text after the termination record");
            return false;
        }
        if (line.size() < 2 || (line[0] != 'S' && line[0] != 's') || line[1] < '0' ||
            line[1] > '9') {
            error = atLine(n, "not an S-record (it does not begin with S0 to S9)");
            return false;
        }
        const int type = line[1] - '0';
        if (kAddressBytes[type] == 0) {
            error = atLine(n, "S4 is a reserved record type");
            return false;
        }
        if (!hexBytes(line.substr(2), rec, why)) {
            error = atLine(n, why);
            return false;
        }
        const auto alen = static_cast<std::size_t>(kAddressBytes[type]);
        if (rec.size() < 2 + alen) {
            error = atLine(n, "record too short");
            return false;
        }
        if (rec[0] != rec.size() - 1) {
            error = atLine(n, "the byte count says " + std::to_string(rec[0]) +
                                  ", the record holds " + std::to_string(rec.size() - 1));
            return false;
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < rec.size(); ++i) sum += rec[i];
        const unsigned want = ~sum & 0xFF;
        if (rec.back() != want) {
            error = atLine(n, "checksum " + hex2(rec.back()) + ", the record needs " + hex2(want));
            return false;
        }
        std::uint64_t address = 0;
        for (std::size_t i = 0; i < alen; ++i) address = (address << 8) | rec[1 + i];
        const std::uint8_t* data = rec.data() + 1 + alen;
        const std::size_t count = rec.size() - 2 - alen;
        switch (type) {
        case 1:
        case 2:
        case 3:
            ++dataRecords;
            // Records that continue the previous one join its segment.
            if (!addRecordData(out, address, data, count, n, error)) return false;
            break;
        case 5:
        case 6:
            if (count != 0) {
                error = atLine(n, "a count record holds no data bytes");
                return false;
            }
            if (address != dataRecords) {
                error = atLine(n, "the record count says " + std::to_string(address) +
                                      ", the file holds " + std::to_string(dataRecords) +
                                      " data records");
                return false;
            }
            break;
        case 7:
        case 8:
        case 9:
            ended = true;
            break;
        default: // S0: a header, nothing to program
            break;
        }
    }
    if (!ended) {
        error = atLine(lines.number() + 1, "the file ends without a termination record");
        return false;
    }
    return true;
}

std::string writeSRecords(std::uint32_t base, const std::vector<std::uint8_t>& bytes) {
    const std::uint64_t end = base + static_cast<std::uint64_t>(bytes.size());
    const std::uint64_t last = bytes.empty() ? base : end - 1;
    const int dataType = last <= 0xFFFF ? 1 : (last <= 0xFFFFFF ? 2 : 3);
    std::string out;
    out.reserve(bytes.size() * 3 + 64);
    appendRecord(out, 0, 0, nullptr, 0);
    std::uint32_t records = 0;
    for (std::uint64_t address = base; address < end; address += 16) {
        const std::uint64_t n = end - address < 16 ? end - address : 16;
        appendRecord(out, dataType, static_cast<std::uint32_t>(address),
                     bytes.data() + (address - base), static_cast<unsigned>(n));
        ++records;
    }
    appendRecord(out, records <= 0xFFFF ? 5 : 6, records, nullptr, 0);
    appendRecord(out, 10 - dataType, 0, nullptr, 0);
    return out;
}

} // namespace kestro
