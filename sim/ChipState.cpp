#include "sim/ChipState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "sim/Lockout.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestro::sim {
namespace {

// Opens a new temporary file beside path for a save to write and rename,
// creating the folders on the way; nullptr and error when it cannot. The
// file is always a new one: never an existing file, nor one a symbolic link
// points to, and never the same one as a concurrent run's.
std::FILE* openTemp(const std::string& path, std::string& temp, std::string& error) {
    std::error_code ec;
    const std::filesystem::path target(path);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
#if defined(_WIN32)
    temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
#else
    std::string name = path + ".tmp.XXXXXX";
    const int fd = mkstemp(name.data());
    std::FILE* f = nullptr;
    if (fd >= 0) {
        temp = name;
        // mkstemp makes it private; the state file keeps the usual mode.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        f = fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            ::unlink(name.c_str());
        }
    }
#endif
    if (!f) error = "cannot write simulator state " + path + ": " + std::strerror(errno);
    return f;
}

// Opens an existing state file for reading. Anything but a regular file (a
// FIFO would block the run in open) is refused.
std::FILE* openExisting(const std::string& path, std::string& error) {
#if defined(_WIN32)
    std::FILE* f = std::fopen(path.c_str(), "rb");
#else
    std::FILE* f = nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st = {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        error = "simulator state " + path + " is not a regular file";
        return nullptr;
    }
    if (fd >= 0) {
        // Reads must block normally again.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        f = fdopen(fd, "rb");
        if (!f) ::close(fd);
    }
#endif
    if (!f) error = "cannot read simulator state " + path + ": " + std::strerror(errno);
    return f;
}

// Layout (little-endian): magic, version, chip name (16 bytes, NUL padded),
// flash, EEPROM and user row sizes, three fuse bytes, the lock byte, the
// lock-out byte (version 2 on), the three memories, and a CRC-32 of
// everything before it.
constexpr char kMagic[8] = {'K', 'S', 'I', 'M', 'S', 'T', 'A', 'T'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kNameBytes = 16;
constexpr std::size_t kHeaderBytesV1 = 8 + 4 + kNameBytes + 3 * 4 + 3 + 1;
constexpr std::size_t kHeaderBytes = kHeaderBytesV1 + 1;

// CRC-32 (IEEE), a byte at a time from a table: every run loads and saves
// the whole state, 256 KB on the largest chips.
struct Crc32Table {
    std::uint32_t entry[256];
    constexpr Crc32Table() : entry{} {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            entry[i] = c;
        }
    }
};
constexpr Crc32Table kCrc32;

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = kCrc32.entry[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

ChipState ChipState::factoryNew(const ChipInfo& chip) {
    ChipState s;
    s.chip = &chip;
    s.flash.assign(chip.flashBytes, 0xFF);
    s.eeprom.assign(chip.eepromBytes, 0xFF);
    s.userRow.assign(chip.userRow, 0xFF);
    for (int i = 0; i < 3; ++i) s.fuse[i] = chip.factoryFuse[i];
    s.lock = 0xFF;
    s.lockout = lockoutFromFuses(chip, s.fuse);
    return s;
}

bool ChipState::load(const std::string& path, const ChipInfo& info, bool& missing,
                     std::string& error) {
    missing = false;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) {
        *this = factoryNew(info);
        missing = true;
        return true;
    }
    if (std::filesystem::is_directory(path, ec)) {
        error = "simulator state " + path + " is a directory";
        return false;
    }
    std::FILE* f = openExisting(path, error);
    if (!f) return false;
    const std::size_t memories = std::size_t{info.flashBytes} + info.eepromBytes + info.userRow;
    std::size_t expected = kHeaderBytes + memories + 4;
    std::vector<std::uint8_t> bytes(expected + 1);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        error = "cannot read simulator state " + path;
        return false;
    }
    if (got < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        error = path + " is not a kestro simulator state file";
        return false;
    }
    const std::uint32_t version = got >= 12 ? get32(&bytes[8]) : 0;
    if (version == 1) expected = kHeaderBytesV1 + memories + 4;
    const std::size_t header = version == 1 ? kHeaderBytesV1 : kHeaderBytes;
    if (got < header || (version != 1 && version != kVersion)) {
        error = "simulator state " + path + " is damaged (unknown version or cut short)";
        return false;
    }
    char name[kNameBytes + 1] = {};
    std::memcpy(name, &bytes[12], kNameBytes);
    if (std::strcmp(name, info.name) != 0) {
        // Only printable names are quoted; anything else is damage.
        bool printable = name[0] != 0;
        for (const char* p = name; *p; ++p) printable = printable && *p > ' ' && *p < 0x7F;
        error = printable ? "simulator state " + path + " belongs to an " + name + ", not to an " +
                                info.name
                          : "simulator state " + path + " is damaged (no chip name)";
        return false;
    }
    const std::uint8_t* h = &bytes[12 + kNameBytes];
    if (get32(h) != info.flashBytes || get32(h + 4) != info.eepromBytes ||
        get32(h + 8) != info.userRow || got != expected) {
        error = "simulator state " + path + " is damaged (wrong size)";
        return false;
    }
    if (crc32(bytes.data(), expected - 4) != get32(&bytes[expected - 4])) {
        error = "simulator state " + path + " is damaged (checksum mismatch)";
        return false;
    }
    chip = &info;
    fuse[0] = h[12];
    fuse[1] = h[13];
    fuse[2] = h[14];
    lock = h[15];
    // Files from before the lock-out byte: the fuses they hold are in force.
    lockout = version == 1 ? lockoutFromFuses(info, fuse) : h[16];
    const std::uint8_t* p = &bytes[header];
    flash.assign(p, p + info.flashBytes);
    p += info.flashBytes;
    eeprom.assign(p, p + info.eepromBytes);
    p += info.eepromBytes;
    userRow.assign(p, p + info.userRow);
    return true;
}

bool ChipState::save(const std::string& path, std::string& error) const {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + flash.size() + eeprom.size() + userRow.size() + 4);
    out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
    put32(out, kVersion);
    char name[kNameBytes] = {};
    std::strncpy(name, chip->name, kNameBytes - 1);
    out.insert(out.end(), name, name + kNameBytes);
    put32(out, static_cast<std::uint32_t>(flash.size()));
    put32(out, static_cast<std::uint32_t>(eeprom.size()));
    put32(out, static_cast<std::uint32_t>(userRow.size()));
    out.insert(out.end(), {fuse[0], fuse[1], fuse[2], lock, lockout});
    out.insert(out.end(), flash.begin(), flash.end());
    out.insert(out.end(), eeprom.begin(), eeprom.end());
    out.insert(out.end(), userRow.begin(), userRow.end());
    put32(out, crc32(out.data(), out.size()));

    std::string temp;
    std::FILE* f = openTemp(path, temp, error);
    if (!f) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::remove(temp.c_str());
        error = "cannot write simulator state " + path;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        error = "cannot write simulator state " + path + ": " + ec.message();
        return false;
    }
    return true;
}

bool ChipState::writable(const std::string& path, std::string& error) {
    std::string temp;
    std::FILE* f = openTemp(path, temp, error);
    if (!f) return false;
    std::fclose(f);
    std::remove(temp.c_str());
    return true;
}

StateLock::~StateLock() {
    release();
}

bool StateLock::acquire(const std::string& path, std::string& error) {
    release();
#if defined(_WIN32)
    (void)path;
    (void)error;
    return true;
#else
    const std::string name = path + ".lock";
    std::error_code ec;
    const std::filesystem::path target(path);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    const mode_t mask = umask(0);
    umask(mask);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666 & ~mask);
    if (fd < 0) {
        error = "cannot lock simulator state " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            error = "cannot lock simulator state " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        std::fprintf(stderr,
                     "kestro: simulator state %s is in use by another run: waiting for it\n",
                     path.c_str());
        std::fflush(stderr);
        // A stop signal ends the wait (EINTR): the run then ends without the chip.
        if (::flock(fd, LOCK_EX) != 0) {
            error = "stopped while waiting for simulator state " + path;
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    return true;
#endif
}

void StateLock::release() {
#if !defined(_WIN32)
    if (fd_ >= 0) ::close(fd_); // closing drops the lock
#endif
    fd_ = -1;
}

std::string defaultStatePath(const char* chipName) {
    std::string dir;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
        dir = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dir = std::string(home) + "/.local/state";
#if defined(_WIN32)
    } else if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) {
        dir = local;
#endif
    } else {
        return {};
    }
    return dir + "/kestro/sim/" + chipName + ".state";
}

} // namespace kestro::sim
