#include "image/ImageLoader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "image/IntelHex.h"
#include "image/SRecord.h"

namespace kestro {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool endsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

const char* formatName(ImageFormat f) {
    switch (f) {
    case ImageFormat::kIntelHex:
        return "Intel HEX";
    case ImageFormat::kSRecord:
        return "S-record";
    case ImageFormat::kElf:
        return "ELF";
    default:
        return "raw";
    }
}

// The format the first bytes suggest; kRaw when none.
ImageFormat candidate(const std::vector<std::uint8_t>& head) {
    if (looksLikeElf(head)) return ImageFormat::kElf;
    if (!head.empty() && head[0] == ':') return ImageFormat::kIntelHex;
    if (!head.empty() && (head[0] == 'S' || head[0] == 's')) return ImageFormat::kSRecord;
    return ImageFormat::kRaw;
}

bool parseAs(ImageFormat f, const std::vector<std::uint8_t>& content, ImageMemory memory,
             std::vector<Segment>& segments, std::string& error) {
    switch (f) {
    case ImageFormat::kIntelHex:
        if (!parseIntelHex(content, segments, error)) return false;
        keepAvrMemory(segments, memory);
        return true;
    case ImageFormat::kSRecord:
        if (!parseSRecords(content, segments, error)) return false;
        keepAvrMemory(segments, memory);
        return true;
    case ImageFormat::kElf:
        return parseAvrElf(content, memory, segments, error);
    default:
        return false;
    }
}

// Reads at most limit + 1 bytes of a stream (the extra byte tells "too long").
bool readStream(std::FILE* f, std::uint64_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    std::uint8_t block[16384];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, f);
        out.insert(out.end(), block, block + n);
        if (out.size() > limit) return true;
        if (n < sizeof block) return std::ferror(f) == 0;
    }
}

} // namespace

ImageFormat formatFromName(const std::string& name) {
    const std::string n = lower(name);
    for (const char* t : {".hex", ".ihx", ".ihex", ".eep"})
        if (endsWith(n, t)) return ImageFormat::kIntelHex;
    for (const char* t : {".srec", ".s19", ".s28", ".s37"})
        if (endsWith(n, t)) return ImageFormat::kSRecord;
    if (endsWith(n, ".elf")) return ImageFormat::kElf;
    return ImageFormat::kRaw;
}

bool parseFormatName(const std::string& text, ImageFormat& out) {
    const std::string t = lower(text);
    if (t == "raw")
        out = ImageFormat::kRaw;
    else if (t == "ihex")
        out = ImageFormat::kIntelHex;
    else if (t == "srec")
        out = ImageFormat::kSRecord;
    else
        return false;
    return true;
}

bool loadImage(const std::string& name, ImageMemory memory, ImageFormat forced, LoadedImage& out,
               std::string& error) {
    out = LoadedImage{};
    if (forced == ImageFormat::kRaw) return true;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
    const bool regular = S_ISREG(st.st_mode);
    const ImageFormat named = forced != ImageFormat::kAuto ? forced : formatFromName(name);

    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return true;
    std::vector<std::uint8_t> content(4);
    if (regular) {
        // A raw file is streamed as it always was: only its first bytes are looked at.
        const std::size_t n = std::fread(content.data(), 1, content.size(), f);
        content.resize(n);
        if (named == ImageFormat::kRaw && candidate(content) == ImageFormat::kRaw) {
            std::fclose(f);
            return true;
        }
        std::rewind(f);
    }
    const bool ok = readStream(f, kMaxImageFile, content);
    std::fclose(f);
    if (!ok) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (content.size() > kMaxImageFile) {
        error = "more than 64 MiB: no image of any chip";
        return false;
    }

    const ImageFormat seen = candidate(content);
    std::vector<Segment> segments;
    std::string why;
    if (seen != ImageFormat::kRaw && parseAs(seen, content, memory, segments, why)) {
        if (!flatten(segments, out.image, error)) return false;
        out.format = seen;
        out.addressed = true;
        out.held = true;
        return true;
    }
    if (named != ImageFormat::kRaw) {
        // Named (or forced) as a structured file but not valid as one: never raw.
        if (seen != named) parseAs(named, content, memory, segments, why);
        error = std::string("not a valid ") + formatName(named) + " file: " + why;
        return false;
    }
    if (!regular) {
        out.image.bytes = std::move(content);
        out.held = true;
    }
    return true;
}

} // namespace kestro
