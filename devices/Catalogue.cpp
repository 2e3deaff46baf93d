#include "devices/Catalogue.h"

#include "devices/DeviceTable.h"
#include "devices/at89s/At89s.h"
#include "devices/at89s/At89s2051.h"
#include "devices/at89s/At89s8253.h"
#include "devices/at90s/At90s.h"
#include "devices/attiny/Tiny84.h"
#include "devices/attiny/TinyClassic.h"
#include "devices/attiny/TinyPaged.h"
#include "devices/megaavr/MegaAvr.h"

namespace kestro {
namespace {

// Members are constructed in declaration order and destroyed in reverse.
struct Devices {
    ATMEGA2561_ atmega2561;
    ATMEGA1281_ atmega1281;
    ATMEGA2560_ atmega2560;
    ATMEGA1280_ atmega1280;
    ATMEGA640_ atmega640;
    AT89S8253_ at89s8253;
    AT89S8252_ at89s8252;
    AT89S51_ at89s51;
    AT89S52_ at89s52;
    AT89S53_ at89s53;
    AT90S8515_ at90s8515;
    AT90S2313_ at90s2313;
    AT90S2323_ at90s2323;
    AT90S4414_ at90s4414;
    AT90S4434_ at90s4434;
    AT90S8535_ at90s8535;
    AT90S1200_ at90s1200;
    ATMEGA8515_ atmega8515;
    ATMEGA8535_ atmega8535;
    AT128_ atmega128;
    AT103_ atmega103;
    AT603_ atmega603;
    AT161_ atmega161;
    AT8_ atmega8;
    AT16_ atmega16;
    AT32_ atmega32;
    AT64_ atmega64;
    AT323_ atmega323;
    AT162_ atmega162;
    AT163_ atmega163;
    AT169_ atmega169;
    TINY22_ atiny22;
    TINY12_ atiny12;
    TINY15_ atiny15;
    ATiny26_ atiny26;
    ATI2313_ atiny2313;
    AT48_ atmega48;
    AT88_ atmega88;
    AT168_ atmega168;
    AT90CAN128_ at90can128;
    AT165_ atmega165;
    AT329_ atmega329;
    AT649_ atmega649;
    AT3290_ atmega3290;
    AT6490_ atmega6490;
    AT325_ atmega325;
    AT645_ atmega645;
    AT3250_ atmega3250;
    AT6450_ atmega6450;
    AT90PW2_ at90pwm2;
    AT90PW3_ at90pwm3;
    ATI25_ atiny25;
    ATI45_ atiny45;
    ATI85_ atiny85;
    ATI13_ atiny13;
    AT89S2051_ at89s2051;
    AT89S4051_ at89s4051;
    // Added after the first 57: their indices follow index 56.
    AT328P_ atmega328p;
    AT328_ atmega328;
    AT168P_ atmega168p;
    AT88P_ atmega88p;
    AT48P_ atmega48p;
    AT164P_ atmega164p;
    AT324P_ atmega324p;
    AT644_ atmega644;
    AT644P_ atmega644p;
    AT1284_ atmega1284;
    AT1284P_ atmega1284p;
    AT32U4_ atmega32u4;
    AT16U2_ atmega16u2;
    AT8U2_ atmega8u2;
    ATI24_ atiny24;
    ATI44_ atiny44;
    ATI84_ atiny84;
    ATI261_ atiny261;
    ATI461_ atiny461;
    ATI861_ atiny861;
    ATI2313A_ atiny2313a;
    ATI4313_ atiny4313;
    ATI48_ atiny48;
    ATI88_ atiny88;

    // clang-format off
    SPI_CHIP* table[kDeviceCount + 1] = {
        &at89s8252,  &at89s53,    &at90s8515, &at90s8535,  &at90s2313,  &at90s2323,  &at90s4414,
        &at90s4434,  &at90s1200,  &atmega103, &atmega603,  &atmega161,  &atmega163,  &atiny12,
        &atiny15,    &atiny22,    &atmega128, &atmega8515, &atmega8535, &atmega162,  &atmega169,
        &atmega323,  &atmega32,   &atmega64,  &atmega16,   &atmega8,    &atiny26,    &at89s51,
        &at89s52,    &atiny2313,  &atmega48,  &atmega88,   &atmega168,  &at90can128, &atmega165,
        &atmega329,  &atmega3290, &atmega649, &atmega6490, &atmega325,  &atmega3250, &atmega645,
        &atmega6450, &at90pwm2,   &at90pwm3,  &atiny25,    &atiny45,    &atiny85,    &atiny13,
        &at89s2051,  &at89s4051,  &at89s8253, &atmega1281, &atmega2561, &atmega1280, &atmega2560,
        &atmega640,
        &atmega328p, &atmega328,  &atmega168p, &atmega88p,  &atmega48p,  &atmega164p, &atmega324p,
        &atmega644,  &atmega644p, &atmega1284, &atmega1284p, &atmega32u4, &atmega16u2, &atmega8u2,
        &atiny24,    &atiny44,    &atiny84,   &atiny261,   &atiny461,   &atiny861,   &atiny2313a,
        &atiny4313,  &atiny48,    &atiny88,
        nullptr,
    };
    // clang-format on
};

} // namespace

SPI_CHIP** deviceTable() {
    static Devices devices;
    return devices.table;
}

} // namespace kestro
