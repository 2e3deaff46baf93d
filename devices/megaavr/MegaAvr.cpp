#include "devices/megaavr/MegaAvr.h"

#include "devices/DeviceTable.h"

namespace kestro {

AT103_::AT103_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA103]) {}
AT603_::AT603_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA603]) {}
AT161_::AT161_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA161]) {}
AT163_::AT163_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA163]) {}
AT128_::AT128_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA128]) {}
ATMEGA8515_::ATMEGA8515_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA8515]) {}
ATMEGA8535_::ATMEGA8535_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA8535]) {}
AT162_::AT162_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA162]) {}
AT169_::AT169_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA169]) {}
AT32_::AT32_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA32]) {}
AT323_::AT323_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA323]) {}
AT64_::AT64_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA64]) {}
AT16_::AT16_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA16]) {}
AT8_::AT8_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA8]) {}
AT48_::AT48_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA48]) {}
AT88_::AT88_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA88]) {}
AT168_::AT168_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA168]) {}
AT90CAN128_::AT90CAN128_() : SPI_CHIP(kDeviceGeometry[kDevAT90CAN128]) {}
AT165_::AT165_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA165]) {}
AT329_::AT329_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA329]) {}
AT3290_::AT3290_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA3290]) {}
AT649_::AT649_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA649]) {}
AT6490_::AT6490_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA6490]) {}
AT325_::AT325_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA325]) {}
AT3250_::AT3250_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA3250]) {}
AT645_::AT645_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA645]) {}
AT6450_::AT6450_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA6450]) {}
AT90PW2_::AT90PW2_() : SPI_CHIP(kDeviceGeometry[kDevAT90PWM2]) {}
AT90PW3_::AT90PW3_() : SPI_CHIP(kDeviceGeometry[kDevAT90PWM3]) {}
ATMEGA1281_::ATMEGA1281_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA1281]) {}
ATMEGA2561_::ATMEGA2561_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA2561]) {}
ATMEGA1280_::ATMEGA1280_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA1280]) {}
ATMEGA2560_::ATMEGA2560_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA2560]) {}
ATMEGA640_::ATMEGA640_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA640]) {}

}  // namespace kestro
