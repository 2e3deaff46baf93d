#include "devices/attiny/Tiny84.h"

#include "devices/DeviceTable.h"

namespace kestro {

ATI24_::ATI24_() : SPI_CHIP(kDeviceGeometry[kDevATINY24]) {
    useTexts(kDevATINY24);
}
ATI44_::ATI44_() : SPI_CHIP(kDeviceGeometry[kDevATINY44]) {
    useTexts(kDevATINY44);
}
ATI84_::ATI84_() : SPI_CHIP(kDeviceGeometry[kDevATINY84]) {
    useTexts(kDevATINY84);
}
ATI261_::ATI261_() : SPI_CHIP(kDeviceGeometry[kDevATINY261]) {
    useTexts(kDevATINY261);
}
ATI461_::ATI461_() : SPI_CHIP(kDeviceGeometry[kDevATINY461]) {
    useTexts(kDevATINY461);
}
ATI861_::ATI861_() : SPI_CHIP(kDeviceGeometry[kDevATINY861]) {
    useTexts(kDevATINY861);
}
ATI2313A_::ATI2313A_() : SPI_CHIP(kDeviceGeometry[kDevATINY2313A]) {
    useTexts(kDevATINY2313A);
}
ATI4313_::ATI4313_() : SPI_CHIP(kDeviceGeometry[kDevATINY4313]) {
    useTexts(kDevATINY4313);
}
ATI48_::ATI48_() : SPI_CHIP(kDeviceGeometry[kDevATINY48]) {
    extendedUnused_ = 0xFE;
    useTexts(kDevATINY48);
}
ATI88_::ATI88_() : SPI_CHIP(kDeviceGeometry[kDevATINY88]) {
    useTexts(kDevATINY88);
}

// The part database gives the ATtiny261/461/861 the ATtiny26's lock write,
// the two lock bits in the second byte (1111 11ii); the datasheet puts them
// in the fourth (11ii iiii) behind the megaAVR's 111x xxxx. The same bits go
// in both places, so the chip takes the write either way. No confirmation,
// as on the ATtiny25.
void ATI261_::writeLock(unsigned char code) {
    const auto b = static_cast<unsigned char>((code & 0x03) ^ 0xFF);
    postFrame(0xAC, b, 0x00, b);
    waitReady();
    waitOutFuseWrite(true);
    verifyWritten(AvrByte::Lock, b);
}

} // namespace kestro
