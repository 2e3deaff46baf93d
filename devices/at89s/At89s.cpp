#include "devices/at89s/At89s.h"

#include "devices/Lockout.h"

#include <cstdint>
#include <cstdio>

#include "devices/DeviceTable.h"
#include "devices/ExtOptions.h"
#include "devices/at89s/HelpText.h"
#include "devices/at90s/AvrWriteTiming.h"

namespace kestro {

namespace {

// clang-format off
const char kHelp8252[] =
    "\n -- Individual help $N --\n"
    "    LOCK OPERATION:\n"
    "    /lock (+/lockcode option !) - Chip lock\n"
    "    /lockcode=..(hex-byte):\n"
    "              bit0 - LB3\n"
    "              bit1 - LB2\n"
    "              bit2 - LB1\n"
    "              (1 - set, 0 - reset)\n";

const char kExamples8252[] =
    " Example:\n"
    " 1.LOCK LB1 & LB3 bits:\n"
    " kestro at89s8252 /lock /lockcode=05\n"
    " 2.ERASE and WRITE FILE routine.bin to PROGRAMM MEMORY:\n"
    " kestro routine.bin at89s8252 /cwe\n"
    "\n";

const char kExamples53[] =
    " Example:\n"
    " 1.LOCK LB2 & LB3 bits:\n"
    " kestro at89s53 /lock /lockcode=03\n"
    "\n";

const char kHelp51[] =
    "\n -- Individual help $N --\n"
    "    Extend Functions :\n"
    "    /lockcode:\n"
    "              bit0 - B2\n"
    "              bit1 - B1\n"
    "\n"
    "    B2  B1 LB1 LB2 LB3\n"
    "     0   0   0   0   0\n"
    "     1   0   1   0   0\n"
    "     0   1   1   1   0\n"
    "     1   1   1   1   1\n"
    "\n"
    "    /rlock - READ Lock bits\n"
    "\n";
// clang-format on

// First byte of the three-byte format: address bits 12..8 in bits 7..3.
unsigned char highBits(unsigned long address) {
    return static_cast<unsigned char>(((address >> 8) & 0x1F) << 3);
}

} // namespace

// ---- AT89S8252 -------------------------------------------------------------

AT89S8252_::AT89S8252_() : SPI_CHIP(kDeviceGeometry[kDevAT89S8252]) {
    // Short reset and select pulses at power-up for every 8051 core.
    powerUpRepeat_ = 4;
}

int AT89S8252_::openPort(int lptNumber) {
    resetHigh_ = 1;
    return SPI_CHIP::openPort(lptNumber);
}

int AT89S8252_::connect() {
    unsigned tries = 0;
    for (int pass = 0; pass < 5; ++pass) {
        // Let the oscillator and the reset settle.
        for (int i = 0; i < 100 * 20; ++i) {
            checkEscape();
            delay(10);
        }
        for (int t = 0; t < 10; ++t) {
            checkEscape();
            unsigned char echo = 0;
            if (byteLink()) {
                const std::uint8_t enable[3] = {0xAC, 0x53, 0x00};
                echo = exchange(enable, nullptr, 3);
            } else {
                delay(28);
                transferByte(0xAC);
                checkEscape();
                delay(28);
                transferByte(0x53);
                checkEscape();
                delay(28);
                echo = transferByte(0x00);
            }
            ++tries;
            if (echo == 0x53) {
                std::printf("  Connect series=%u\n", tries);
                std::fflush(stdout);
                return 0;
            }
            for (int i = 0; i < 25; ++i) {
                checkEscape();
                delay(10);
            }
        }
        // A reset pulse that leaves the chip in reset for the next pass.
        releaseReset();
        sckLow();
        mosiLow();
        assertReset();
    }
    std::printf("  Connect series=%u\n", tries);
    std::fflush(stdout);
    return 1;
}

void AT89S8252_::chipErase() {
    SPI_CHIP::chipErase();
    waitWriteTime(avrWriteTiming(deviceName()).eraseUs, 0);
}

void AT89S8252_::writeLock(unsigned char code) {
    SPI_CHIP::writeLock(code);
    waitOutFuseWrite();
}

void AT89S8252_::waitOutFuseWrite(unsigned counted) {
    waitWriteTime(avrWriteTiming(deviceName()).fuseUs, counted);
}

void AT89S8252_::individualHelp() {
    printHelpText(kHelp8252, deviceName());
    printHelpText(kExamples8252, deviceName());
}

// ---- AT89S53 ---------------------------------------------------------------

AT89S53_::AT89S53_() : SPI_CHIP(kDeviceGeometry[kDevAT89S53]) {}

int AT89S53_::readCodeByte(unsigned long address) {
    const unsigned char a13 = (address & 0x2000) ? 0x04 : 0x00;
    const std::uint8_t f[3] = {static_cast<std::uint8_t>(highBits(address) | a13 | 0x01),
                               static_cast<std::uint8_t>(address & 0xFF), 0x00};
    return exchange(f, nullptr, 3);
}

void AT89S53_::writeCodeByte(unsigned long address, unsigned char data) {
    const unsigned char a13 = (address & 0x2000) ? 0x04 : 0x00;
    const std::uint8_t f[3] = {static_cast<std::uint8_t>(highBits(address) | a13 | 0x02),
                               static_cast<std::uint8_t>(address & 0xFF), data};
    post(f, 3);
}

void AT89S53_::individualHelp() {
    printHelpText(kHelp8252, deviceName());
    printHelpText(kExamples53, deviceName());
}

// ---- AT89S51 ---------------------------------------------------------------

AT89S51_::AT89S51_() : SPI_CHIP(kDeviceGeometry[kDevAT89S51]) {}

unsigned char AT89S51_::instruction(unsigned char b1, unsigned char b2, unsigned char b3,
                                    unsigned char b4) {
    const std::uint8_t f[4] = {b1, b2, b3, b4};
    return exchange(f, nullptr, 4);
}

int AT89S51_::connect() {
    for (int t = 0; t < 10; ++t) {
        if (byteLink()) {
            const std::uint8_t enable[4] = {0xAC, 0x53, 0x00, 0x00};
            if (exchange(enable, nullptr, 4) == 0x69) return 0;
            continue;
        }
        delay(28);
        transferByte(0xAC);
        delay(28);
        transferByte(0x53);
        delay(28);
        transferByte(0x00);
        delay(28);
        if (transferByte(0x00) == 0x69) return 0;
    }
    return 1;
}

int AT89S51_::readCodeByte(unsigned long address) {
    return instruction(0x20, static_cast<unsigned char>((address >> 8) & 0xFF),
                       static_cast<unsigned char>(address & 0xFF));
}

void AT89S51_::writeCodeByte(unsigned long address, unsigned char data) {
    const std::uint8_t f[4] = {0x40, static_cast<std::uint8_t>((address >> 8) & 0xFF),
                               static_cast<std::uint8_t>(address & 0xFF), data};
    post(f, 4);
}

void AT89S51_::chipErase() {
    instruction(0xAC, 0x80, 0x00);
    waitWriteTime(avrWriteTiming(deviceName()).eraseUs, 0);
}

int AT89S51_::readLockBits() {
    return instruction(0x24, 0x00, 0x00);
}

int AT89S51_::readSignatureByte(int index, unsigned char& out) {
    // Signature bytes live at 000H, 100H and 200H.
    if (index < 0 || index > 2) return -1;
    out = instruction(0x28, static_cast<unsigned char>(index), 0x00);
    return 0;
}

void AT89S51_::writeLock(unsigned char code) {
    const unsigned m = code & 3u;
    for (unsigned k = 1; k <= 3; ++k) {
        if (k <= m)
            std::printf("Lock %u is set   (1)\n", k);
        else
            std::printf("Lock %u is reset (0)\n", k);
    }
    if (!confirmWrite()) {
        std::fputs(" No write Locks !", stdout);
        std::fflush(stdout);
        return;
    }
    std::fputs(" O.K. - write begin", stdout);
    std::fflush(stdout);
    for (unsigned i = 0; i <= m; ++i) {
        instruction(0xAC, static_cast<unsigned char>(0xE0 | i), 0x00);
        waitOutFuseWrite(400);
    }
    // LB1..LB3 read back in bits 2..4, 1 = programmed: modes 1..m set them.
    const unsigned want = ((1u << m) - 1u) << 2;
    readBackWritten("lock byte", want, 0x1C, [this] { return unsigned(readLockBits()); });
}

int AT89S51_::extendedOperation(int argc, char** argv) {
    if (!findFlag(argc, argv, "/RLOCK")) return 0;
    printExtendHeader(deviceName());
    std::fputs(" -- Read lock bits --\n", stdout);
    const int lock = readLockBits();
    // LB1..LB3 read back in bits 2..4.
    for (unsigned k = 1; k <= 3; ++k) {
        if (lock & (1 << (k + 1)))
            std::printf("Lock %u is set   \n", k);
        else
            std::printf("Lock %u is reset \n", k);
    }
    std::fflush(stdout);
    return 1;
}

void AT89S51_::individualHelp() {
    printHelpText(kHelp51, deviceName());
}

// ---- AT89S52 ---------------------------------------------------------------

AT89S52_::AT89S52_() : SPI_CHIP(kDeviceGeometry[kDevAT89S52]) {}

} // namespace kestro
