#include "devices/attiny/TinyClassic.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "devices/DeviceTable.h"
#include "devices/ExtOptions.h"
#include "devices/Legend.h"
#include "devices/Lockout.h"
#include "devices/at90s/HelpText.h"

namespace kestro {

namespace {

// clang-format off
constexpr const char* kTiny22Help[] = {
    "\n -- Individual help %s --\n",
    "    Extend Functions :\n",
    "    /rlock - READ Lock bits\n",
    "    For Write Lock bits operations:\n",
    "              bit0 - Lock bit 1\n",
    "              bit1 - Lock bit 2\n",
    "    /rfuse         - READ Fuse bits\n",
    "    /wfuse=..      - WRITE Fuse bits\n",
    "              bit0 - RCEN bit\n",
    "              (1 - set, 0 - reset)\n",
    "\n",
};

constexpr const char* kTiny12Help[] = {
    "\n -- Individual help %s --\n",
    "    Extend Functions :\n",
    "    /rlock - READ Lock bits\n",
    "    For Write Lock bits operations:\n",
    "              bit0 - Lock bit 1\n",
    "              bit1 - Lock bit 2\n",
    "    /rfuse         - READ Fuse bits\n",
    "    /wfuse=..      - WRITE Fuse bits\n",
    "              bit0 - CKSEL0 bit\n",
    "              bit1 - CKSEL1 bit\n",
    "              bit2 - CKSEL2 bit\n",
    "              bit3 - CKSEL3 bit\n",
    "              bit4 - RSTDISBL bit\n",
    "              bit5 - SPIEN bit\n",
    "              bit6 - BODEN bit\n",
    "              bit7 - BODLEVEL bit\n",
    "              (1 - set, 0 - reset)\n",
    "    /readcb        - READ Calibration byte\n",
    "\n",
};

constexpr const char* kTiny15Help[] = {
    "\n -- Individual help %s --\n",
    "    Extend Functions :\n",
    "    /rlock - READ Lock bits\n",
    "    For Write Lock bits operations:\n",
    "              bit0 - Lock bit 1\n",
    "              bit1 - Lock bit 2\n",
    "    /rfuse - READ Fuse bits\n",
    "    /wfuse=.. - WRITE Fuse bits\n",
    "              bit0 - CKSEL0 bit\n",
    "              bit1 - CKSEL1 bit\n",
    "              bit2 - don't care\n",
    "              bit3 - don't care\n",
    "              bit4 - RSTDISBL bit\n",
    "              bit5 - SPIEN bit\n",
    "              bit6 - BODEN bit\n",
    "              bit7 - BODLEVEL bit\n",
    "              (1 - set, 0 - reset)\n",
    "\n",
};

// ATtiny12/15 lock bits sit in bits 1 and 2 of the lock read.
constexpr LegendBit kTinyLockBits[] = {{1, "Lock 1"}, {2, "Lock 2"}};
constexpr LegendBit kTiny12FuseBits[] = {
    {0, "CKSEL0"}, {1, "CKSEL1"}, {2, "CKSEL2"}, {3, "CKSEL3"},
    {4, "RSTDISBL"}, {5, "SPIEN"}, {6, "BODEN"}, {7, "BODLEVEL"},
};
// Bits 2 and 3 of the ATtiny15 fuse byte are not used.
constexpr LegendBit kTiny15FuseBits[] = {
    {0, "CKSEL0"}, {1, "CKSEL1"}, {4, "RSTDISBL"}, {5, "SPIEN"}, {6, "BODEN"}, {7, "BODLEVEL"},
};
// A fuse value about to be written: the RCEN line only.
constexpr LegendBit kTiny22WriteBits[] = {{0, "RCEN"}};

enum Kind { kReadLock = 1, kReadFuse, kReadCalibration, kWriteFuse };
constexpr ExtOption kTiny12Options[] = {
    {"/RLOCK", kReadLock}, {"/RFUSE", kReadFuse}, {"/READCB", kReadCalibration}, {"/WFUSE=", kWriteFuse},
};
constexpr ExtOption kLockFuseOptions[] = {
    {"/RLOCK", kReadLock}, {"/RFUSE", kReadFuse}, {"/WFUSE=", kWriteFuse},
};
// clang-format on

constexpr Legend kTinyLockLegend = makeLegend(kPlainStyle, kTinyLockBits);
constexpr Legend kTiny12FuseLegend = makeLegend(kPlainStyle, kTiny12FuseBits);
constexpr Legend kTiny15FuseLegend = makeLegend(kPlainStyle, kTiny15FuseBits);
constexpr Legend kTiny22WriteLegend = makeLegend(kPlainStyle, kTiny22WriteBits);

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// After the held value has been shown: true when the user answers Y or y.
bool userConfirms() {
    if (!confirmWrite()) {
        say(" No write fuse codes !");
        return false;
    }
    say(" O.K. - write begin");
    return true;
}

} // namespace

// ---- ATtiny12 ----------------------------------------------------------------

TINY12_::TINY12_() : SPI_CHIP(kDeviceGeometry[kDevATINY12]) {}
TINY12_::~TINY12_() = default;

void TINY12_::individualHelp() {
    printHelp(kTiny12Help, name_);
}

int TINY12_::extendedOperation(int argc, char** argv) {
    return runTinyOptions(argc, argv, kTiny12Options, static_cast<int>(std::size(kTiny12Options)));
}

unsigned char TINY12_::readFuseByte() {
    return sendFrame(0x50, 0x00, 0x00, 0x00);
}

unsigned char TINY12_::readCalibrationByte() {
    return sendFrame(0x38, 0x00, 0x00, 0x00);
}

void TINY12_::writeFuseBits(unsigned char value) {
    confirmAndWriteFuse(static_cast<unsigned char>(~value), legendMask(kTiny12FuseLegend, "SPIEN"));
}

void TINY12_::writeLock(unsigned char code) {
    AT90S8515_::writeLock(code);
    readBackWritten("lock byte", 0xFFu & ~((code & 3u) << 1), 0x06,
                    [this] { return readLockByte(); });
}

void TINY12_::showLockBits(unsigned char held) {
    printLegend(kTinyLockLegend, held);
}

void TINY12_::showFuseBits(unsigned char held) {
    printLegend(kTiny12FuseLegend, held);
}

void TINY12_::confirmAndWriteFuse(unsigned char held, unsigned mask) {
    showFuseBits(held);
    printFuseNotation("fuse byte", held, true);
    warnLockout(name_, FuseByte::Low, held);
    if (!userConfirms()) return;
    // The fuse byte travels in the fourth byte; the second only names the
    // instruction (101x xxxx), any other value there is a different one.
    postFrame(0xAC, 0xA0, 0x00, held);
    waitReady();
    waitOutFuseWrite(true);
    readBackWritten("fuse byte", held, mask, [this] { return readFuseByte(); });
}

int TINY12_::runTinyOptions(int argc, char** argv, const ExtOption* options, int count) {
    std::uint32_t value = 0;
    const int kind = scanExtOptions(argc, argv, options, count, value);
    if (kind == 0) return 0;
    printExtendHeader(name_);
    switch (kind) {
    case kReadLock: {
        say(" -- Read lock bits --\n");
        const unsigned char b = readLockByte();
        showLockBits(b);
        printFuseNotation("lock byte", b, false);
        break;
    }
    case kReadFuse: {
        say(" -- Read fuse bits --\n");
        const unsigned char b = readFuseByte();
        showFuseBits(b);
        printFuseNotation("fuse byte", b, false);
        break;
    }
    case kReadCalibration:
        say(" -- Read calibration byte --\n");
        std::printf("CB=%02x\n", readCalibrationByte());
        std::fflush(stdout);
        break;
    default:
        say(" -- Write fuse bits --\n");
        writeFuseBits(static_cast<unsigned char>(value & 0xFF));
        break;
    }
    return kind;
}

// ---- ATtiny15 ----------------------------------------------------------------

TINY15_::TINY15_() : SPI_CHIP(kDeviceGeometry[kDevATINY15]) {}
TINY15_::~TINY15_() = default;

void TINY15_::individualHelp() {
    printHelp(kTiny15Help, name_);
}

int TINY15_::extendedOperation(int argc, char** argv) {
    return runTinyOptions(argc, argv, kLockFuseOptions,
                          static_cast<int>(std::size(kLockFuseOptions)));
}

void TINY15_::writeFuseBits(unsigned char value) {
    confirmAndWriteFuse(static_cast<unsigned char>(~value | 0x0C),
                        legendMask(kTiny15FuseLegend, "SPIEN"));
}

void TINY15_::showFuseBits(unsigned char held) {
    printLegend(kTiny15FuseLegend, held);
}

// ---- ATtiny22 ----------------------------------------------------------------

TINY22_::TINY22_() : SPI_CHIP(kDeviceGeometry[kDevATINY22]) {}
TINY22_::~TINY22_() = default;

void TINY22_::showLockBits(unsigned char held) {
    printLegend(kLockByteLockLegend, held);
}

void TINY22_::showFuseBits(unsigned char held) {
    printLegend(kLockByteRcenLegend, held);
}

int TINY22_::extendedOperation(int argc, char** argv) {
    std::uint32_t value = 0;
    const int kind = scanExtOptions(argc, argv, kLockFuseOptions, value);
    if (kind == 0) return 0;
    printExtendHeader(name_);
    switch (kind) {
    case kReadLock: {
        say(" -- Read lock bits --\n");
        const unsigned char b = readLockByte();
        showLockBits(b);
        printFuseNotation("lock and fuse byte", b, false);
        break;
    }
    case kReadFuse: {
        say(" -- Read fuse bits --\n");
        const unsigned char b = readFuseByte();
        showFuseBits(b);
        printFuseNotation("lock and fuse byte", b, false);
        break;
    }
    default:
        say(" -- Write fuse bits --\n");
        writeFuseBits(static_cast<unsigned char>(value & 0xFF));
        break;
    }
    return kind;
}

void TINY22_::writeFuseBits(unsigned char value) {
    const unsigned char held = static_cast<unsigned char>(0xBE | (~value & 1u));
    printLegend(kTiny22WriteLegend, held);
    // RCEN reads back in bit 0 of the lock and fuse byte.
    const unsigned stored = 0xFEu | (held & 1u);
    printFuseNotation("lock and fuse byte", stored, true);
    warnLockout(name_, FuseByte::Low, stored);
    if (!userConfirms()) return;
    postFrame(0xAC, held, 0x00, 0x00);
    waitReady();
    waitOutFuseWrite(true);
    readBackWritten("fuse byte", stored, 0x01, [this] { return readFuseByte(); });
}

void TINY22_::individualHelp() {
    printHelp(kTiny22Help, name_);
}

} // namespace kestro
