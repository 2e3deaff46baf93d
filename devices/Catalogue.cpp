#include "devices/Catalogue.h"

#include <cstring>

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

// The variants' signatures and geometry are those of avr-libc's io headers and
// agree with the device they stand for; low-voltage grades (L, V) are the same
// die at a lower clock.
// clang-format off
constexpr DeviceAlias kAliases[] = {
    {"89S8252", "AT89S8252"},
    {"89S53", "AT89S53"},
    {"8515", "AT90S8515"},
    {"8535", "AT90S8535"},
    {"2313", "AT90S2313"},
    {"2323", "AT90S2323"},
    {"4414", "AT90S4414"},
    {"4434", "AT90S4434"},
    {"1200", "AT90S1200"},
    {"M103", "ATMEGA103"},
    {"M603", "ATMEGA603"},
    {"M161", "ATMEGA161"},
    {"M163", "ATMEGA163"},
    {"ATTINY12", "ATINY12"}, {"T12", "ATINY12"},
    {"ATTINY15", "ATINY15"}, {"T15", "ATINY15"},
    {"ATTINY22", "ATINY22"}, {"T22", "ATINY22"},
    {"ATMEGA128A", "ATMEGA128"}, {"ATMEGA128L", "ATMEGA128"}, {"M128", "ATMEGA128"}, {"M128A", "ATMEGA128"},
    {"ATMEGA8515L", "ATMEGA8515"}, {"M8515", "ATMEGA8515"},
    {"ATMEGA8535L", "ATMEGA8535"}, {"M8535", "ATMEGA8535"},
    {"M162", "ATMEGA162"},
    {"M169", "ATMEGA169"},
    {"M323", "ATMEGA323"},
    {"ATMEGA32A", "ATMEGA32"}, {"ATMEGA32L", "ATMEGA32"}, {"M32", "ATMEGA32"}, {"M32A", "ATMEGA32"},
    {"ATMEGA64A", "ATMEGA64"}, {"ATMEGA64L", "ATMEGA64"}, {"M64", "ATMEGA64"}, {"M64A", "ATMEGA64"},
    {"ATMEGA16A", "ATMEGA16"}, {"ATMEGA16L", "ATMEGA16"}, {"M16", "ATMEGA16"}, {"M16A", "ATMEGA16"},
    {"ATMEGA8A", "ATMEGA8"}, {"ATMEGA8L", "ATMEGA8"}, {"M8", "ATMEGA8"}, {"M8A", "ATMEGA8"},
    {"ATTINY26", "ATINY26"}, {"T26", "ATINY26"},
    {"89S51", "AT89S51"},
    {"89S52", "AT89S52"},
    {"ATTINY2313", "ATINY2313"}, {"ATTINY2313V", "ATINY2313"}, {"T2313", "ATINY2313"},
    {"ATMEGA48A", "ATMEGA48"}, {"ATMEGA48V", "ATMEGA48"}, {"M48", "ATMEGA48"}, {"M48A", "ATMEGA48"},
    {"ATMEGA88A", "ATMEGA88"}, {"ATMEGA88V", "ATMEGA88"}, {"M88", "ATMEGA88"}, {"M88A", "ATMEGA88"},
    {"ATMEGA168A", "ATMEGA168"}, {"ATMEGA168V", "ATMEGA168"}, {"M168", "ATMEGA168"}, {"M168A", "ATMEGA168"},
    {"C128", "AT90CAN128"},
    {"ATMEGA165A", "ATMEGA165"}, {"M165", "ATMEGA165"}, {"M165A", "ATMEGA165"},
    {"M329", "ATMEGA329"},
    {"M3290", "ATMEGA3290"},
    {"M649", "ATMEGA649"},
    {"M6490", "ATMEGA6490"},
    {"M325", "ATMEGA325"},
    {"M3250", "ATMEGA3250"},
    {"M645", "ATMEGA645"},
    {"M6450", "ATMEGA6450"},
    {"PWM2", "AT90PWM2"},
    {"PWM3", "AT90PWM3"},
    {"ATTINY25", "ATINY25"}, {"ATTINY25V", "ATINY25"}, {"T25", "ATINY25"},
    {"ATTINY45", "ATINY45"}, {"ATTINY45V", "ATINY45"}, {"T45", "ATINY45"},
    {"ATTINY85", "ATINY85"}, {"ATTINY85V", "ATINY85"}, {"T85", "ATINY85"},
    {"ATTINY13", "ATINY13"}, {"ATTINY13A", "ATINY13"}, {"ATTINY13V", "ATINY13"}, {"T13", "ATINY13"}, {"T13A", "ATINY13"},
    {"89S2051", "AT89S2051"},
    {"89S4051", "AT89S4051"},
    {"89S8253", "AT89S8253"},
    {"M1281", "ATMEGA1281"},
    {"M2561", "ATMEGA2561"},
    {"M1280", "ATMEGA1280"},
    {"M2560", "ATMEGA2560"},
    {"M640", "ATMEGA640"},
    {"M328P", "ATMEGA328P"},
    {"M328", "ATMEGA328"},
    {"ATMEGA168PA", "ATMEGA168P"}, {"M168P", "ATMEGA168P"}, {"M168PA", "ATMEGA168P"},
    {"ATMEGA88PA", "ATMEGA88P"}, {"M88P", "ATMEGA88P"}, {"M88PA", "ATMEGA88P"},
    {"ATMEGA48PA", "ATMEGA48P"}, {"M48P", "ATMEGA48P"}, {"M48PA", "ATMEGA48P"},
    {"ATMEGA164PA", "ATMEGA164P"}, {"M164P", "ATMEGA164P"}, {"M164PA", "ATMEGA164P"},
    {"M324P", "ATMEGA324P"},
    {"ATMEGA644A", "ATMEGA644"}, {"M644", "ATMEGA644"}, {"M644A", "ATMEGA644"},
    {"ATMEGA644PA", "ATMEGA644P"}, {"M644P", "ATMEGA644P"}, {"M644PA", "ATMEGA644P"},
    {"M1284", "ATMEGA1284"},
    {"M1284P", "ATMEGA1284P"},
    {"M32U4", "ATMEGA32U4"},
    {"M16U2", "ATMEGA16U2"},
    {"M8U2", "ATMEGA8U2"},
    {"ATTINY24", "ATINY24"}, {"ATTINY24A", "ATINY24"}, {"T24", "ATINY24"}, {"T24A", "ATINY24"},
    {"ATTINY44", "ATINY44"}, {"ATTINY44A", "ATINY44"}, {"T44", "ATINY44"}, {"T44A", "ATINY44"},
    {"ATTINY84", "ATINY84"}, {"ATTINY84A", "ATINY84"}, {"T84", "ATINY84"}, {"T84A", "ATINY84"},
    {"ATTINY261", "ATINY261"}, {"ATTINY261A", "ATINY261"}, {"T261", "ATINY261"}, {"T261A", "ATINY261"},
    {"ATTINY461", "ATINY461"}, {"ATTINY461A", "ATINY461"}, {"T461", "ATINY461"}, {"T461A", "ATINY461"},
    {"ATTINY861", "ATINY861"}, {"ATTINY861A", "ATINY861"}, {"T861", "ATINY861"}, {"T861A", "ATINY861"},
    {"ATTINY2313A", "ATINY2313A"}, {"T2313A", "ATINY2313A"},
    {"ATTINY4313", "ATINY4313"}, {"T4313", "ATINY4313"},
    {"ATTINY48", "ATINY48"}, {"T48", "ATINY48"},
    {"ATTINY88", "ATINY88"}, {"T88", "ATINY88"},
};
// clang-format on

} // namespace

std::span<const DeviceAlias> deviceAliases() {
    return kAliases;
}

const char* aliasedDevice(const char* name) {
    for (const DeviceAlias& a : kAliases) {
        if (std::strcmp(a.name, name) == 0) return a.device;
    }
    return nullptr;
}

SPI_CHIP** deviceTable() {
    static Devices devices;
    return devices.table;
}

bool lockCodeForByte(SPI_CHIP& chip, unsigned char stored, unsigned char& code) {
    if (dynamic_cast<AT128_*>(&chip) == nullptr && dynamic_cast<AT162_*>(&chip) == nullptr)
        return false;
    code = static_cast<unsigned char>(~stored);
    return true;
}

} // namespace kestro
