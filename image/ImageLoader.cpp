#include "image/ImageLoader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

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

bool isHexDigit(std::uint8_t c) {
    return std::isxdigit(c) != 0;
}

// Bytes of a regular file looked at to tell its format: a first record line
// of any format fits.
constexpr std::size_t kHeadBytes = 600;

// The format the first bytes suggest; kRaw when none. Blank lines before the
// first record are passed over. A text record counts only when the whole
// first line has its shape (a lead-in, then hex digits to the line end), so
// that a raw image whose first byte happens to be ':' or 'S' stays raw.
ImageFormat candidate(const std::vector<std::uint8_t>& head) {
    if (looksLikeElf(head)) return ImageFormat::kElf;
    std::size_t i = 0;
    while (i < head.size() &&
           (head[i] == '\n' || head[i] == '\r' || head[i] == ' ' || head[i] == '\t'))
        ++i;
    if (i == head.size()) return ImageFormat::kRaw;
    ImageFormat f = ImageFormat::kRaw;
    std::size_t digitsFrom = 0;
    std::size_t minDigits = 0;
    if (head[i] == ':') {
        f = ImageFormat::kIntelHex;
        digitsFrom = i + 1;
        minDigits = 10; // count, address, type, checksum
    } else if ((head[i] == 'S' || head[i] == 's') && i + 1 < head.size() && head[i + 1] >= '0' &&
               head[i + 1] <= '9') {
        f = ImageFormat::kSRecord;
        digitsFrom = i + 2;
        minDigits = 8; // count, a 16-bit address, checksum
    } else {
        return ImageFormat::kRaw;
    }
    std::size_t j = digitsFrom;
    while (j < head.size() && isHexDigit(head[j])) ++j;
    const bool lineEnds =
        j == head.size() || head[j] == '\n' || head[j] == '\r' || head[j] == ' ' || head[j] == '\t';
    return lineEnds && j - digitsFrom >= minDigits ? f : ImageFormat::kRaw;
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

// Standard input can be read only once: what it held, for the second memory
// of one image (/cw with /fw).
struct StandardInput {
    bool read = false;
    bool ok = false;
    std::vector<std::uint8_t> bytes;
};
StandardInput& standardInputRead() {
    static StandardInput in;
    return in;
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
    // "-": standard input, read to its end like a pipe.
    const bool standardInput = name == kStandardStream;
    std::FILE* f = stdin;
    struct stat st {};
    if (standardInput) {
        if (::fstat(fileno(stdin), &st) != 0 || isatty(fileno(stdin))) {
            error = "standard input is a terminal, not an image";
            return false;
        }
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY); // image bytes, not text lines
#endif
    } else if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return true;
    }
    const bool regular = S_ISREG(st.st_mode) && !standardInput;
    // A regular file taken as bytes is streamed by its reader.
    if (forced == ImageFormat::kRaw && regular) return true;
    const ImageFormat named = forced != ImageFormat::kAuto ? forced : formatFromName(name);

    if (!standardInput) {
        f = std::fopen(name.c_str(), "rb");
        if (f == nullptr) return true;
    }
    std::vector<std::uint8_t> content(kHeadBytes);
    if (regular) {
        // A raw file is streamed as it always was: only its first line is looked at.
        const std::size_t n = std::fread(content.data(), 1, content.size(), f);
        content.resize(n);
        if (named == ImageFormat::kRaw && candidate(content) == ImageFormat::kRaw) {
            std::fclose(f);
            return true;
        }
        std::rewind(f);
    }
    bool ok = false;
    if (standardInput) {
        StandardInput& in = standardInputRead();
        if (!in.read) {
            in.ok = readStream(f, kMaxImageFile, in.bytes);
            in.read = true;
        }
        ok = in.ok;
        content = in.bytes;
    } else {
        ok = readStream(f, kMaxImageFile, content);
        std::fclose(f);
    }
    if (!ok) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (content.size() > kMaxImageFile) {
        error = "more than 64 MiB: no image of any chip";
        return false;
    }
    if (forced == ImageFormat::kRaw) {
        out.image.bytes = std::move(content);
        out.held = true;
        return true;
    }

    const ImageFormat seen = candidate(content);
    std::vector<Segment> segments;
    std::string why;
    if (seen != ImageFormat::kRaw) {
        if (parseAs(seen, content, memory, segments, why)) {
            if (!flatten(segments, out.image, error)) return false;
            out.format = seen;
            out.addressed = true;
            out.held = true;
            return true;
        }
        // It reads as that format from its first line: taking it as bytes
        // would program its text (or an object file) into the chip.
        error = std::string("not a valid ") + formatName(seen) + " file: " + why;
        if (named == ImageFormat::kRaw) error += " (/format=raw takes it as bytes)";
        return false;
    }
    if (named != ImageFormat::kRaw) {
        // Named (or forced) as a structured file but not valid as one: never raw.
        parseAs(named, content, memory, segments, why);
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
