#include "devices/attiny/TinyPaged.h"

#include <cstdio>

#include "devices/DeviceTable.h"

namespace kestro {

ATiny26_::ATiny26_() : SPI_CHIP(kDeviceGeometry[kDevATINY26]) {
    useTexts(kDevATINY26);
}
ATI2313_::ATI2313_() : SPI_CHIP(kDeviceGeometry[kDevATINY2313]) {
    useTexts(kDevATINY2313);
}
ATI25_::ATI25_() : SPI_CHIP(kDeviceGeometry[kDevATINY25]) {
    useTexts(kDevATINY25);
}
ATI45_::ATI45_() : SPI_CHIP(kDeviceGeometry[kDevATINY45]) {
    useTexts(kDevATINY45);
}
ATI85_::ATI85_() : SPI_CHIP(kDeviceGeometry[kDevATINY85]) {
    useTexts(kDevATINY85);
}
ATI13_::ATI13_() : SPI_CHIP(kDeviceGeometry[kDevATINY13]) {
    useTexts(kDevATINY13);
}

// The ATtiny26 takes its two lock bits in the instruction's second byte
// (1111 11ii); a megaAVR-style 0xE0 there would program both of them
// whatever the code. The fourth byte, which the chip ignores, carries the
// same value.
void ATiny26_::writeLock(unsigned char code) {
    const auto b = static_cast<unsigned char>((code & 0x03) ^ 0xFF);
    confirmedWrite(AvrByte::Lock, b, " No write lock codes !",
                   static_cast<unsigned char>(0xFC | (b & 0x03)), 0x00, b, false);
}

unsigned char ATI2313_::readCalibrationByte() {
    const unsigned char b =
        sendFrame(0x38, 0x00, static_cast<unsigned char>(calibrationIndex_), 0x00);
    waitReady();
    return b;
}

void ATI2313_::readCalibration() {
    std::fputs(" -- Read Calibration Bytes --\n", stdout);
    calibrationIndex_ = 0;
    const unsigned char first = readCalibrationByte();
    calibrationIndex_ = 1;
    const unsigned char second = readCalibrationByte();
    std::printf("CB1=%02x CB2=%02x\n", first, second);
}

int ATI13_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::kTiny13));
}

} // namespace kestro
