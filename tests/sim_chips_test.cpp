// Every simulated chip checked from the target's side against
// the datasheet facts in tests/data/sim: a bit-banging client sends the
// datasheet's serial programming instructions (assembled from the facts'
// bit patterns) and reads the answers at the pins. Signature, memory and
// page sizes, data polling, write times, factory fuses, calibration bytes,
// lock bits and chip erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SimBench.h"

namespace kestro::test {
namespace {

const std::string kFacts = std::string(KESTRO_SOURCE_DIR) + "/tests/data/sim/";

using Row = std::map<std::string, std::string>;

// Tab-separated, header first; lines starting with '#' are comments.
std::vector<Row> readTable(const std::string& file) {
    std::ifstream in(kFacts + file);
    std::vector<Row> rows;
    std::vector<std::string> header;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '\t')) cells.push_back(cell);
        if (header.empty()) {
            header = cells;
            continue;
        }
        Row row;
        for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

// "-" is unknown (-1); a trailing "?" marks an uncertain value, used as is.
long number(std::string cell, int base = 10) {
    if (!cell.empty() && cell.back() == '?') cell.pop_back();
    if (cell.empty() || cell == "-") return -1;
    return std::stol(cell, nullptr, base);
}

std::vector<std::uint8_t> hexBytes(const std::string& cell) {
    std::vector<std::uint8_t> out;
    if (cell == "-") return out;
    std::stringstream s(cell);
    std::string b;
    while (s >> b) out.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

struct Chip {
    std::string name, family;
    std::vector<std::uint8_t> signature;
    long flash = 0, flashPage = 1, eeprom = 0, eepromPage = -1;
    long flashUs = -1, eepromUs = -1, eraseUs = -1, fuseUs = -1;
    std::vector<std::string> fuses; // lfuse, hfuse, efuse or fuse
    std::vector<std::uint8_t> factory;
    unsigned lockMask = 0;
    long calibration = 0;
    long flashBusyRead = -1, eepromBusyRead = -1;
    std::map<std::string, std::string> isp; // op -> 32-bit pattern

    bool avr() const { return family.rfind("avr", 0) == 0; }
    bool paged() const { return family == "avr-paged" || family == "8051-paged"; }
};

// Datasheet rows that the part database does not describe have the serial
// instructions of a chip with the same interface.
const std::map<std::string, std::string> kSameInstructions = {
    {"AT90S2323", "AT90S8535"}, // lock and fuse byte read 0x58, FSTRT/RCEN write
    {"ATINY22", "AT90S8535"},
    {"ATMEGA603", "ATMEGA103"},
    {"ATMEGA323", "ATMEGA32"},
};

std::vector<Chip> loadChips() {
    std::map<std::string, std::map<std::string, std::string>> isp;
    for (const Row& r : readTable("isp-instructions.tsv")) {
        std::string p;
        for (char c : r.at("pattern"))
            if (c != '.' && c != '-') p += c;
        isp[r.at("name")][r.at("op")] = p;
    }
    std::map<std::string, std::vector<std::uint8_t>> factory;
    for (const Row& r : readTable("factory-fuses.tsv"))
        factory[r.at("name")] = hexBytes(r.at("fuses"));

    std::vector<Chip> chips;
    for (const Row& r : readTable("targets.tsv")) {
        Chip c;
        c.name = r.at("name");
        c.family = r.at("family");
        c.signature = hexBytes(r.at("signature"));
        c.flash = number(r.at("flash_bytes"));
        c.flashPage = number(r.at("flash_page_bytes"));
        c.eeprom = number(r.at("eeprom_bytes"));
        c.eepromPage = number(r.at("eeprom_page_bytes"));
        c.flashUs = number(r.at("flash_write_us"));
        c.eepromUs = number(r.at("eeprom_write_us"));
        c.eraseUs = number(r.at("chip_erase_us"));
        c.fuseUs = number(r.at("fuse_write_us"));
        std::string fuses = r.at("fuse_bytes");
        if (!fuses.empty() && fuses.back() == '?') fuses.pop_back();
        std::stringstream s(fuses);
        for (std::string f; std::getline(s, f, ',');)
            if (f != "-") c.fuses.push_back(f);
        c.factory = factory[c.name];
        c.lockMask = static_cast<unsigned>(number(r.at("lock_bits_mask"), 16));
        c.calibration = number(r.at("calibration_bytes"));
        c.flashBusyRead = number(r.at("flash_readback_busy"), 16);
        c.eepromBusyRead = number(r.at("eeprom_readback_busy"), 16);
        const auto same = kSameInstructions.find(c.name);
        c.isp = isp[same == kSameInstructions.end() ? c.name : same->second];
        // The AT90S4434 shares its datasheet with the AT90S8535; the part
        // database gives it the AT90S4433's fuse bits.
        if (c.name == "AT90S4434")
            for (const char* op : {"fuse.read", "fuse.write", "lock.read"})
                c.isp[op] = isp["AT90S8535"][op];
        chips.push_back(c);
    }
    return chips;
}

void PrintTo(const Chip& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<Chip>& chips() {
    static const std::vector<Chip> all = loadChips();
    return all;
}

// ---- the test client ---------------------------------------------------------

using Frame = std::array<std::uint8_t, 4>;

// Assembles a 32-bit instruction from its pattern: bit k of the third byte
// is address bit k, bit k of the second byte address bit 8 + k; data bit n
// is bit n of its own byte; x is sent as 0.
Frame assemble(const std::string& p, std::uint32_t address, std::uint8_t data = 0) {
    Frame f{};
    for (int i = 0; i < 32; ++i) {
        const int byte = i / 8, bit = 7 - i % 8;
        bool one = false;
        switch (p[static_cast<std::size_t>(i)]) {
        case '1':
            one = true;
            break;
        case 'a':
            one = byte == 1 ? (address >> (8 + bit)) & 1 : byte == 2 ? (address >> bit) & 1 : false;
            break;
        case 'i':
            one = (data >> bit) & 1;
            break;
        default:
            break;
        }
        if (one) f[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(1u << bit);
    }
    return f;
}

// The bits of the fourth byte that the chip puts out.
std::uint8_t outputMask(const std::string& p) {
    std::uint8_t m = 0;
    for (int i = 24; i < 32; ++i)
        if (p[static_cast<std::size_t>(i)] == 'o') m |= static_cast<std::uint8_t>(1u << (31 - i));
    return m;
}

// Knows the datasheet instruction forms of each family, nothing of kestro's
// device classes.
class Client {
public:
    Client(SimBench& bench, const Chip& chip) : b_(bench), w_(bench.wire()), c_(chip) {}

    const std::string& op(const std::string& name) const {
        static const std::string none;
        const auto it = c_.isp.find(name);
        return it == c_.isp.end() ? none : it->second;
    }
    bool has(const std::string& name) const { return c_.isp.count(name) != 0; }

    Frame send(const Frame& f) { return w_.frame(f[0], f[1], f[2], f[3]); }
    std::uint8_t read(const std::string& name, std::uint32_t address) {
        return send(assemble(op(name), address))[3];
    }

    // Programming reset and the enable handshake; true when the chip answered.
    bool enable() {
        if (c_.avr()) {
            w_.enterProgramming(false);
            return send(assemble(op("pgm_enable"), 0))[2] == 0x53;
        }
        w_.enterProgramming(true);
        if (threeByte()) return w_.bytes({0xAC, 0x53, 0x00})[2] == 0x53;
        const Frame got = w_.frame(0xAC, 0x53, 0x00, 0x00);
        if (c_.family == "8051-paged") return got == Frame{0x00, 0xAC, 0x53, 0x00};
        return got[3] == 0x69;
    }

    // Signature byte i, -1 for a chip without one.
    int signature(int i) {
        if (c_.avr()) return read("signature.read", static_cast<std::uint32_t>(i));
        if (threeByte()) return -1;
        // AT89S51/52 at 000H, 100H, 200H; AT89S2051/4051 at 0..2; AT89S8253 at 30H..32H.
        if (c_.name == "AT89S51" || c_.name == "AT89S52")
            return w_.frame(0x28, static_cast<std::uint8_t>(i), 0, 0)[3];
        const int at = c_.family == "8051-paged" ? 0x30 + i : i;
        return w_.frame(0x28, 0, static_cast<std::uint8_t>(at), 0)[3];
    }

    // A busy chip loses the instruction: a read that answers a known value
    // when the chip is ready echoes instead.
    bool busy() {
        if (threeByte()) return w_.bytes({0x09, 0x00, 0x00})[2] != 0xFF; // code byte 0x100
        return signature(0) != c_.signature[0];
    }

    std::uint8_t readFlash(std::uint32_t a) {
        if (c_.avr()) {
            bank(a);
            return read((a & 1) ? "flash.read_hi" : "flash.read_lo", a >> 1);
        }
        if (threeByte()) return w_.bytes({code3(a, 1), static_cast<std::uint8_t>(a), 0})[2];
        return w_.frame(0x20, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
                        0)[3];
    }

    // One flash page (or byte, on byte-wise chips) at base, data(address).
    void writeFlash(std::uint32_t base, const std::function<std::uint8_t(std::uint32_t)>& data) {
        const std::uint32_t page = static_cast<std::uint32_t>(c_.flashPage);
        if (c_.family == "avr-paged") {
            for (std::uint32_t i = 0; i < page; ++i)
                send(assemble(op((i & 1) ? "flash.loadpage_hi" : "flash.loadpage_lo"), i >> 1,
                              data(base + i)));
            bank(base);
            send(assemble(op("flash.writepage"), base >> 1));
        } else if (c_.avr()) {
            send(assemble(op((base & 1) ? "flash.write_hi" : "flash.write_lo"), base >> 1,
                          data(base)));
        } else if (threeByte()) {
            w_.bytes({code3(base, 2), static_cast<std::uint8_t>(base), data(base)});
        } else if (c_.family == "8051-paged") {
            std::vector<std::uint8_t> f{0x50, static_cast<std::uint8_t>(base >> 8),
                                        static_cast<std::uint8_t>(base)};
            for (std::uint32_t i = 0; i < page; ++i) f.push_back(data(base + i));
            w_.bytes(f);
        } else {
            w_.frame(0x40, static_cast<std::uint8_t>(base >> 8), static_cast<std::uint8_t>(base),
                     data(base));
        }
    }

    std::uint8_t readEeprom(std::uint32_t a) {
        if (c_.avr()) return read("eeprom.read", a);
        if (threeByte()) return w_.bytes({code3(a, 5), static_cast<std::uint8_t>(a), 0})[2];
        return w_.frame(0xA0, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
                        0)[3];
    }
    void writeEeprom(std::uint32_t a, std::uint8_t v) {
        if (c_.avr())
            send(assemble(op("eeprom.write"), a, v));
        else if (threeByte())
            w_.bytes({code3(a, 6), static_cast<std::uint8_t>(a), v});
        else
            w_.frame(0xC0, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a), v);
    }
    bool hasEepromPage() const {
        return c_.family == "8051-paged" || (c_.avr() && has("eeprom.writepage"));
    }
    void writeEepromPage(std::uint32_t base,
                         const std::function<std::uint8_t(std::uint32_t)>& data) {
        const std::uint32_t page = static_cast<std::uint32_t>(c_.eepromPage);
        if (c_.avr()) {
            for (std::uint32_t i = 0; i < page; ++i)
                send(assemble(op("eeprom.loadpage"), i, data(base + i)));
            send(assemble(op("eeprom.writepage"), base));
            return;
        }
        std::vector<std::uint8_t> f{0xD0, static_cast<std::uint8_t>(base >> 8),
                                    static_cast<std::uint8_t>(base)};
        for (std::uint32_t i = 0; i < page; ++i) f.push_back(data(base + i));
        w_.bytes(f);
    }

    void chipErase() {
        if (c_.avr())
            send(assemble(op("chip_erase"), 0));
        else if (threeByte())
            w_.bytes({0xAC, 0x04, 0x00});
        else
            w_.frame(0xAC, 0x80, 0, 0);
    }

    // Programs LB1 (level 1) or LB1 and LB2 (level 2).
    void lock(int level) {
        if (c_.avr()) {
            // LB1 and LB2 are the two lowest lock-write data bits; 0 programs.
            unsigned bits = 0;
            for (unsigned m = c_.lockMask, n = 0; m && n < static_cast<unsigned>(level); ++n) {
                bits |= m & (0u - m);
                m &= m - 1;
            }
            send(assemble(op("lock.write"), 0, static_cast<std::uint8_t>(~bits)));
        } else if (threeByte()) {
            // LB1, LB2, LB3 in bits 7, 6, 5 of the second byte, 0 programs.
            w_.bytes({0xAC, static_cast<std::uint8_t>(level == 1 ? 0x67 : 0x27), 0x00});
        } else if (c_.name == "AT89S51" || c_.name == "AT89S52") {
            // Mode frames, one lock bit each: 0xE1 LB1, 0xE2 LB2.
            for (int m = 1; m <= level; ++m) {
                w_.frame(0xAC, static_cast<std::uint8_t>(0xE0 | m), 0, 0);
                b_.wait(10000);
            }
        } else {
            // LB3..LB1 in bits 2..0, 0 programs.
            const std::uint8_t keep = c_.family == "8051-paged" ? 0x04 : 0x00;
            w_.frame(0xAC, static_cast<std::uint8_t>(0xE0 | keep | (level == 1 ? 0x02 : 0x00)), 0,
                     0);
        }
    }

    std::uint8_t fuseMask(std::size_t i) const {
        return c_.avr() ? outputMask(op(c_.fuses[i] + ".read")) : 0x0F;
    }
    std::uint8_t readFuse(std::size_t i) {
        if (c_.avr()) return read(c_.fuses[i] + ".read", 0);
        return w_.frame(0x21, 0, 0, 0)[3];
    }
    void writeFuse(std::size_t i, std::uint8_t v) {
        if (c_.avr())
            send(assemble(op(c_.fuses[i] + ".write"), 0, v));
        else
            w_.frame(0xAC, static_cast<std::uint8_t>(0x10 | (v & 0x0F)), 0, 0);
    }

private:
    bool threeByte() const { return c_.family == "8051-3byte"; }
    // First byte of the 3-byte forms: A12..A8 in bits 7..3 (AT89S53: A13 in
    // bit 2), the instruction in the low bits.
    std::uint8_t code3(std::uint32_t a, unsigned ins) const {
        unsigned b = ((a >> 8) & 0x1F) << 3 | ins;
        if (c_.name == "AT89S53" && (a & 0x2000)) b |= 0x04;
        return static_cast<std::uint8_t>(b);
    }
    void bank(std::uint32_t a) {
        if (!has("load_ext_addr")) return;
        const std::uint32_t b = a >> 17;
        if (b == bank_) return;
        send(assemble(op("load_ext_addr"), b));
        bank_ = b;
    }

    SimBench& b_;
    SimWire& w_;
    const Chip& c_;
    std::uint32_t bank_ = ~0u;
};

// ---- the checks ----------------------------------------------------------------

class SimChips : public ::testing::TestWithParam<Chip> {
protected:
    void SetUp() override {
        // 1 ns per port operation and a 100 MHz chip clock (SCK phases of
        // 80 ns, the AT89S's 8 periods): the client's own frames take next
        // to no virtual time, so write times can be measured to a few
        // microseconds.
        ASSERT_TRUE(bench.opened()) << bench.error();
        bench.holdSckPhases(80);
        ASSERT_TRUE(client.enable()) << "no answer to Programming Enable";
    }

    // Busy at once and until shortly before the datasheet time, ready shortly after.
    void expectBusyFor(long us, const char* what) {
        if (us < 0) {
            bench.wait(600000);
            return;
        }
        const unsigned margin = static_cast<unsigned>(us / 50 + 3);
        EXPECT_TRUE(client.busy()) << what << ": not busy at once";
        bench.wait(static_cast<unsigned>(us) - margin);
        EXPECT_TRUE(client.busy()) << what << ": ready before " << us << " us";
        bench.wait(2 * margin);
        EXPECT_FALSE(client.busy()) << what << ": still busy after " << us << " us";
    }

    const Chip& chip = GetParam();
    SimBench bench{chip.name, "tick=1ns,fck=100MHz"};
    Client client{bench, chip};
};

TEST_P(SimChips, SignatureAndMemorySizes) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.signature(i), chip.signature.empty() ? -1 : chip.signature[i]) << i;
    EXPECT_EQ(static_cast<long>(bench.sim().state().flash.size()), chip.flash);
    EXPECT_EQ(static_cast<long>(bench.sim().state().eeprom.size()), chip.eeprom);
}

// A page written at the second page base lands exactly there (a smaller page
// would wrap inside the buffer, a larger one would move the base); the last
// byte of the memory programs and reads back.
TEST_P(SimChips, FlashPagesWriteTimeAndDataPolling) {
    const auto page = static_cast<std::uint32_t>(chip.flashPage);
    auto data = [](std::uint32_t a) { return static_cast<std::uint8_t>((a * 37 + 11) & 0x7F); };
    client.writeFlash(page, data);
    if (chip.flashBusyRead >= 0) {
        EXPECT_EQ(client.readFlash(page), chip.flashBusyRead) << "data polling";
    }
    expectBusyFor(chip.flashUs, "flash write");
    for (std::uint32_t a = 0; a < 3 * page; ++a)
        ASSERT_EQ(client.readFlash(a), (a >= page && a < 2 * page) ? data(a) : 0xFF) << a;

    const auto last = static_cast<std::uint32_t>(chip.flash) - page;
    client.writeFlash(last, data);
    bench.wait(chip.flashUs < 0 ? 100000 : static_cast<unsigned>(chip.flashUs) + 100);
    EXPECT_EQ(client.readFlash(last), data(last));
    EXPECT_EQ(client.readFlash(last + page - 1), data(last + page - 1));
}

TEST_P(SimChips, EepromBytesPagesAndWriteTime) {
    if (chip.eeprom == 0) {
        GTEST_SKIP() << "no EEPROM";
    }
    const auto last = static_cast<std::uint32_t>(chip.eeprom) - 1;
    client.writeEeprom(last, 0x35);
    if (chip.eepromBusyRead >= 0) {
        EXPECT_EQ(client.readEeprom(last), chip.eepromBusyRead) << "data polling";
    }
    expectBusyFor(chip.eepromUs, "EEPROM write");
    EXPECT_EQ(client.readEeprom(last), 0x35);
    // The EEPROM erases a byte before writing it, except on the AT89S8253,
    // which has no auto-erase: there a second write only clears bits.
    client.writeEeprom(last, 0xCA);
    bench.wait(chip.eepromUs < 0 ? 100000 : static_cast<unsigned>(chip.eepromUs) + 100);
    EXPECT_EQ(client.readEeprom(last), chip.family == "8051-paged" ? (0x35 & 0xCA) : 0xCA);

    if (chip.eepromPage <= 1 || !client.hasEepromPage()) return;
    const auto page = static_cast<std::uint32_t>(chip.eepromPage);
    auto data = [](std::uint32_t a) { return static_cast<std::uint8_t>(a * 5 + 1); };
    client.writeEepromPage(page, data);
    expectBusyFor(chip.eepromUs, "EEPROM page write");
    for (std::uint32_t a = 0; a < 3 * page; ++a)
        EXPECT_EQ(client.readEeprom(a), (a >= page && a < 2 * page) ? data(a) : 0xFF) << a;
}

TEST_P(SimChips, FactoryFusesAndCalibrationBytes) {
    ASSERT_EQ(chip.factory.size(), chip.fuses.size()) << "factory-fuses.tsv";
    for (std::size_t i = 0; i < chip.fuses.size(); ++i) {
        const std::uint8_t mask = client.fuseMask(i);
        EXPECT_NE(mask, 0) << chip.fuses[i];
        EXPECT_EQ(client.readFuse(i) & mask, chip.factory[i] & mask) << chip.fuses[i];
        // Writing the factory value back changes nothing and takes the fuse write time.
        client.writeFuse(i, chip.factory[i]);
        expectBusyFor(chip.fuseUs, "fuse write");
        EXPECT_EQ(client.readFuse(i) & mask, chip.factory[i] & mask) << chip.fuses[i];
    }
    for (long i = 0; i < chip.calibration; ++i)
        EXPECT_NE(client.read("calibration.read", static_cast<std::uint32_t>(i)), 0xFF)
            << "calibration byte " << i;
}

// LB1 stops programming, LB2 verification too (a protected read returns
// 0x00); chip erase takes its datasheet time and releases both.
TEST_P(SimChips, LockBitsAndChipErase) {
    auto zeros = [](std::uint32_t) { return std::uint8_t{0x00}; };
    client.lock(1);
    bench.wait(100000);
    client.writeFlash(0, zeros);
    bench.wait(100000);
    EXPECT_EQ(client.readFlash(0), 0xFF) << "programmed through LB1";
    client.lock(2);
    bench.wait(100000);
    EXPECT_EQ(client.readFlash(1), 0x00) << "read through LB2";
    if (chip.eeprom > 0) {
        EXPECT_EQ(client.readEeprom(0), 0x00) << "EEPROM read through LB2";
    }

    client.chipErase();
    expectBusyFor(chip.eraseUs, "chip erase");
    EXPECT_EQ(client.readFlash(1), 0xFF);
    client.writeFlash(0, zeros);
    bench.wait(100000);
    EXPECT_EQ(client.readFlash(0), 0x00) << "not programmable after the erase";
}

INSTANTIATE_TEST_SUITE_P(AllTargets, SimChips, ::testing::ValuesIn(chips()),
                         [](const ::testing::TestParamInfo<Chip>& p) { return p.param.name; });

TEST(SimChipFacts, AllDevicesAreCovered) {
    EXPECT_EQ(chips().size(), 81u);
}

} // namespace
} // namespace kestro::test
