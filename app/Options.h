// The run settings and the option parser that fills them from the command
// line: one pass that records what each argument is (image, mode, option,
// device, device option); whatever the run later asks is asked of that record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// One operation of a run: a mode, or the selected device's own options
// (fuse and lock bytes, the user signature) as the device searches them.
struct RunStep {
    int mode = -1;                       // -1: deviceArgs
    std::vector<std::string> deviceArgs; // upper-cased, as typed after the device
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

    // What the run does, in its order: erase, code write, EEPROM erase and
    // write, fuse writes, lock; then the reads. Empty only for an unlock run.
    std::vector<RunStep> steps;
    bool deviceGiven = false;  // a device was named (else the default)
    bool force = false;        // /FORCE
    bool yes = false;          // /YES: write confirmations answered
    bool fuseSections = false; // /FUSES: an ELF image's .fuse and .lock written
    // Options the selected device reads ("/WFUSEH=" ...), for /FUSES.
    std::vector<std::string> deviceOptionNames;
    // Filled by prepareImage: the image says where its bytes go.
    bool imageAddressed = false;

    // Whether any step erases or writes the chip.
    bool writesChip() const;
    // Whether a step has this mode.
    bool has(int mode) const;
};

// argc >= 2. Upper-cases arguments 1.. in place, fills settings, forwards the
// pulse counts and a user port address to the device chosen from table (null
// terminated), then hands it the job with setJob. Argument 1 is the image,
// never an option. False after one "kestro: ..." line on stderr per fault
// when the run must stop before the port is opened: an argument that nothing
// reads (with the nearest option when one is near), a malformed value, two
// values for one option, two devices, options that ask for things one run
// cannot all do, a port address that is not one, or a read nobody asked for
// over an existing file.
bool parseOptions(int argc, char** argv, SPI_CHIP* const* table, RunSettings& settings);

// The index in table of the device that an upper-cased argument names, by the
// table's name or another name of the same device; -1 when none.
int deviceNamed(SPI_CHIP* const* table, const char* arg);

} // namespace kestro
