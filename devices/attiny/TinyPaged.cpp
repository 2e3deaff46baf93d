#include "devices/attiny/TinyPaged.h"

#include "devices/DeviceTable.h"

namespace kestro {

ATiny26_::ATiny26_() : SPI_CHIP(kDeviceGeometry[kDevATINY26]) {}
ATI2313_::ATI2313_() : SPI_CHIP(kDeviceGeometry[kDevATINY2313]) {}
ATI25_::ATI25_() : SPI_CHIP(kDeviceGeometry[kDevATINY25]) {}
ATI45_::ATI45_() : SPI_CHIP(kDeviceGeometry[kDevATINY45]) {}
ATI85_::ATI85_() : SPI_CHIP(kDeviceGeometry[kDevATINY85]) {}
ATI13_::ATI13_() : SPI_CHIP(kDeviceGeometry[kDevATINY13]) {}

}  // namespace kestro
