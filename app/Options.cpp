#include "app/Options.h"

#include <cstdio>

#include "engine/ArgMatch.h"

namespace kestro {

namespace {

// The highest base address whose three registers (base..base+2) still fit
// in the 16-bit I/O space.
constexpr std::uint32_t kHighestPortBase = 0xFFFD;

class Searches {
public:
    Searches(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // True when some argument begins with the option text.
    bool flag(const char* option) const {
        for (int i = 1; i < argc_; ++i) {
            if (compareArg(argv_[i], option, 0) == 0) return true;
        }
        return false;
    }

    // The first argument that carries a well-formed value; malformed ones are
    // passed over.
    bool value(const char* option, int hex, std::uint32_t& out) {
        buffer_.reset();
        for (int i = 1; i < argc_; ++i) {
            if (parseValueOption(argv_[i], option, buffer_, out, hex) == 0) return true;
        }
        return false;
    }

    // "/LPTADDR=": a base above 0xFFFD would be cut to 16 bits and reach some
    // other device's registers, so such a value counts as malformed too.
    bool portAddress(std::uint32_t& out) {
        buffer_.reset();
        for (int i = 1; i < argc_; ++i) {
            std::uint32_t v = 0;
            if (parseValueOption(argv_[i], "/LPTADDR=", buffer_, v, 1) != 0) continue;
            if (v > kHighestPortBase) {
                std::fprintf(stderr, "kestro: %s ignored: a port address must not exceed FFFD\n",
                             argv_[i]);
                continue;
            }
            out = v;
            return true;
        }
        return false;
    }

    // The first argument, from the left, equal to a device name.
    bool device(SPI_CHIP* const* table, int& index) const {
        for (int i = 1; i < argc_; ++i) {
            const int len = textLength(argv_[i]);
            for (int d = 0; table[d] != nullptr; ++d) {
                const char* name = table[d]->deviceName();
                if (textLength(name) == len && compareArg(argv_[i], name, 0) == 0) {
                    index = d;
                    return true;
                }
            }
        }
        return false;
    }

private:
    int argc_;
    char** argv_;
    ScratchBuffer buffer_;
};

// "/FORMAT=RAW", "/FORMAT=IHEX" or "/FORMAT=SREC"; the first one counts.
void imageFormatOption(int argc, char** argv, RunSettings& s) {
    static const char kOption[] = "/FORMAT=";
    for (int i = 1; i < argc; ++i) {
        if (compareArg(argv[i], kOption, 0) != 0) continue;
        const char* value = argv[i] + sizeof kOption - 1;
        if (!parseFormatName(value, s.imageFormat)) s.badImageFormat = argv[i];
        return;
    }
}

} // namespace

void parseOptions(int argc, char** argv, SPI_CHIP* const* table, RunSettings& s) {
    s.imageName = argv[1];
    for (int i = 1; i < argc; ++i) upperCase(argv[i]);

    Searches find(argc, argv);
    std::uint32_t v = 0;

    if (find.flag("/UNLOCKLPTPORT")) s.unlock = 1;
    if (find.flag("/CW")) {
        s.mode = kModeCodeWrite;
        s.eraseFirst = 0;
    }
    if (find.flag("/CWE")) {
        s.mode = kModeCodeWrite;
        s.eraseFirst = 1;
    }
    if (find.flag("/CR")) s.mode = kModeCodeRead;
    if (find.flag("/FR")) s.mode = kModeEepromRead;
    if (find.flag("/FW")) s.mode = kModeEepromWrite;
    if (find.flag("/FC")) s.mode = kModeEepromErase;
    find.device(table, s.device);
    if (find.flag("/ERACE")) s.mode = kModeChipErase;
    if (find.flag("/ERASE")) s.mode = kModeChipErase;
    // Also every "/LOCKCODE=" argument: a lock code alone selects lock mode.
    if (find.flag("/LOCK")) s.mode = kModeLock;
    if (find.flag("/RESET")) s.mode = kModeResetCpu;
    if (find.flag("/SPI")) s.cable = 0;
    if (find.flag("/ALTERA")) s.cable = 1;
    if (find.flag("/ATMEL")) s.cable = 2;
    if (find.flag("/XILINX")) s.cable = 3;
    if (find.value("/LOCKCODE=", 1, v)) s.lockCode = static_cast<std::uint8_t>(v & 0xFF);
    if (find.value("/DELAY=", 0, v)) s.exitDelay = static_cast<std::uint8_t>(v & 0xFF);
    if (find.value("/SIZE=", 0, v)) s.size = v;
    if (find.value("/SIZEV=", 0, v)) s.verifySize = v;
    if (find.value("/ADRESS=", 1, v)) {
        s.startAddress = v;
        s.startAddressGiven = true;
    }
    if (find.value("/DELAYRESET=", 0, v)) s.resetDelay = v;
    if (find.value("/DI=", 0, v)) s.initialDelay = v;
    // The first well-formed value ends the search even when it is not 1 or 2.
    if (find.value("/LP=", 1, v) && (v == 1 || v == 2)) s.lpt = static_cast<int>(v);

    imageFormatOption(argc, argv, s);

    SPI_CHIP& chip = *table[s.device];
    if (find.value("/BP=", 0, v) && v != 0) chip.setBeforePulse(static_cast<int>(v));
    if (find.portAddress(v) && v != 0) chip.setUserAddress(static_cast<int>(v));
    if (find.value("/SP=", 0, v) && v != 0) chip.setPulseWidth(static_cast<int>(v));
    if (find.value("/PP=", 0, v) && v != 0) chip.setAfterPulse(static_cast<int>(v));

    chip.setJob(s.imageName.c_str(), s.startAddress, s.size, s.mode);
}

} // namespace kestro
