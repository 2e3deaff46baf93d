#include "devices/megaavr/LargeFlash.h"

#include <cstdio>

#include "devices/DeviceTable.h"
#include "port/Host.h"

namespace kestro {

ATMEGA1281_::ATMEGA1281_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA1281]) {
    useTexts(kDevATMEGA1281);
}
ATMEGA2561_::ATMEGA2561_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA2561]) {
    useTexts(kDevATMEGA2561);
}
ATMEGA1280_::ATMEGA1280_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA1280]) {
    useTexts(kDevATMEGA1280);
}
ATMEGA2560_::ATMEGA2560_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA2560]) {
    useTexts(kDevATMEGA2560);
}
ATMEGA640_::ATMEGA640_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA640]) {
    useTexts(kDevATMEGA640);
}

void ATMEGA1281_::loadExtendedAddress(unsigned char bank) {
    if (bankSent_ == 1 && bank == bankByte_) return;
    bankByte_ = bank;
    bankSent_ = 1;
    postFrame(0x4D, 0x00, bank, 0x00);
    waitReady();
}

int ATMEGA1281_::readCodeByte(unsigned long address) {
    loadExtendedAddress(static_cast<unsigned char>((address >> 17) & 0xFF));
    return AT90S8515_::readCodeByte(address & 0x1FFFF);
}

// With 256-byte pages the word index is below 128 and needs no mask.
void ATMEGA1281_::loadPageByte(int index, unsigned char data) {
    if (!clockTimed())
        for (int i = 0; i < loadPulses_; ++i) mosiLow();
    postFrame((index & 1) ? 0x48 : 0x40, 0x00,
              static_cast<unsigned char>((static_cast<unsigned>(index) >> 1) & 0xFF), data);
    waitReady();
}

void ATMEGA1281_::showPageWritten(unsigned long address) {
    const unsigned long full = address | (static_cast<unsigned long>(bankByte_) << 17);
    std::printf("  WROTE PAGE =%03lx%c", full / static_cast<unsigned long>(codeWritePage()), 13);
    flushProgress();
}

} // namespace kestro
