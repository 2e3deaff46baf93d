// Intel HEX, S-records and AVR ELF files: what each valid file lays out in
// memory, the message for each way a file can be broken, and the text the
// writers produce read back to the same memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/ElfImage.h"
#include "image/ImageData.h"
#include "image/IntelHex.h"
#include "image/SRecord.h"

namespace kestro {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Flat memory as "base:hexbytes", for readable expectations.
std::string show(const FlatImage& f) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = std::to_string(f.base) + ":";
    for (std::uint8_t b : f.bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

using Parser = bool (*)(const std::vector<std::uint8_t>&, std::vector<Segment>&, std::string&);

// Parses and flattens; the flat image or "error: message".
std::string load(Parser parse, const std::string& text) {
    std::vector<Segment> segments;
    std::string error;
    FlatImage flat;
    if (!parse(bytesOf(text), segments, error) || !flatten(segments, flat, error))
        return "error: " + error;
    return show(flat);
}

struct Case {
    const char* what;
    std::string text;
    std::string expected; // "base:bytes" or "error: message"
};

TEST(IntelHex, ValidFiles) {
    const Case cases[] = {
        {"data and end", ":0300000002003BC0\n:00000001FF\n", "0:02003B"},
        {"CR LF, lower case, blank lines, trailing blanks",
         ":0300000002003bc0\r\n\r\n:00000001ff  \r\n\n", "0:02003B"},
        {"gap filled with FF", ":0100000011EE\n:0100030022DA\n:00000001FF\n", "0:11FFFF22"},
        {"records out of order", ":0100030022DA\n:0100000011EE\n:00000001FF\n", "0:11FFFF22"},
        {"lowest address is the base", ":02010000AABB98\n:00000001FF\n", "256:AABB"},
        {"extended linear address", ":020000040001F9\n:02000000AABB99\n:00000001FF\n",
         "65536:AABB"},
        {"extended segment address", ":020000021000EC\n:02000000AABB99\n:00000001FF\n",
         "65536:AABB"},
        {"start addresses carry nothing to program",
         ":0400000300000000F9\n:0400000500000000F7\n:0100000011EE\n:00000001FF\n", "0:11"},
        {"only the end record", ":00000001FF\n", "0:"},
        {"last byte of 4 GiB", ":02000004FFFFFC\n:01FFFF0011F0\n:00000001FF\n", "4294967295:11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(parseIntelHex, c.text), c.expected);
    }
}

TEST(IntelHex, BrokenFiles) {
    const Case cases[] = {
        {"checksum", ":0300000002003BC1\n:00000001FF\n",
         "error: line 1: checksum C1, the record needs C0"},
        {"odd digit count", ":0300000002003BC\n:00000001FF\n",
         "error: line 1: odd number of hex digits"},
        {"not a hex digit", ":03000000020G3BC0\n:00000001FF\n",
         "error: line 1: 'G' is not a hex digit"},
        {"control character",
         ":0300000002\x01"
         "03BC0\n:00000001FF\n",
         "error: line 1: byte 0x01 is not a hex digit"},
        {"count disagrees", ":0400000002003BBF\n:00000001FF\n",
         "error: line 1: the byte count says 4 data bytes, the record holds 3"},
        {"too short", ":0000\n", "error: line 1: record too short"},
        {"unknown type", ":00000006FA\n:00000001FF\n", "error: line 1: unknown record type 06"},
        {"extended address of one byte", ":01000004FFFC\n:00000001FF\n",
         "error: line 1: a type 04 record holds 2 data bytes, not 1"},
        {"past 4 GiB", ":02000004FFFFFC\n:02FFFF001122CD\n:00000001FF\n",
         "error: line 2: data past 4 GiB"},
        {"no end record", ":0300000002003BC0\n",
         "error: line 2: the file ends without an "
         "end-of-file record"},
        {"cut short in a record", ":0300000002003BC0\n:0000", "error: line 2: record too short"},
        {"text after the end", ":00000001FF\n:0100000011EE\n",
         "error: line 2: text after the end-of-file record"},
        {"stray line", ":0300000002003BC0\nhello\n:00000001FF\n",
         "error: line 2: not an Intel HEX record (it does not begin with ':')"},
        {"address given twice", ":020000001122CB\n:0100010033CB\n:00000001FF\n",
         "error: line 2: address 0x1 is given twice"},
        {"spans far more than any chip",
         ":0100000011EE\n:02000004FFFFFC\n:0100000022DD\n"
         ":00000001FF\n",
         "error: the image spans 0x0 to 0xFFFF0000, more than any chip's memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(parseIntelHex, c.text), c.expected);
    }
}

TEST(SRecords, ValidFiles) {
    const Case cases[] = {
        {"S1 with S9", "S00600004844521B\nS106000011223393\nS9030000FC\n", "0:112233"},
        {"S2 with S8 and a count", "S20701000011223391\nS5030001FB\nS804000000FB\n",
         "65536:112233"},
        {"S3 with S7", "S3080001000011223390\nS70500000000FA\n", "65536:112233"},
        {"lower case s, CR LF, a gap", "s1040000AA51\r\ns1040002BB3E\r\nS9030000FC\r\n",
         "0:AAFFBB"},
        {"S6 count", "S1040000AA51\nS604000001FA\nS9030000FC\n", "0:AA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(parseSRecords, c.text), c.expected);
    }
}

TEST(SRecords, BrokenFiles) {
    const Case cases[] = {
        {"checksum", "S106000011223394\nS9030000FC\n",
         "error: line 1: checksum 94, the record needs 93"},
        {"odd digit count", "S10600001122339\nS9030000FC\n",
         "error: line 1: odd number of hex digits"},
        {"count disagrees", "S107000011223392\nS9030000FC\n",
         "error: line 1: the byte count says 7, the record holds 6"},
        {"reserved S4", "S4030000FC\nS9030000FC\n", "error: line 1: S4 is a reserved record type"},
        {"record count wrong", "S1040000AA51\nS5030002FA\nS9030000FC\n",
         "error: line 2: the record count says 2, the file holds 1 data records"},
        {"no termination", "S1040000AA51\n",
         "error: line 2: the file ends without a termination record"},
        {"stray line", "S1040000AA51\n:00000001FF\nS9030000FC\n",
         "error: line 2: not an S-record (it does not begin with S0 to S9)"},
        {"past 4 GiB", "S307FFFFFFFF1122C9\nS70500000000FA\n", "error: line 1: data past 4 GiB"},
        {"text after the end", "S9030000FC\nS1040000AA51\n",
         "error: line 2: text after the termination record"},
        {"too short", "S103\n", "error: line 1: record too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(parseSRecords, c.text), c.expected);
    }
}

// A sparse memory written and read back gives the same memory.
TEST(ImageText, WrittenTextReadsBackToTheSameMemory) {
    struct Trip {
        std::uint32_t base;
        std::size_t size;
        const char* sRecordType; // the data records the address range needs
    };
    for (const Trip& t :
         {Trip{0, 0, "S1"}, Trip{0, 1, "S1"}, Trip{0x100, 8192, "S1"}, Trip{0xFFF0, 40, "S2"},
          Trip{0x1FF00, 0x300, "S2"}, Trip{0xFFFFF0, 64, "S3"}}) {
        SCOPED_TRACE(t.base);
        FlatImage in;
        in.base = t.base;
        for (std::size_t i = 0; i < t.size; ++i)
            in.bytes.push_back(static_cast<std::uint8_t>(i % 7 == 3 ? 0xFF : i * 13));
        const std::string hex = writeIntelHex(in.base, in.bytes);
        const std::string srec = writeSRecords(in.base, in.bytes);
        const std::string expected = t.size == 0 ? "0:" : show(in);
        EXPECT_EQ(load(parseIntelHex, hex), expected);
        EXPECT_EQ(load(parseSRecords, srec), expected);
        if (t.size != 0) {
            EXPECT_NE(srec.find(std::string("\n") + t.sRecordType), std::string::npos);
        }
    }
    // Records of 16 bytes, extended address records at 64 KiB, as objcopy writes them.
    EXPECT_EQ(writeIntelHex(0xFFFF, {1, 2}), ":01FFFF000100\n:020000040001F9\n:0100000002FD\n"
                                             ":00000001FF\n");
    EXPECT_EQ(writeSRecords(0, {0xAA}), "S0030000FC\nS1040000AA51\nS5030001FB\nS9030000FC\n");
}

// A small AVR executable laid out as avr-gcc's linker does: code at 0, the
// initial values of .data right after it (load address in flash, run
// address in SRAM), .eeprom at 0x810000 and .bss with no file bytes.
struct ElfSegment {
    std::uint32_t vaddr, paddr;
    std::vector<std::uint8_t> bytes;
    std::uint32_t memsz;
};

std::vector<std::uint8_t> avrElf(const std::vector<ElfSegment>& segments,
                                 std::uint16_t machine = 83, std::uint8_t elfClass = 1) {
    std::vector<std::uint8_t> f(52 + 32 * segments.size(), 0);
    auto put16 = [&f](std::size_t at, std::uint32_t v) {
        f[at] = static_cast<std::uint8_t>(v);
        f[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = elfClass, f[5] = 1, f[6] = 1;
    put16(16, 2);
    put16(18, machine);
    put32(20, 1);
    put32(28, 52);
    put16(40, 52);
    put16(42, 32);
    put16(44, static_cast<std::uint32_t>(segments.size()));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ElfSegment& s = segments[i];
        const std::size_t ph = 52 + 32 * i;
        put32(ph, 1);
        put32(ph + 4, static_cast<std::uint32_t>(f.size()));
        put32(ph + 8, s.vaddr);
        put32(ph + 12, s.paddr);
        put32(ph + 16, static_cast<std::uint32_t>(s.bytes.size()));
        put32(ph + 20, s.memsz);
        for (std::uint8_t b : s.bytes) f.push_back(b);
    }
    return f;
}

std::string loadElf(const std::vector<std::uint8_t>& file, ImageMemory memory) {
    std::vector<Segment> segments;
    std::string error;
    FlatImage flat;
    if (!parseAvrElf(file, memory, segments, error) || !flatten(segments, flat, error))
        return "error: " + error;
    return show(flat);
}

TEST(AvrElf, SegmentsByLoadAddress) {
    const std::vector<std::uint8_t> elf =
        avrElf({{0, 0, {0x0C, 0x94, 0x34, 0x00}, 4},
                {0x800060, 4, {0x2A, 0x00}, 2},
                {0x800062, 6, {}, 10}, // .bss
                {0x810000, 0x810000, {1, 2, 3}, 3},
                {0x820000, 0x820000, {0xE1, 0xD9}, 2}}); // fuses: neither memory
    EXPECT_EQ(loadElf(elf, ImageMemory::kCode), "0:0C9434002A00");
    EXPECT_EQ(loadElf(elf, ImageMemory::kEeprom), "0:010203");
    EXPECT_EQ(loadElf(avrElf({{0, 0, {1}, 1}}), ImageMemory::kEeprom), "0:");
}

TEST(AvrElf, BrokenFiles) {
    const std::vector<std::uint8_t> good = avrElf({{0, 0, {1, 2, 3, 4}, 4}});
    auto cut = [&good](std::size_t n) {
        return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(n));
    };
    struct ElfCase {
        const char* what;
        std::vector<std::uint8_t> file;
        std::string expected;
    };
    const ElfCase cases[] = {
        {"cut in the header", cut(40), "error: offset 0x28: the file ends inside the ELF header"},
        {"cut in the program headers", cut(70),
         "error: offset 0x46: the file ends inside the program headers"},
        {"cut in a segment", cut(good.size() - 1),
         "error: offset 0x57: the file ends inside segment 0"},
        {"64-bit", avrElf({}, 83, 2), "error: offset 0x4: not a 32-bit ELF file"},
        {"another machine", avrElf({}, 40),
         "error: offset 0x12: not an AVR executable (ELF machine 40)"},
        {"straddles two memories",
         avrElf({{0x7FFFFE, 0x7FFFFE, std::vector<std::uint8_t>(0x10004, 0), 0x10004}}),
         "error: offset 0x40: segment 0 straddles two memories"},
    };
    for (const ElfCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loadElf(c.file, ImageMemory::kCode), c.expected);
    }
}

} // namespace
} // namespace kestro
