// The device catalogue as data: every device's name, memory sizes and page
// sizes, in device-index order (the order option parsing sees).
#pragma once

#include "engine/SpiChip.h"

namespace kestro {

enum DeviceIndex : int {
    kDevAT89S8252 = 0,
    kDevAT89S53 = 1,
    kDevAT90S8515 = 2,
    kDevAT90S8535 = 3,
    kDevAT90S2313 = 4,
    kDevAT90S2323 = 5,
    kDevAT90S4414 = 6,
    kDevAT90S4434 = 7,
    kDevAT90S1200 = 8,
    kDevATMEGA103 = 9,
    kDevATMEGA603 = 10,
    kDevATMEGA161 = 11,
    kDevATMEGA163 = 12,
    kDevATINY12 = 13,
    kDevATINY15 = 14,
    kDevATINY22 = 15,
    kDevATMEGA128 = 16,
    kDevATMEGA8515 = 17,
    kDevATMEGA8535 = 18,
    kDevATMEGA162 = 19,
    kDevATMEGA169 = 20,
    kDevATMEGA323 = 21,
    kDevATMEGA32 = 22,
    kDevATMEGA64 = 23,
    kDevATMEGA16 = 24,
    kDevATMEGA8 = 25,
    kDevATINY26 = 26,
    kDevAT89S51 = 27,
    kDevAT89S52 = 28,
    kDevATINY2313 = 29,
    kDevATMEGA48 = 30,
    kDevATMEGA88 = 31,
    kDevATMEGA168 = 32,
    kDevAT90CAN128 = 33,
    kDevATMEGA165 = 34,
    kDevATMEGA329 = 35,
    kDevATMEGA3290 = 36,
    kDevATMEGA649 = 37,
    kDevATMEGA6490 = 38,
    kDevATMEGA325 = 39,
    kDevATMEGA3250 = 40,
    kDevATMEGA645 = 41,
    kDevATMEGA6450 = 42,
    kDevAT90PWM2 = 43,
    kDevAT90PWM3 = 44,
    kDevATINY25 = 45,
    kDevATINY45 = 46,
    kDevATINY85 = 47,
    kDevATINY13 = 48,
    kDevAT89S2051 = 49,
    kDevAT89S4051 = 50,
    kDevAT89S8253 = 51,
    kDevATMEGA1281 = 52,
    kDevATMEGA2561 = 53,
    kDevATMEGA1280 = 54,
    kDevATMEGA2560 = 55,
    kDevATMEGA640 = 56,
    kDeviceCount = 57,
};

// Name, code size, EEPROM size, code write, code read, EEPROM write and EEPROM
// read page sizes (bytes; 1 = the front end moves that memory byte by byte).
extern const DeviceGeometry kDeviceGeometry[kDeviceCount];

}  // namespace kestro
