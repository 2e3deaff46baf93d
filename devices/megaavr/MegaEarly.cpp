#include "devices/megaavr/MegaEarly.h"

#include <cstdio>

#include "devices/DeviceTable.h"
#include "devices/megaavr/OptionGroups.h"

namespace kestro {

namespace {
const char kNoFuseWrite[] = " No write fuse codes !";

unsigned char inverted(unsigned char v) {
    return static_cast<unsigned char>(~v);
}
} // namespace

AT161_::AT161_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA161]) {
    useTexts(kDevATMEGA161);
}
AT163_::AT163_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA163]) {
    useTexts(kDevATMEGA163);
}
ATMEGA8515_::ATMEGA8515_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA8515]) {
    resyncByReset_ = true;
    useTexts(kDevATMEGA8515);
}
ATMEGA8535_::ATMEGA8535_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA8535]) {
    useTexts(kDevATMEGA8535);
}

// ---- ATmega161 ----------------------------------------------------------------

// The two top bits of the lock byte are always sent as 1.
void AT161_::writeLock(unsigned char code) {
    const auto b = static_cast<unsigned char>(~code | 0xC0);
    postFrame(0xAC, 0xE0, 0x00, b);
    waitOutFuseWrite(false);
    verifyWritten(AvrByte::Lock, b);
}

int AT161_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::k103));
}

// Bit 3 and SPIEN (bit 5) are sent unprogrammed; the prompt shows the byte without them.
void AT161_::writeFuseLow(unsigned char value) {
    confirmedWrite(AvrByte::FuseLow, inverted(value), kNoFuseWrite, 0xA0, 0x00,
                   static_cast<unsigned char>(~value | 0xA8), false);
}

void AT161_::showFuseLow(unsigned char value) {
    printLegend(*texts_->fuseLow, value);
}

// ---- ATmega163 ----------------------------------------------------------------

void AT163_::writeLock(unsigned char code) {
    postFrame(0xAC, 0xFF, 0x00, inverted(code & 0x3F));
    waitOutFuseWrite(false);
    verifyWritten(AvrByte::Lock, inverted(code & 0x3F));
}

int AT163_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::k32));
}

// Bits the chip does not have are sent unprogrammed; the prompt shows the byte without them.
void AT163_::writeFuseLow(unsigned char value) {
    confirmedWrite(AvrByte::FuseLow, inverted(value), kNoFuseWrite, 0xA0, 0x00,
                   static_cast<unsigned char>(~value | 0x30), false);
}

void AT163_::writeFuseHigh(unsigned char value) {
    confirmedWrite(AvrByte::FuseHigh, inverted(value), kNoFuseWrite, 0xA8, 0x00,
                   static_cast<unsigned char>(~value | 0xF8), false);
}

void AT163_::showFuseLow(unsigned char value) {
    printLegend(*texts_->fuseLow, value);
}

// ---- ATmega8515, ATmega8535 -----------------------------------------------------

void ATMEGA8515_::writeLock(unsigned char code) {
    postFrame(0xAC, 0xFF, 0x00, inverted(code & 0x3F));
    waitOutFuseWrite(false);
    verifyWritten(AvrByte::Lock, inverted(code & 0x3F));
}

int ATMEGA8515_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::k8515));
}

void ATMEGA8515_::writeFuseLow(unsigned char value) {
    confirmedWrite(AvrByte::FuseLow, inverted(value), kNoFuseWrite, 0xA0, 0x00, inverted(value),
                   false);
}

void ATMEGA8515_::writeFuseHigh(unsigned char value) {
    confirmedWrite(AvrByte::FuseHigh, inverted(value), kNoFuseWrite, 0xA8, 0x00, inverted(value),
                   false);
}

void ATMEGA8515_::readCalibration() {
    const int count = texts_->calibrationBytes;
    for (int i = 0; i < count; ++i) {
        const unsigned char b = sendFrame(0x38, 0x00, static_cast<unsigned char>(i), 0x00);
        if (count == 1)
            std::printf("CB=%02x\n", b);
        else
            std::printf("%d CB=%02x\n", i, b);
    }
}

void ATMEGA8515_::showFuseLow(unsigned char value) {
    printLegend(*texts_->fuseLow, value);
}

} // namespace kestro
