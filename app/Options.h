// The run settings and the option parser that fills them from the command
// line: 28 searches in a fixed order, each over arguments 1 to the last.
#pragma once

#include <cstdint>
#include <string>

#include "engine/SpiChip.h"
#include "image/ImageLoader.h"

namespace kestro {

// Operation modes.
enum Mode : int {
    kModeCodeRead = 0,
    kModeCodeWrite = 1,
    kModeEepromRead = 2,
    kModeEepromWrite = 3,
    kModeLock = 4,
    kModeChipErase = 5,
    kModeEepromErase = 6,
    kModeResetCpu = 7,
};

struct RunSettings {
    int mode = kModeCodeRead;
    int eraseFirst = 0;
    int device = 0; // index into the device table; 0 is the AT89S8252
    int cable = 0;  // 0 SPI, 1 ALTERA, 2 ATMEL, 3 XILINX
    int lpt = 1;
    std::uint32_t startAddress = 0;
    std::uint32_t size = 0;       // 0: the whole memory
    std::uint32_t verifySize = 0; // 0: the transfer size or the memory size
    std::uint8_t lockCode = 0;
    std::uint8_t exitDelay = 0; // seconds
    std::uint32_t resetDelay = 0;
    std::uint32_t initialDelay = 0;
    int unlock = 0;
    // The image file name as typed. Arguments are upper-cased for matching,
    // but file systems that tell case apart must get the name the user gave.
    std::string imageName;
    // "/ADRESS=" was given: an image that carries its own addresses must agree.
    bool startAddressGiven = false;
    // "/FORMAT=": the image format to read or write (kAuto: as the file says);
    // a value that names no format is kept to be reported.
    ImageFormat imageFormat = ImageFormat::kAuto;
    std::string badImageFormat;
};

// argc >= 2. Upper-cases arguments 1.. in place, fills settings, forwards the
// pulse counts and a user port address to the device chosen from table (null
// terminated), then hands it the job with setJob. Every argument after the
// image that nothing reads gets one "kestro: ..." line on stderr. False when
// the run must stop before the port is opened (the line says why): a part
// name that names no device while none is named, a port address that is not
// one, or a read nobody asked for over an existing file.
bool parseOptions(int argc, char** argv, SPI_CHIP* const* table, RunSettings& settings);

// The index in table of the device that an upper-cased argument names, by the
// table's name or another name of the same device; -1 when none.
int deviceNamed(SPI_CHIP* const* table, const char* arg);

} // namespace kestro
