#include "devices/attiny/TinyClassic.h"

#include "devices/DeviceTable.h"

namespace kestro {

TINY12_::TINY12_() : SPI_CHIP(kDeviceGeometry[kDevATINY12]) {}
TINY15_::TINY15_() : SPI_CHIP(kDeviceGeometry[kDevATINY15]) {}
TINY22_::TINY22_() : SPI_CHIP(kDeviceGeometry[kDevATINY22]) {}

}  // namespace kestro
