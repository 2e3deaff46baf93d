#include "image/ElfImage.h"

#include <cstdio>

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

} // namespace kestro
