#include "devices/at89s/At89s.h"

#include "devices/DeviceTable.h"

namespace kestro {

AT89S8252_::AT89S8252_() : SPI_CHIP(kDeviceGeometry[kDevAT89S8252]) {}
AT89S53_::AT89S53_() : SPI_CHIP(kDeviceGeometry[kDevAT89S53]) {}
AT89S51_::AT89S51_() : SPI_CHIP(kDeviceGeometry[kDevAT89S51]) {}
AT89S52_::AT89S52_() : SPI_CHIP(kDeviceGeometry[kDevAT89S52]) {}
AT89S2051_::AT89S2051_() : SPI_CHIP(kDeviceGeometry[kDevAT89S2051]) {}
AT89S4051_::AT89S4051_() : SPI_CHIP(kDeviceGeometry[kDevAT89S4051]) {}
AT89S8253_::AT89S8253_() : SPI_CHIP(kDeviceGeometry[kDevAT89S8253]) {}

}  // namespace kestro
