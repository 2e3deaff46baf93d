#include "app/ImageJob.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/Operations.h"
#include "image/ImageFile.h"
#include "image/ImageLoader.h"
#include "image/ReplacingFile.h"

namespace kestro {

namespace {

// "FILE OPEN ERR" as the operation would print it, and why on stderr.
bool openFailure(const char* name, int error) {
    std::fputs("FILE OPEN ERR\n", stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "kestro: %s: %s\n", name, std::strerror(error));
    return false;
}

// A write's image must open for reading: checked here rather than after the
// chip was reset.
bool readable(const std::string& name) {
    if (name == kStandardStream) return true;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return openFailure(name.c_str(), errno);
    if (S_ISDIR(st.st_mode)) return openFailure(name.c_str(), EISDIR);
    // A pipe is opened once, by its loader; a regular file can be tried now.
    if (S_ISREG(st.st_mode)) {
        std::FILE* f = std::fopen(name.c_str(), "rb");
        if (f == nullptr) return openFailure(name.c_str(), errno);
        std::fclose(f);
    }
    return true;
}

const char* memoryName(bool code) {
    return code ? "code memory" : "EEPROM";
}

// "the 8192-byte code memory of the ATMEGA8 (0x0 to 0x1FFF)"
std::string memoryText(SPI_CHIP& chip, bool code, unsigned long size) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "the %lu-byte %s of the %s (0x0 to 0x%lX)", size,
                  memoryName(code), chip.deviceName(), size - 1);
    return buf;
}

// A read from the start address on that reaches no byte of the memory.
bool readStartsInMemory(SPI_CHIP& chip, const RunSettings& s) {
    const bool code = s.mode == kModeCodeRead;
    const unsigned long memory = code ? chip.codeSize() : chip.eepromSize();
    if (memory == 0 || s.startAddress < memory) return true;
    std::fprintf(stderr,
                 "kestro: the start address 0x%lX (/ADRESS=%lX) is past the end of %s: nothing "
                 "to read, %s is as it was\n",
                 static_cast<unsigned long>(s.startAddress),
                 static_cast<unsigned long>(s.startAddress), memoryText(chip, code, memory).c_str(),
                 s.imageName.c_str());
    return false;
}

} // namespace

void keepStandardOutputForImage(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], kStandardStream) != 0) return;
    std::fflush(stdout);
#if defined(_WIN32)
    const int image = _dup(1);
    if (image < 0) return;
    _dup2(2, 1);
#else
    const int image = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (image < 0) return;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
#endif
    ReplacingFile::setStandardOutput(image);
}

bool imageHoldsData(const std::string& name) {
    if (name == kStandardStream) return true;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return !S_ISREG(st.st_mode) || st.st_size > 0;
}

bool prepareImage(SPI_CHIP& chip, RunSettings& s, std::vector<std::uint8_t>* kept) {
    const char* name = s.imageName.c_str();
    if (!s.badImageFormat.empty()) {
        std::fprintf(stderr, "kestro: %s: the image format is RAW, IHEX or SREC\n",
                     s.badImageFormat.c_str());
        return false;
    }
    setImageOutput(s.imageFormat, s.startAddress);
    s.imageAddressed = false;

    if (modeReadsImage(s.mode)) {
        if (!s.has(s.mode)) return true;
        if (s.mode == kModeEepromRead && chip.eepromSize() == 0) return true;
        if (!ReplacingFile::writable(name)) return openFailure(name, errno);
        if (!readStartsInMemory(chip, s)) return false;
        return true;
    }
    if (s.mode != kModeCodeWrite && s.mode != kModeEepromWrite) return true;

    const bool code = s.mode == kModeCodeWrite;
    const unsigned long memory = code ? chip.codeSize() : chip.eepromSize();
    if (memory == 0) return true; // the mode says the chip has none
    if (!readable(s.imageName)) return false;
    LoadedImage image;
    std::string error;
    const ImageMemory which = code                    ? ImageMemory::kCode
                              : s.has(kModeCodeWrite) ? ImageMemory::kAvrEeprom
                                                      : ImageMemory::kEeprom;
    if (!loadImage(s.imageName, which, s.imageFormat, image, error)) {
        std::fprintf(stderr, "kestro: %s: %s\n", name, error.c_str());
        return false;
    }

    // The bytes the write would take, and where they start.
    std::uint64_t bytes = 0;
    if (image.held) {
        bytes = image.image.bytes.size();
    } else {
        std::uint32_t size = 0;
        fileSize(name, size);
        bytes = size;
    }
    s.imageAddressed = image.addressed;
    if (image.addressed) {
        const std::uint32_t base = image.image.base;
        if (s.startAddressGiven && s.startAddress != base) {
            std::fprintf(stderr, "kestro: %s starts at address 0x%X, not at the /ADRESS= 0x%X\n",
                         name, static_cast<unsigned>(base), static_cast<unsigned>(s.startAddress));
            return false;
        }
        s.startAddress = base;
        chip.setJob(name, s.startAddress, s.size, s.mode);
    }
    if (bytes == 0) {
        std::fprintf(stderr, "kestro: %s holds no %s: nothing was erased or written\n", name,
                     image.addressed ? "data for this memory" : "bytes");
        return false;
    }
    const std::uint64_t wanted = s.size != 0 && s.size < bytes ? s.size : bytes;
    const std::uint64_t start = s.startAddress;
    if (start + wanted > memory) {
        const std::uint64_t fits = start < memory ? memory - start : 0;
        if (fits == 0 || !s.force) {
            std::fprintf(stderr,
                         "kestro: %s: %llu bytes from 0x%llX reach 0x%llX, past the end of %s: "
                         "nothing was erased or written",
                         name, static_cast<unsigned long long>(wanted),
                         static_cast<unsigned long long>(start),
                         static_cast<unsigned long long>(start + wanted - 1),
                         memoryText(chip, code, memory).c_str());
            if (fits != 0)
                std::fprintf(stderr, " (/FORCE writes the %llu bytes that fit)",
                             static_cast<unsigned long long>(fits));
            std::fputc('\n', stderr);
            return false;
        }
    }
    if (image.held && kept != nullptr)
        *kept = std::move(image.image.bytes);
    else if (image.held)
        holdImage(s.imageName, std::move(image.image.bytes));
    return true;
}

} // namespace kestro
