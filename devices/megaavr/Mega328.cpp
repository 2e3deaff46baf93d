#include "devices/megaavr/Mega328.h"

#include "devices/DeviceTable.h"

namespace kestro {

AT48P_::AT48P_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA48P]) {
    useTexts(kDevATMEGA48P);
}
AT88P_::AT88P_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA88P]) {
    useTexts(kDevATMEGA88P);
}
AT168P_::AT168P_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA168P]) {
    useTexts(kDevATMEGA168P);
}
AT328P_::AT328P_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA328P]) {
    useTexts(kDevATMEGA328P);
}
AT328_::AT328_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA328]) {
    useTexts(kDevATMEGA328);
}

AT644_::AT644_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA644]) {
    extendedUnused_ = 0xF8;
    useTexts(kDevATMEGA644);
}
AT164P_::AT164P_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA164P]) {
    useTexts(kDevATMEGA164P);
}
AT324P_::AT324P_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA324P]) {
    useTexts(kDevATMEGA324P);
}
AT644P_::AT644P_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA644P]) {
    useTexts(kDevATMEGA644P);
}
AT1284_::AT1284_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA1284]) {
    useTexts(kDevATMEGA1284);
}
AT1284P_::AT1284P_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA1284P]) {
    useTexts(kDevATMEGA1284P);
}

AT32U4_::AT32U4_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA32U4]) {
    extendedUnused_ = 0xF0;
    useTexts(kDevATMEGA32U4);
}
AT16U2_::AT16U2_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA16U2]) {
    useTexts(kDevATMEGA16U2);
}
AT8U2_::AT8U2_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA8U2]) {
    useTexts(kDevATMEGA8U2);
}

} // namespace kestro
