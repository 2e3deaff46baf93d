#include "devices/megaavr/Mega128.h"

#include <cstdio>

#include "devices/DeviceTable.h"

namespace kestro {

namespace {
const char kNoFuseWrite[] = " No write fuse codes !";
const char kNoLockWrite[] = " No write lock codes !";

unsigned char inverted(unsigned char v) {
    return static_cast<unsigned char>(~v);
}
} // namespace

AT128_::AT128_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA128]) {
    resyncByReset_ = true;
    useTexts(kDevATMEGA128);
}
AT64_::AT64_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA64]) {
    useTexts(kDevATMEGA64);
}
AT16_::AT16_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA16]) {
    useTexts(kDevATMEGA16);
}
AT8_::AT8_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA8]) {
    useTexts(kDevATMEGA8);
}
AT90CAN128_::AT90CAN128_() : SPI_CHIP(kDeviceGeometry[kDevAT90CAN128]) {
    loadPulses_ = 50;
    pageWritePulses_ = 2000;
    pollsReady_ = true;
    useTexts(kDevAT90CAN128);
}
AT165_::AT165_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA165]) {
    useTexts(kDevATMEGA165);
}

void AT128_::showFuseLow(unsigned char value) {
    printLegend(*texts_->fuseLow, value);
}

void AT128_::writeFuseLow(unsigned char value) {
    confirmedWrite(AvrByte::FuseLow, inverted(value), kNoFuseWrite, 0xA0, 0x00, inverted(value),
                   false);
}

void AT128_::writeFuseHigh(unsigned char value) {
    confirmedWrite(AvrByte::FuseHigh, inverted(value), kNoFuseWrite, 0xA8, 0x00, inverted(value),
                   false);
}

// Only bits 0 and 1 of the value reach the chip.
void AT128_::writeFuseExtended(unsigned char value) {
    const unsigned char b = inverted(value & 0x03);
    confirmedWrite(AvrByte::FuseExtended, b, kNoFuseWrite, 0xA4, 0x00, b, false);
}

// The two top bits of the lock byte are always sent as 1.
void AT128_::writeLock(unsigned char code) {
    const unsigned char b = inverted(code & 0x3F);
    confirmedWrite(AvrByte::Lock, b, kNoLockWrite, 0xE0, 0x00, b, false);
}

int AT128_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::k128));
}

void AT128_::readCalibration() {
    const int count = texts_->calibrationBytes;
    for (int i = 0; i < count; ++i) {
        const unsigned char b = sendFrame(0x38, 0x00, static_cast<unsigned char>(i), 0x00);
        if (count == 1)
            std::printf("  CB=%02x\n", b);
        else
            std::printf("  %d CB=%02x\n", i, b);
        waitReady();
    }
}

int AT16_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::k16));
}

int AT90CAN128_::waitReady() {
    return pollStatus();
}

} // namespace kestro
