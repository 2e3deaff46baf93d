#include "app/Operations.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "devices/ExtOptions.h"
#include "devices/Signatures.h"
#include "image/ImageFile.h"
#include "port/Host.h"

namespace kestro {

namespace {

void line(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

constexpr const char* kAddressWarning = "  WARNING ! ADDRESS + SIZE > SIZE CHIP !";

void text(const char* s) {
    std::fputs(s, stdout);
    std::fflush(stdout);
}

// A file error ends the run: the message, the target released, status 1.
OpResult fail(SPI_CHIP& chip, const char* message) {
    text(message);
    chip.finish();
    return OpResult::kFailed;
}

using ReadByte = int (SPI_CHIP::*)(unsigned long);

// Reads a byte just written back until it matches, at most kVerifyReads
// times: a cell still being programmed reads differently until it is done.
// Returns the last byte read.
int pollWritten(SPI_CHIP& chip, ReadByte read, unsigned long address, int expected) {
    int rd = 0;
    for (int n = 0; n < kVerifyReads; ++n) {
        rd = (chip.*read)(address)&0xFF;
        if (rd == expected) break;
    }
    return rd;
}

// Reads one address until it reads blank (0xFF); a byte still being written
// reads blank once its write is done. A byte that stays non-blank is skipped
// with F10 or stops the check with Escape; other keys are ignored. When no key
// can ever arrive it is skipped, as if F10 was pressed, after as many reads as
// a write is given to verify, instead of being re-read for ever.
int readUntilBlank(SPI_CHIP& chip, ReadByte read, unsigned long address, bool& stop) {
    for (int reads = 1;; ++reads) {
        const int b = (chip.*read)(address)&0xFF;
        chip.showDataProgress(address, b);
        if (b == 0xFF) return b;
        KeySource& k = keys();
        if (k.keyWaiting()) {
            const int code = k.readKey();
            if (code == kKeyF10) return b;
            if (code == kKeyEscape) {
                stop = true;
                return b;
            }
        } else if (reads >= kVerifyReads && !k.canEverHaveKey()) {
            return b;
        }
    }
}

// Memory to image file, byte by byte, from the start address on; the file
// holds the bytes from offset 0.
OpResult readToFile(SPI_CHIP& chip, RunSettings& s, ReadByte read, std::uint32_t size) {
    const char* name = chip.fileName();
    CASHW writer;
    if (writer.open(name, kImageBuffer) != 0) return fail(chip, "FILE OPEN ERR\n");
    bool stopped = false;
    // On a byte link the reads go in runs; the lines read byte by byte.
    std::uint8_t run[SPI_CHIP::kReadRun];
    const bool runs = chip.byteLink() != nullptr;
    for (std::uint32_t counter = 0; counter < size; ++counter) {
        if (runs && counter % SPI_CHIP::kReadRun == 0) {
            const std::uint32_t left = size - counter;
            chip.readRun(read, s.startAddress,
                         left < SPI_CHIP::kReadRun ? left : SPI_CHIP::kReadRun, run);
        }
        const int b =
            runs ? run[counter % SPI_CHIP::kReadRun] : (chip.*read)(s.startAddress) & 0xFF;
        if (writer.put(static_cast<unsigned char>(b)) != 0) {
            writer.reset(); // what is still buffered is not written
            return fail(chip, "WRITE FILE ERR\n");
        }
        chip.showDataProgress(s.startAddress, b);
        ++s.startAddress;
        if (escapePressed()) {
            stopped = true;
            break;
        }
    }
    // A read cut short does not replace an image that was there. A failed
    // close loses the last block: that is a write failure too.
    if (stopped)
        writer.abandon();
    else if (writer.close() != 0)
        return fail(chip, "WRITE FILE ERR\n");
    std::uint32_t fsize = 0;
    fileSize(name, fsize);
    printSizeLine(name, fsize);
    return stopped ? OpResult::kStopped : OpResult::kDone;
}

// Bytes a read takes: the transfer size (0: all), cut to the memory and to
// its end from the start address: past its last byte the memory would wrap
// round to address 0. Asking for bytes past the end is reported.
std::uint32_t readCount(const RunSettings& s, unsigned long memorySize) {
    std::uint32_t size = s.size;
    if (size == 0 || size > memorySize) size = static_cast<std::uint32_t>(memorySize);
    const unsigned long room = s.startAddress < memorySize ? memorySize - s.startAddress : 0;
    if (size <= room) return size;
    if (s.size != 0 || room == 0) {
        line(kAddressWarning);
        noteRunError();
    }
    return static_cast<std::uint32_t>(room);
}

OpResult codeRead(SPI_CHIP& chip, RunSettings& s) {
    if (chip.codeReadPage() != 1) {
        chip.readCodePaged();
        return OpResult::kDone;
    }
    line("  CODES READ OPERATION");
    return readToFile(chip, s, &SPI_CHIP::readCodeByte, readCount(s, chip.codeSize()));
}

OpResult eepromRead(SPI_CHIP& chip, RunSettings& s) {
    if (chip.eepromSize() == 0) {
        text("Chip have not EEPROM memory..\n");
        return OpResult::kDone;
    }
    if (chip.eepromReadPage() != 1) {
        chip.readEepromPaged();
        return OpResult::kDone;
    }
    line("  EEPROM READ OPERATION");
    return readToFile(chip, s, &SPI_CHIP::readEepromByte, readCount(s, chip.eepromSize()));
}

// Opens the image for a write to the device and works out how many bytes go:
// the transfer size, cut to the memory, to the file and to the end of the
// memory from the start address.
struct WriteSource {
    CASHR reader;
    std::uint32_t size = 0;
};

bool openSource(SPI_CHIP& chip, const RunSettings& s, unsigned long memorySize, const char* warning,
                WriteSource& src) {
    const char* name = chip.fileName();
    std::uint32_t fsize = 0;
    fileSize(name, fsize);
    if (src.reader.open(name, kImageBuffer) != 0) return false;
    printSizeLine(name, fsize);
    src.reader.reset();
    std::uint32_t size = s.size;
    if (size == 0 || size > memorySize) size = static_cast<std::uint32_t>(memorySize);
    if (fsize < size) size = fsize;
    // Past its last byte the memory wraps round to address 0: stop at the end
    // rather than overwrite what was just written there.
    const unsigned long room = s.startAddress < memorySize ? memorySize - s.startAddress : 0;
    const bool cut = size > room;
    if (cut) size = static_cast<std::uint32_t>(room);
    if (memorySize < fsize)
        line(warning);
    else if (cut)
        line(kAddressWarning);
    // Bytes of the file that were meant to go and did not: the chip does not
    // hold what was asked.
    const std::uint32_t wanted = s.size != 0 && s.size < fsize ? s.size : fsize;
    if (wanted > size) noteRunError();
    src.size = size;
    return true;
}

// The byte loop of both write modes: each image byte goes to writeOne, which
// writes it at the address and returns what the chip reads back there. Escape
// stops after the current byte.
template <class WriteOne>
OpResult writeBytes(SPI_CHIP& chip, RunSettings& s, WriteSource& src, WriteOne writeOne) {
    unsigned long errors = 0;
    bool stopped = false;
    for (std::uint32_t counter = 0; counter < src.size; ++counter) {
        unsigned char b = 0;
        if (src.reader.get(b) != 0) return fail(chip, "READ FILE ERR\n");
        const int rd = writeOne(s.startAddress, b);
        if (rd != b) ++errors;
        chip.showVerifyProgress(s.startAddress, b, rd, errors);
        ++s.startAddress;
        if (escapePressed()) {
            stopped = true;
            break;
        }
    }
    if (errors != 0) noteRunError();
    return stopped ? OpResult::kStopped : OpResult::kDone;
}

OpResult codeWrite(SPI_CHIP& chip, RunSettings& s) {
    if (chip.codeWritePage() != 1) {
        chip.writeCodePaged(s.eraseFirst);
        return OpResult::kDone;
    }
    line("  CODES WRITE OPERATION");
    WriteSource src;
    if (!openSource(chip, s, chip.codeSize(), "  WARNING ! SIZE FILE > SIZE CHIP !", src))
        return fail(chip, "FILE OPEN ERR\n");
    if (s.verifySize == 0) s.verifySize = src.size;
    if (s.verifySize > chip.codeSize()) s.verifySize = static_cast<std::uint32_t>(chip.codeSize());
    chip.setVerifySize(s.verifySize);
    if (s.eraseFirst) {
        chip.chipErase();
        // Clock-timed, the erase has been waited out on the clock.
        if (!chip.clockTimed()) waitSeconds(2);
    }
    // Poll the byte back rather than wait a fixed write time.
    return writeBytes(chip, s, src, [&chip](unsigned long address, unsigned char b) {
        chip.writeCodeByte(address, b);
        chip.delay(kWriteDelay);
        return pollWritten(chip, &SPI_CHIP::readCodeByte, address, b);
    });
}

OpResult eepromWrite(SPI_CHIP& chip, RunSettings& s) {
    if (chip.eepromSize() == 0) {
        text("Chip have not EEPROM memory..\n");
        return OpResult::kDone;
    }
    if (chip.eepromWritePage() != 1) {
        chip.writeEepromPaged();
        return OpResult::kDone;
    }
    line("  EEPROM WRITE OPERATION");
    WriteSource src;
    if (!openSource(chip, s, chip.eepromSize(), "  WARNING ! SIZE FILE > SIZE EEPROM !", src))
        return fail(chip, "FILE OPEN ERR\n");
    return writeBytes(chip, s, src, [&chip](unsigned long address, unsigned char b) {
        int rd = 0;
        for (int attempt = 0; attempt < kEepromAttempts; ++attempt) {
            chip.writeEepromByte(address, b);
            chip.delay(kWriteDelay);
            rd = pollWritten(chip, &SPI_CHIP::readEepromByte, address, b);
            if (rd == b) break;
        }
        return rd;
    });
}

// The blank check of modes 5 and 6: addresses from 0, the counter is the
// address. Returns whether it was stopped.
bool blankCheck(SPI_CHIP& chip, ReadByte read, std::uint32_t size, bool writeBlank) {
    int errors = 0;
    bool stop = false;
    for (std::uint32_t counter = 0; counter < size; ++counter) {
        if (writeBlank) chip.writeEepromByte(counter, 0xFF);
        const int b = readUntilBlank(chip, read, counter, stop);
        if (b != 0xFF) ++errors;
        if (stop || escapePressed()) {
            stop = true;
            break;
        }
    }
    std::printf("\n  FOUND ERRORS=%d\n", errors);
    std::fflush(stdout);
    if (errors != 0) noteRunError();
    return stop;
}

OpResult chipErase(SPI_CHIP& chip, RunSettings& s) {
    line("  CHIP ERASE OPERATION");
    chip.chipErase();
    if (!chip.clockTimed()) waitSeconds(4);
    // The check covers the memory at most: past its end it would wrap.
    if (s.verifySize == 0 || s.verifySize > chip.codeSize())
        s.verifySize = static_cast<std::uint32_t>(chip.codeSize());
    chip.setVerifySize(s.verifySize);
    const bool stopped = blankCheck(chip, &SPI_CHIP::readCodeByte, s.verifySize, false);
    return stopped ? OpResult::kStopped : OpResult::kDone;
}

OpResult eepromErase(SPI_CHIP& chip) {
    if (chip.eepromSize() == 0) {
        text("Chip have not EEPROM memory..\n");
        return OpResult::kDone;
    }
    if (chip.eepromWritePage() != 1 || chip.eepromReadPage() != 1) {
        chip.eraseEepromPaged();
        return OpResult::kDone;
    }
    line("  EEPROM ERASE OPERATION");
    const bool stopped = blankCheck(chip, &SPI_CHIP::readEepromByte,
                                    static_cast<std::uint32_t>(chip.eepromSize()), true);
    return stopped ? OpResult::kStopped : OpResult::kDone;
}

void hex3(const unsigned char* b, char* out) {
    std::snprintf(out, 12, "%02x %02x %02x", b[0], b[1], b[2]);
}

} // namespace

bool modeReadsImage(int mode) {
    return mode == kModeCodeRead || mode == kModeEepromRead;
}

bool signatureMatches(const char* device, const unsigned char* bytes, int count, std::string& why) {
    const DeviceSignature* expected = signatureOf(device);
    if (expected == nullptr) return true;
    unsigned char got[3] = {0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 3 && i < count; ++i) got[i] = bytes[i];
    if (count >= 3 && std::memcmp(got, expected->bytes, 3) == 0) return true;

    char gotText[12], wantText[12];
    hex3(got, gotText);
    hex3(expected->bytes, wantText);
    why = std::string("the chip's signature ") + gotText + " is not the " + expected->part +
          "'s (" + wantText + ")";
    const bool blank = (got[0] == 0xFF && got[1] == 0xFF && got[2] == 0xFF) ||
                       (got[0] == 0 && got[1] == 0 && got[2] == 0);
    if (blank) {
        why += ": no chip answers, or it has no clock";
    } else if (const std::string others = devicesWithSignature(got); !others.empty()) {
        why += ": it is an " + others;
    } else {
        why += ": it belongs to no device kestro knows";
    }
    return false;
}

OpResult runOperation(SPI_CHIP& chip, RunSettings& s) {
    switch (s.mode) {
    case kModeCodeRead:
        return codeRead(chip, s);
    case kModeCodeWrite:
        return codeWrite(chip, s);
    case kModeEepromRead:
        return eepromRead(chip, s);
    case kModeEepromWrite:
        return eepromWrite(chip, s);
    case kModeLock:
        line("  CHIP LOCK OPERATION");
        chip.writeLock(s.lockCode);
        return OpResult::kDone;
    case kModeChipErase:
        return chipErase(chip, s);
    case kModeEepromErase:
        return eepromErase(chip);
    case kModeResetCpu:
        line("  RESET CPU OPERATION");
        chip.resetCpu();
        return OpResult::kDone;
    default:
        return OpResult::kDone;
    }
}

} // namespace kestro
