#include "app/ImageJob.h"

#include <cstdio>
#include <string>
#include <utility>

#include "image/ImageFile.h"
#include "image/ImageLoader.h"

namespace kestro {

bool prepareImage(SPI_CHIP& chip, RunSettings& s) {
    const char* name = s.imageName.c_str();
    if (!s.badImageFormat.empty()) {
        std::fprintf(stderr, "kestro: %s: the image format is RAW, IHEX or SREC\n",
                     s.badImageFormat.c_str());
        return false;
    }
    setImageOutput(s.imageFormat, s.startAddress);
    s.imageAddressed = false;
    s.imageEmpty = false;
    if (s.mode != kModeCodeWrite && s.mode != kModeEepromWrite) return true;

    const bool code = s.mode == kModeCodeWrite;
    LoadedImage image;
    std::string error;
    const ImageMemory which = code                    ? ImageMemory::kCode
                              : s.has(kModeCodeWrite) ? ImageMemory::kAvrEeprom
                                                      : ImageMemory::kEeprom;
    if (!loadImage(s.imageName, which, s.imageFormat, image, error)) {
        std::fprintf(stderr, "kestro: %s: %s\n", name, error.c_str());
        return false;
    }
    if (!image.held) return true;
    s.imageAddressed = image.addressed;
    s.imageEmpty = image.image.bytes.empty();
    if (image.addressed) {
        const std::uint32_t base = image.image.base;
        if (s.startAddressGiven && s.startAddress != base) {
            std::fprintf(stderr, "kestro: %s starts at address %X, not at the /ADRESS= %X\n", name,
                         static_cast<unsigned>(base), static_cast<unsigned>(s.startAddress));
            return false;
        }
        const unsigned long memory = code ? chip.codeSize() : chip.eepromSize();
        const unsigned long long end =
            static_cast<unsigned long long>(base) + image.image.bytes.size();
        if (memory != 0 && end > memory) {
            std::fprintf(stderr,
                         "kestro: %s reaches address %llX, past the %lu-byte %s of the %s\n", name,
                         end - 1, memory, code ? "code memory" : "EEPROM", chip.deviceName());
            return false;
        }
        s.startAddress = base;
        chip.setJob(name, s.startAddress, s.size, s.mode);
    }
    holdImage(s.imageName, std::move(image.image.bytes));
    return true;
}

} // namespace kestro
