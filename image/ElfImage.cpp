#include "image/ElfImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image/IntelHex.h"

namespace kestro {

namespace {

constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr unsigned kTypeExecutable = 2;
constexpr unsigned kMachineAvr = 83;
constexpr std::uint32_t kLoadable = 1;

// Windows of avr-gcc's address space, as its linker scripts lay it out.
constexpr std::uint32_t kFlashEnd = 0x800000;
constexpr std::uint32_t kEepromEnd = 0x820000;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint32_t kNoBits = 8; // a section that holds nothing in the file

std::string where(std::uint64_t offset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "offset 0x%llX", static_cast<unsigned long long>(offset));
    return buf;
}

std::string at(std::uint64_t offset, const std::string& text) {
    return where(offset) + ": " + text;
}

std::uint32_t le16(const std::vector<std::uint8_t>& f, std::size_t at) {
    return static_cast<std::uint32_t>(f[at] | (f[at + 1] << 8));
}
std::uint32_t le32(const std::vector<std::uint8_t>& f, std::size_t at) {
    return le16(f, at) | (le16(f, at + 2) << 16);
}

} // namespace

bool looksLikeElf(const std::vector<std::uint8_t>& file) {
    return file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' &&
           file[3] == 'F';
}

bool parseAvrElf(const std::vector<std::uint8_t>& file, ImageMemory memory,
                 std::vector<Segment>& out, std::string& error) {
    out.clear();
    if (!looksLikeElf(file)) {
        error = at(0, "not an ELF file");
        return false;
    }
    if (file.size() < kHeaderSize) {
        error = at(file.size(), "the file ends inside the ELF header");
        return false;
    }
    if (file[4] != 1) {
        error = at(4, "not a 32-bit ELF file");
        return false;
    }
    if (file[5] != 1) {
        error = at(5, "not a little-endian ELF file");
        return false;
    }
    if (le16(file, 16) != kTypeExecutable) {
        error = at(16, "not an executable (ELF type " + std::to_string(le16(file, 16)) + ")");
        return false;
    }
    if (le16(file, 18) != kMachineAvr) {
        error =
            at(18, "not an AVR executable (ELF machine " + std::to_string(le16(file, 18)) + ")");
        return false;
    }
    const std::uint64_t phoff = le32(file, 28);
    const std::uint64_t phentsize = le16(file, 42);
    const std::uint64_t phnum = le16(file, 44);
    if (phnum != 0 && phentsize < kProgramHeaderSize) {
        error = at(42, "program headers of " + std::to_string(phentsize) + " bytes");
        return false;
    }
    if (phoff + phnum * phentsize > file.size()) {
        error = at(file.size(), "the file ends inside the program headers");
        return false;
    }
    const std::uint32_t low = memory == ImageMemory::kCode ? 0 : kAvrEepromBase;
    const std::uint32_t high = memory == ImageMemory::kCode ? kFlashEnd : kEepromEnd;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const auto ph = static_cast<std::size_t>(phoff + i * phentsize);
        if (le32(file, ph) != kLoadable) continue;
        const std::uint64_t offset = le32(file, ph + 4);
        const std::uint64_t paddr = le32(file, ph + 12);
        const std::uint64_t filesz = le32(file, ph + 16);
        if (filesz == 0) continue; // .bss and .noinit: nothing stored
        if (offset + filesz > file.size()) {
            error = at(file.size(), "the file ends inside segment " + std::to_string(i));
            return false;
        }
        const std::uint64_t end = paddr + filesz;
        if (end <= low || paddr >= high) continue; // another memory
        if (paddr < low || end > high) {
            error = at(ph + 12, "segment " + std::to_string(i) + " straddles two memories");
            return false;
        }
        const auto first = file.begin() + static_cast<std::ptrdiff_t>(offset);
        out.push_back(
            {paddr - low,
             std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(filesz)),
             where(ph) + " (segment " + std::to_string(i) + ")"});
    }
    return true;
}

void keepAvrMemory(std::vector<Segment>& segments, ImageMemory memory) {
    bool spaced = false;
    for (const Segment& seg : segments) spaced = spaced || seg.address >= kFlashEnd;
    if (!spaced && memory == ImageMemory::kAvrEeprom) segments.clear();
    if (!spaced) return;
    const std::uint32_t low = memory == ImageMemory::kCode ? 0 : kAvrEepromBase;
    const std::uint32_t high = memory == ImageMemory::kCode ? kFlashEnd : kEepromEnd;
    std::vector<Segment> kept;
    for (Segment& seg : segments) {
        if (seg.address < low || seg.address >= high) continue;
        seg.address -= low;
        kept.push_back(std::move(seg));
    }
    segments = std::move(kept);
}

namespace {

// avr-objcopy -O ihex without -j keeps every section at its load address:
// the fuses at 0x820000, the lock at 0x830000, the signature at 0x840000.
void hexSections(const std::vector<std::uint8_t>& text, AvrElfSections& out) {
    std::vector<Segment> segments;
    std::string error;
    if (!parseIntelHex(text, segments, error)) return;
    for (const Segment& seg : segments) {
        if (seg.address < kFlashEnd) continue;
        out.avr = true;
        const std::uint64_t window = seg.address & ~0xFFFFull;
        std::vector<std::uint8_t>* into = window == 0x820000   ? &out.fuse
                                          : window == 0x830000 ? &out.lock
                                          : window == 0x840000 ? &out.signature
                                                               : nullptr;
        const std::uint64_t at = seg.address - window;
        if (into == nullptr || at + seg.bytes.size() > 16) continue;
        if (into->size() < at + seg.bytes.size()) into->resize(at + seg.bytes.size(), 0xFF);
        std::copy(seg.bytes.begin(), seg.bytes.end(), into->begin() + static_cast<long>(at));
    }
}

} // namespace

void readAvrElfSections(const std::string& name, AvrElfSections& out) {
    out = AvrElfSections{};
    // Only a regular file: a pipe would lose what is read here.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024 * 1024)
        return;
    std::ifstream in(name, std::ios::binary);
    const std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    if (!looksLikeElf(f)) {
        hexSections(f, out);
        return;
    }
    if (f.size() < kHeaderSize || f[4] != 1 || f[5] != 1) return;
    out.avr = le16(f, 18) == kMachineAvr;
    const std::uint64_t shoff = le32(f, 32);
    const std::uint64_t shentsize = le16(f, 46);
    const std::uint64_t shnum = le16(f, 48);
    const std::uint64_t shstrndx = le16(f, 50);
    if (shnum == 0 || shentsize < kSectionHeaderSize || shstrndx >= shnum ||
        shoff + shnum * shentsize > f.size())
        return;
    auto header = [&](std::uint64_t i) { return static_cast<std::size_t>(shoff + i * shentsize); };
    const std::size_t strtab = header(shstrndx);
    const std::uint64_t namesAt = le32(f, strtab + 16), namesSize = le32(f, strtab + 20);
    if (namesAt + namesSize > f.size()) return;
    out.elf = true;
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::size_t h = header(i);
        const std::uint64_t nameOff = le32(f, h);
        if (nameOff >= namesSize) continue;
        const auto* first = reinterpret_cast<const char*>(f.data() + namesAt + nameOff);
        const std::string sectionName(first, strnlen(first, namesSize - nameOff));
        std::vector<std::uint8_t>* into = sectionName == ".fuse"        ? &out.fuse
                                          : sectionName == ".lock"      ? &out.lock
                                          : sectionName == ".signature" ? &out.signature
                                                                        : nullptr;
        if (into == nullptr || le32(f, h + 4) == kNoBits) continue;
        const std::uint64_t at = le32(f, h + 16), size = le32(f, h + 20);
        if (at + size > f.size() || size > 16) continue;
        into->assign(f.begin() + static_cast<std::ptrdiff_t>(at),
                     f.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
}

} // namespace kestro
