#include "devices/at90s/At90s.h"

#include "devices/DeviceTable.h"

namespace kestro {

AT90S8515_::AT90S8515_() : SPI_CHIP(kDeviceGeometry[kDevAT90S8515]) {}
AT90S8535_::AT90S8535_() : SPI_CHIP(kDeviceGeometry[kDevAT90S8535]) {}
AT90S2313_::AT90S2313_() : SPI_CHIP(kDeviceGeometry[kDevAT90S2313]) {}
AT90S2323_::AT90S2323_() : SPI_CHIP(kDeviceGeometry[kDevAT90S2323]) {}
AT90S4414_::AT90S4414_() : SPI_CHIP(kDeviceGeometry[kDevAT90S4414]) {}
AT90S4434_::AT90S4434_() : SPI_CHIP(kDeviceGeometry[kDevAT90S4434]) {}
AT90S1200_::AT90S1200_() : SPI_CHIP(kDeviceGeometry[kDevAT90S1200]) {}

}  // namespace kestro
