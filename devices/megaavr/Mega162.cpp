#include "devices/megaavr/Mega162.h"

#include <cstdio>

#include "devices/DeviceTable.h"

namespace kestro {

namespace {
const char kNoFuseWrite[] = " No write fuse codes !";

unsigned char inverted(unsigned char v) {
    return static_cast<unsigned char>(~v);
}
} // namespace

AT162_::AT162_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA162]) {
    resyncByReset_ = true;
    loadPulses_ = 50;
    pageWritePulses_ = 2000;
    pollsReady_ = true;
    useTexts(kDevATMEGA162);
}

AT169_::AT169_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA169]) {
    useTexts(kDevATMEGA169);
}
AT32_::AT32_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA32]) {
    pollsReady_ = false;
    useTexts(kDevATMEGA32);
}
AT323_::AT323_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA323]) {
    resyncByReset_ = false; // the ATmega323 datasheet resynchronises with SCK
    useTexts(kDevATMEGA323);
}
AT48_::AT48_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA48]) {
    useTexts(kDevATMEGA48);
}
AT88_::AT88_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA88]) {
    useTexts(kDevATMEGA88);
}
AT168_::AT168_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA168]) {
    useTexts(kDevATMEGA168);
}
AT329_::AT329_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA329]) {
    useTexts(kDevATMEGA329);
}
AT3290_::AT3290_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA3290]) {
    useTexts(kDevATMEGA3290);
}
AT649_::AT649_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA649]) {
    useTexts(kDevATMEGA649);
}
AT6490_::AT6490_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA6490]) {
    useTexts(kDevATMEGA6490);
}
AT325_::AT325_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA325]) {
    lockWriteOp_ = 0xE0;
    extendedUnused_ = 0xF8;
    useTexts(kDevATMEGA325);
}
AT3250_::AT3250_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA3250]) {
    lockWriteOp_ = 0xE0;
    extendedUnused_ = 0xF8;
    useTexts(kDevATMEGA3250);
}
AT645_::AT645_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA645]) {
    lockWriteOp_ = 0xE0;
    extendedUnused_ = 0xF8;
    pageWriteEcho_ = false;
    useTexts(kDevATMEGA645);
}
AT6450_::AT6450_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA6450]) {
    lockWriteOp_ = 0xE0;
    extendedUnused_ = 0xF8;
    pageWriteEcho_ = false;
    useTexts(kDevATMEGA6450);
}
AT90PW2_::AT90PW2_() : SPI_CHIP(kDeviceGeometry[kDevAT90PWM2]) {
    useTexts(kDevAT90PWM2);
}
AT90PW3_::AT90PW3_() : SPI_CHIP(kDeviceGeometry[kDevAT90PWM3]) {
    useTexts(kDevAT90PWM3);
}

// ---- ATmega162 --------------------------------------------------------------------

int AT162_::waitReady() {
    return pollStatus();
}

unsigned char AT162_::readFuseHigh() {
    const unsigned char b = AT103_::readFuseHigh();
    waitReady();
    return b;
}

unsigned char AT162_::readFuseExtended() {
    const unsigned char b = AT103_::readFuseExtended();
    waitReady();
    return b;
}

void AT162_::writeFuseLow(unsigned char value) {
    confirmedWrite(AvrByte::FuseLow, inverted(value), kNoFuseWrite, 0xA0, 0x00, inverted(value),
                   true);
}

void AT162_::writeFuseHigh(unsigned char value) {
    confirmedWrite(AvrByte::FuseHigh, inverted(value), kNoFuseWrite, 0xA8, 0x00, inverted(value),
                   true);
}

void AT162_::writeFuseExtended(unsigned char value) {
    const auto b = static_cast<unsigned char>(inverted(value) | extendedUnused_);
    confirmedWrite(AvrByte::FuseExtended, b, kNoFuseWrite, 0xA4, 0x00, b, true);
}

// No confirmation; the two top bits of the lock byte are always sent as 1.
void AT162_::writeLock(unsigned char code) {
    postFrame(0xAC, lockWriteOp_, 0x00, inverted(code & 0x3F));
    waitReady();
    waitOutFuseWrite(true);
    verifyWritten(AvrByte::Lock, inverted(code & 0x3F));
}

int AT162_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::k162));
}

unsigned char AT162_::readCalibrationByte() {
    const unsigned char b = AT103_::readCalibrationByte();
    waitReady();
    return b;
}

void AT162_::readCalibration() {
    std::fputs(" -- Read Calibration Byte --\n", stdout);
    printCalibrationByte();
}

void AT162_::showFuseLow(unsigned char value) {
    printLegend(*texts_->fuseLow, value);
}

// ---- ATmega32, ATmega323 ------------------------------------------------------------

int AT32_::waitReady() {
    return 0;
}

int AT32_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::k32));
}

void AT32_::readCalibration() {
    printCalibrationByte();
}

void AT323_::writeFuseLow(unsigned char value) {
    const auto b = static_cast<unsigned char>(~value | 0x30);
    confirmedWrite(AvrByte::FuseLow, b, kNoFuseWrite, 0xA0, 0x00, b, true);
}

void AT323_::writeFuseHigh(unsigned char value) {
    const auto b = static_cast<unsigned char>(~value | 0x30);
    confirmedWrite(AvrByte::FuseHigh, b, kNoFuseWrite, 0xA8, 0x00, b, true);
}

} // namespace kestro
