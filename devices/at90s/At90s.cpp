#include "devices/at90s/At90s.h"

#include "devices/Lockout.h"

#include <cstdint>
#include <cstdio>

#include "devices/DeviceTable.h"
#include "devices/ExtOptions.h"
#include "devices/at90s/AvrWriteTiming.h"
#include "devices/at90s/HelpText.h"

namespace kestro {

namespace {

// clang-format off
constexpr const char* kLockHelp[] = {
    "\n -- Individual help %s --\n",
    "    LOCK OPERATION:\n",
    "    /lock (+/lockcode option !) - Chip lock\n",
    "    /lockcode=..(hex-byte):\n",
    "              bit0 - LB1\n",
    "              bit1 - LB2\n",
    "              (1 - set, 0 - reset)\n",
    " Example:\n",
    " 1.LOCK LB1 bit:\n",
    " kestro %s /lock /lockcode=01\n",
    " 2.ERASE and WRITE FILE routine.bin to PROGRAMM MEMORY:\n",
    " kestro routine.bin %s /cwe\n",
    "\n",
};

constexpr const char* kFstrtHelp[] = {
    "\n -- Individual help %s --\n",
    "    Extend Functions :\n",
    "    /rlock - READ Lock bits\n",
    "    For Write Lock bits operations:\n",
    "              bit0 - Lock bit 1\n",
    "              bit1 - Lock bit 2\n",
    "    /rfuse - READ Fuse bits\n",
    "    /wfuse=.. - WRITE Fuse bits\n",
    "              bit0 - FSTRT\n",
    "              (1 - set, 0 - reset)\n",
    "\n",
};

constexpr const char* kRcenHelp[] = {
    "\n -- Individual help %s --\n",
    "    Extend Functions :\n",
    "    /rlock - READ Lock bits\n",
    "    For Write Lock bits operations:\n",
    "              bit0 - Lock bit 1\n",
    "              bit1 - Lock bit 2\n",
    "    /rfuse - READ Fuse bits\n",
    "    /wfuse=.. - WRITE Fuse bits\n",
    "              bit0 - RCEN\n",
    "              (1 - set, 0 - reset)\n",
    "\n",
};

constexpr LegendBit kFstrtBits[] = {{0, "FSTRT"}, {5, "SPIEN"}};

constexpr ExtOption kLockFuseOptions[] = {{"/RLOCK", 1}, {"/RFUSE", 2}, {"/WFUSE=", 3}};
// clang-format on

constexpr Legend kFstrtLegend = makeLegend(kPlainStyle, kFstrtBits);

unsigned char lowByte(unsigned long v) {
    return static_cast<unsigned char>(v & 0xFF);
}

} // namespace

// ---- AT90S8515_: the AVR instruction set -----------------------------------

AT90S8515_::AT90S8515_()
    : SPI_CHIP(kDeviceGeometry[kDevAT90S8515]), writeTiming_(&avrWriteTiming(name_)) {}

AT90S8515_::~AT90S8515_() = default;

// 64-bit count: 100 x a large /DELAYRESET= must not wrap round to a short pulse.
void AT90S8515_::assertReset() {
    const std::uint64_t n = 100u * std::uint64_t{resetDelay_};
    for (std::uint64_t i = 0; i < n; ++i) resetLineLow();
}

void AT90S8515_::releaseReset() {
    const std::uint64_t n = 100u * std::uint64_t{resetDelay_};
    for (std::uint64_t i = 0; i < n; ++i) resetLineHigh();
}

unsigned char AT90S8515_::sendFrame(unsigned char b1, unsigned char b2, unsigned char b3,
                                    unsigned char b4) {
    // Clock-timed, polling waits only for what starts a self-timed write:
    // page write, EEPROM write, erase, lock and fuse writes, and the flash
    // byte write of chips without pages (on the others 0x40/0x48 loads the
    // page buffer).
    noteFrame(b1, b2);
    const std::uint8_t f[4] = {b1, b2, b3, b4};
    return exchange(f, nullptr, 4);
}

void AT90S8515_::postFrame(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4) {
    noteFrame(b1, b2);
    const std::uint8_t f[4] = {b1, b2, b3, b4};
    post(f, 4);
}

void AT90S8515_::noteFrame(unsigned char b1, unsigned char b2) {
    if (!clockTimed()) return;
    const bool byteFlash = codeWritePage() == 1 && (b1 == 0x40 || b1 == 0x48);
    const bool flash = b1 == 0x4C || byteFlash;
    const bool fuse = b1 == 0xAC && b2 != 0x53;
    const std::uint32_t us = flash                ? writeTiming_->flash.writeUs
                             : b1 == 0xC0         ? writeTiming_->eeprom.writeUs
                             : fuse && b2 == 0x80 ? writeTiming_->eraseUs
                                                  : writeTiming_->fuseUs;
    noteWriteStarted(flash || b1 == 0xC0 || fuse, us);
}

void AT90S8515_::waitOutWrite(const PollingWait& wait, unsigned char data) {
    // A chip that reports RDY/BSY has been polled until the write was done,
    // unless two time-outs switched polling off.
    if (pollsReady_ && pollLimit_ != 0) return;
    // Clock-timed, reads come too fast for a count of them to cover the
    // write: every byte waits the datasheet's time.
    if (clockTimed() || wait.readsAsBusy(data)) waitWriteTime(wait.writeUs, wait.delayUnits());
}

void AT90S8515_::waitOutFuseWrite(bool polled) {
    if (polled && pollsReady_ && pollLimit_ != 0) return;
    waitWriteTime(writeTiming_->fuseUs, 0);
}

// Flash is addressed in words; the low address bit picks the low (even) or
// high (odd) byte of the word.
int AT90S8515_::readCodeByte(unsigned long address) {
    const unsigned char op = (address & 1) ? 0x28 : 0x20;
    const unsigned char data = sendFrame(op, lowByte(address >> 9), lowByte(address >> 1), 0x00);
    waitReady();
    return data;
}

void AT90S8515_::writeCodeByte(unsigned long address, unsigned char data) {
    const unsigned char op = (address & 1) ? 0x48 : 0x40;
    postFrame(op, lowByte(address >> 9), lowByte(address >> 1), data);
    waitReady();
    waitOutWrite(writeTiming_->flash, data);
}

void AT90S8515_::chipErase() {
    postFrame(0xAC, 0x80, 0x00, 0x00);
    waitReady();
    // Unpolled, the erase is waited out here whatever the callers wait next.
    if (!(pollsReady_ && pollLimit_ != 0)) waitWriteTime(writeTiming_->eraseUs, 0);
}

// Lock bits 1 and 2 sit in bits 1 and 2 of the second byte (1111 1ii1) and
// are programmed by sending 0. The chips that leave bits 3, 4 and 0 open
// (111x xiix) take them as 1 just as well; sent as 0 they make the byte an
// instruction that most of the classic chips do not know, and the lock
// would silently stay open.
void AT90S8515_::writeLock(unsigned char code) {
    postFrame(0xAC, static_cast<unsigned char>(0xF9 | ((~code & 3u) << 1)), 0x00, 0x00);
    waitReady();
    waitOutFuseWrite(true);
}

int AT90S8515_::readEepromByte(unsigned long address) {
    const unsigned char data = sendFrame(0xA0, lowByte(address >> 8), lowByte(address), 0x00);
    waitReady();
    return data;
}

void AT90S8515_::writeEepromByte(unsigned long address, unsigned char data) {
    delay(8);
    postFrame(0xC0, lowByte(address >> 8), lowByte(address), data);
    waitReady();
    waitOutWrite(writeTiming_->eeprom, data);
}

int AT90S8515_::readSignatureByte(int index, unsigned char& out) {
    if (index < 0 || index > 2) return -1;
    out = sendFrame(0x30, 0x00, static_cast<unsigned char>(index), 0x00);
    waitReady();
    return 0;
}

void AT90S8515_::individualHelp() {
    printHelp(kLockHelp, name_);
}

AT90S2313_::AT90S2313_() : SPI_CHIP(kDeviceGeometry[kDevAT90S2313]) {}
AT90S4414_::AT90S4414_() : SPI_CHIP(kDeviceGeometry[kDevAT90S4414]) {}
AT90S1200_::AT90S1200_() : SPI_CHIP(kDeviceGeometry[kDevAT90S1200]) {}

// ---- AT90S8535_: lock and fuse byte ----------------------------------------

AT90S8535_::AT90S8535_() : SPI_CHIP(kDeviceGeometry[kDevAT90S8535]) {}
AT90S8535_::~AT90S8535_() = default;

void AT90S8535_::individualHelp() {
    printHelp(kFstrtHelp, name_);
}

int AT90S8535_::extendedOperation(int argc, char** argv) {
    return runLockFuseOptions(argc, argv, kFstrtLegend);
}

// Lock and fuse bits share one byte, read by one instruction.
unsigned char AT90S8535_::readLockByte() {
    return sendFrame(0x58, 0x00, 0x00, 0x00);
}
unsigned char AT90S8535_::readFuseByte() {
    return sendFrame(0x58, 0x00, 0x00, 0x00);
}

void AT90S8535_::writeFuseBits(unsigned char value) {
    postFrame(0xAC, static_cast<unsigned char>(0xBE | (~value & 1u)), 0x00, 0x00);
    waitReady();
    waitOutFuseWrite(true);

    // The start-up fuse reads back in bit 0 of the lock and fuse byte.
    readBackWritten("fuse byte", 0xFEu | (~value & 1u), 0x01, [this] { return readFuseByte(); });
}

void AT90S8535_::writeLock(unsigned char code) {
    AT90S8515_::writeLock(code);
    const unsigned held = 0xFFu & ~((code & 1u) << 7) & ~((code & 2u) << 5);
    readBackWritten("lock byte", held, 0xC0, [this] { return readLockByte(); });
}

int AT90S8535_::runLockFuseOptions(int argc, char** argv, const Legend& fuseLegend) {
    std::uint32_t value = 0;
    const int kind = scanExtOptions(argc, argv, kLockFuseOptions, value);
    if (kind == 0) return 0;
    printExtendHeader(name_);
    switch (kind) {
    case 1:
        std::fputs(" -- Read lock bits --\n", stdout);
        {
            const unsigned char b = readLockByte();
            printLegend(kLockByteLockLegend, b);
            printFuseNotation("lock and fuse byte", b, false);
        }
        break;
    case 2:
        std::fputs(" -- Read fuse bits --\n", stdout);
        {
            const unsigned char b = readFuseByte();
            printLegend(fuseLegend, b);
            printFuseNotation("lock and fuse byte", b, false);
        }
        break;
    default:
        std::fputs(" -- Write fuse bits --\n", stdout);
        std::fflush(stdout);
        writeFuseBits(lowByte(value));
        break;
    }
    return kind;
}

AT90S4434_::AT90S4434_() : SPI_CHIP(kDeviceGeometry[kDevAT90S4434]) {}

AT90S2323_::AT90S2323_() : SPI_CHIP(kDeviceGeometry[kDevAT90S2323]) {}

void AT90S2323_::individualHelp() {
    printHelp(kRcenHelp, name_);
}

int AT90S2323_::extendedOperation(int argc, char** argv) {
    return runLockFuseOptions(argc, argv, kLockByteRcenLegend);
}

} // namespace kestro
