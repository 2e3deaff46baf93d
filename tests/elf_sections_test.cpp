// What an AVR ELF file says beside its memories (.fuse, .lock, .signature by
// section name, or by avr-gcc's address windows in a HEX file), and those
// windows when a HEX file feeds one memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/ElfImage.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

struct Section {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t type = 1; // PROGBITS; 8 NOBITS
};

// An ELF header, the sections' bytes, the section name table, then the
// section headers: a null one, the sections, the name table.
std::vector<std::uint8_t> elfWith(const std::vector<Section>& sections, std::uint16_t machine) {
    std::vector<std::uint8_t> f(52, 0);
    auto put16 = [&f](std::size_t at, std::uint32_t v) {
        f[at] = static_cast<std::uint8_t>(v);
        f[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = 1, f[5] = 1, f[6] = 1;
    put16(16, 2);
    put16(18, machine);
    std::vector<std::uint32_t> offsets, names;
    std::string strtab(1, '\0');
    for (const Section& s : sections) {
        offsets.push_back(static_cast<std::uint32_t>(f.size()));
        f.insert(f.end(), s.bytes.begin(), s.bytes.end());
        names.push_back(static_cast<std::uint32_t>(strtab.size()));
        strtab += s.name + '\0';
    }
    const auto strtabName = static_cast<std::uint32_t>(strtab.size());
    strtab += std::string(".shstrtab") + '\0';
    const auto strtabAt = static_cast<std::uint32_t>(f.size());
    f.insert(f.end(), strtab.begin(), strtab.end());
    const auto shoff = static_cast<std::uint32_t>(f.size());
    const std::size_t count = sections.size() + 2;
    f.resize(f.size() + 40 * count, 0);
    put32(32, shoff);
    put16(46, 40);
    put16(48, static_cast<std::uint32_t>(count));
    put16(50, static_cast<std::uint32_t>(count - 1));
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t h = shoff + 40 * (i + 1);
        put32(h, names[i]);
        put32(h + 4, sections[i].type);
        put32(h + 16, offsets[i]);
        put32(h + 20, static_cast<std::uint32_t>(sections[i].bytes.size()));
    }
    const std::size_t h = shoff + 40 * (count - 1);
    put32(h, strtabName);
    put32(h + 4, 3);
    put32(h + 16, strtabAt);
    put32(h + 20, static_cast<std::uint32_t>(strtab.size()));
    return f;
}

AvrElfSections sectionsOf(const test::TempDir& d, const std::vector<std::uint8_t>& file) {
    test::writeFile(d.file("f.elf"), std::string(file.begin(), file.end()));
    AvrElfSections out;
    readAvrElfSections(d.file("f.elf"), out);
    return out;
}

TEST(ElfSections, FusesLockAndSignatureByName) {
    test::TempDir d;
    const std::vector<std::uint8_t> file = elfWith({{".text", {0x0C, 0x94}},
                                                    {".fuse", {0xE4, 0xD9}},
                                                    {".lock", {0xFC}},
                                                    {".signature", {0x07, 0x93, 0x1E}},
                                                    {".bss", {}, 8}},
                                                   83);
    const AvrElfSections s = sectionsOf(d, file);
    EXPECT_TRUE(s.elf);
    EXPECT_TRUE(s.avr);
    EXPECT_EQ(s.fuse, (std::vector<std::uint8_t>{0xE4, 0xD9}));
    EXPECT_EQ(s.lock, (std::vector<std::uint8_t>{0xFC}));
    EXPECT_EQ(s.signature, (std::vector<std::uint8_t>{0x07, 0x93, 0x1E}));

    // Another machine is no AVR program; a raw file and a missing one are no ELF.
    EXPECT_FALSE(sectionsOf(d, elfWith({{".text", {1}}}, 40)).avr);
    EXPECT_FALSE(sectionsOf(d, {1, 2, 3, 4, 5}).elf);
    AvrElfSections none;
    readAvrElfSections(d.file("missing.elf"), none);
    EXPECT_FALSE(none.elf);

    // Cut anywhere, the file never reads past its end and never yields bytes
    // it does not hold whole.
    for (std::size_t n = 0; n < file.size(); ++n) {
        const AvrElfSections cut = sectionsOf(
            d, std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<long>(n)));
        EXPECT_TRUE(cut.fuse.empty() || cut.fuse == s.fuse) << n;
        EXPECT_TRUE(cut.signature.empty() || cut.signature == s.signature) << n;
    }
}

TEST(ElfSections, FromAHexThatAvrObjcopyWroteWhole) {
    test::TempDir d;
    const std::string hex = ":0400000001020304F2\n"
                            ":02000004008179\n:0100000005FA\n"     // EEPROM
                            ":02000004008278\n:02000000E1D944\n"   // fuses
                            ":02000004008377\n:01000000FC03\n"     // lock
                            ":02000004008476\n:0300000007931E45\n" // signature
                            ":00000001FF\n";
    test::writeFile(d.file("full.hex"), hex);
    AvrElfSections s;
    readAvrElfSections(d.file("full.hex"), s);
    EXPECT_TRUE(s.avr);
    EXPECT_EQ(s.fuse, (std::vector<std::uint8_t>{0xE1, 0xD9}));
    EXPECT_EQ(s.lock, (std::vector<std::uint8_t>{0xFC}));
    EXPECT_EQ(s.signature, (std::vector<std::uint8_t>{0x07, 0x93, 0x1E}));
    // A HEX of the code alone says nothing of the chip.
    test::writeFile(d.file("code.hex"), ":0400000001020304F2\n:00000001FF\n");
    readAvrElfSections(d.file("code.hex"), s);
    EXPECT_FALSE(s.avr);
    EXPECT_TRUE(s.fuse.empty() && s.lock.empty() && s.signature.empty());
}

TEST(ElfSections, HexInAvrGccAddressSpaceKeepsOneMemory) {
    const std::vector<Segment> spaced = {
        {0, {1, 2}, "a"}, {0x810000, {3}, "b"}, {0x820000, {0xE4}, "c"}, {0x840000, {7}, "d"}};
    const std::vector<Segment> plain = {{0, {1, 2}, "a"}};
    struct Case {
        const std::vector<Segment>* in;
        ImageMemory memory;
        std::vector<std::uint64_t> addresses; // what is kept
    };
    const Case cases[] = {
        {&spaced, ImageMemory::kCode, {0}},      {&spaced, ImageMemory::kEeprom, {0}},
        {&spaced, ImageMemory::kAvrEeprom, {0}}, {&plain, ImageMemory::kCode, {0}},
        {&plain, ImageMemory::kEeprom, {0}}, // a .eep file: the EEPROM from 0
        {&plain, ImageMemory::kAvrEeprom, {}},
    };
    for (const Case& c : cases) {
        std::vector<Segment> segments = *c.in;
        keepAvrMemory(segments, c.memory);
        std::vector<std::uint64_t> kept;
        for (const Segment& s : segments) kept.push_back(s.address);
        EXPECT_EQ(kept, c.addresses) << static_cast<int>(c.memory) << " " << c.in->size();
    }
    std::vector<Segment> ee = spaced;
    keepAvrMemory(ee, ImageMemory::kEeprom);
    ASSERT_EQ(ee.size(), 1u);
    EXPECT_EQ(ee.front().bytes, (std::vector<std::uint8_t>{3}));
}

} // namespace
} // namespace kestro
