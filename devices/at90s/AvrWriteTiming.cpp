#include "devices/at90s/AvrWriteTiming.h"

#include <cstring>

namespace kestro {
namespace {

// Datasheet write times and data-polling read-back values, every AVR (the
// megaAVR EEPROM byte writes come through the same driver code). Classic
// chips whose EEPROM reads 0x80 while erasing the location read 0x7F while
// writing it. The flash times of the paged chips are page times; their code
// writes do not come this way. -1: no value known.
// clang-format off
constexpr AvrWriteTiming kTimings[] = {
    // name          flash: us   busy         eeprom: us  busy
    {"AT90S8515",  { 4000, {0x7F,   -1}}, {4000, {0x80, 0x7F}}},
    {"AT90S8535",  { 9000, {0xFF,   -1}}, {9000, {0x00,   -1}}},
    {"AT90S2313",  { 4000, {0x7F,   -1}}, {4000, {0x80, 0x7F}}},
    {"AT90S2323",  { 9000, {0xFF,   -1}}, {9000, {0x00,   -1}}},
    {"AT90S4414",  { 9000, {0x7F,   -1}}, {9000, {0x80, 0x7F}}},
    {"AT90S4434",  { 9000, {0xFF,   -1}}, {9000, {0x00,   -1}}},
    {"AT90S1200",  { 4000, {0xFF,   -1}}, {4000, {0x00,   -1}}},
    {"ATMEGA103",  {22000, {0xFF,   -1}}, {4000, {0x80, 0x7F}}},
    {"ATMEGA603",  {22000, {0xFF,   -1}}, {4000, {0x80, 0x7F}}},
    {"ATMEGA161",  {14000, {0xFF,   -1}}, {3400, {0xFF,   -1}}},
    {"ATMEGA163",  {16000, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY12",    { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATINY15",    { 4100, {0xFF,   -1}}, {8200, {0xFF,   -1}}},
    {"ATINY22",    { 9000, {0xFF,   -1}}, {9000, {0x00,   -1}}},
    {"ATMEGA128",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA8515", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA8535", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA162",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA169",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA323",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA32",   { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA64",   { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA16",   { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA8",    { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATINY26",    { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATINY2313",  { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATMEGA48",   { 4500, {  -1,   -1}}, {3600, {0xFF,   -1}}},
    {"ATMEGA88",   { 4500, {0xFF,   -1}}, {3600, {0xFF,   -1}}},
    {"ATMEGA168",  { 4500, {0xFF,   -1}}, {3600, {0xFF,   -1}}},
    {"AT90CAN128", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA165",  { 4500, {  -1,   -1}}, {3600, {  -1,   -1}}},
    {"ATMEGA329",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA3290", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA649",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA6490", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA325",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA3250", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA645",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA6450", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"AT90PWM2",   { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"AT90PWM3",   { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY25",    { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY45",    { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY85",    { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY13",    { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATMEGA1281", { 4500, {  -1,   -1}}, {9000, {  -1,   -1}}},
    {"ATMEGA2561", { 4500, {  -1,   -1}}, {9000, {  -1,   -1}}},
    {"ATMEGA1280", { 4500, {  -1,   -1}}, {9000, {  -1,   -1}}},
    {"ATMEGA2560", { 4500, {  -1,   -1}}, {9000, {  -1,   -1}}},
    {"ATMEGA640",  { 4500, {  -1,   -1}}, {9000, {  -1,   -1}}},
    {"ATMEGA328P", { 4500, {0xFF,   -1}}, {3600, {0xFF,   -1}}},
    {"ATMEGA328",  { 4500, {0xFF,   -1}}, {3600, {0xFF,   -1}}},
    {"ATMEGA168P", { 4500, {0xFF,   -1}}, {3600, {0xFF,   -1}}},
    {"ATMEGA88P",  { 4500, {0xFF,   -1}}, {3600, {0xFF,   -1}}},
    {"ATMEGA48P",  { 4500, {  -1,   -1}}, {3600, {0xFF,   -1}}},
    {"ATMEGA164P", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA324P", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA644",  { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA644P", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA1284", { 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA1284P",{ 4500, {0xFF,   -1}}, {9000, {0xFF,   -1}}},
    {"ATMEGA32U4", { 4500, {  -1,   -1}}, {9000, {  -1,   -1}}},
    {"ATMEGA16U2", { 4500, {  -1,   -1}}, {9000, {  -1,   -1}}},
    {"ATMEGA8U2",  { 4500, {  -1,   -1}}, {9000, {  -1,   -1}}},
    {"ATINY24",    { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY44",    { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY84",    { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY261",   { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY461",   { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY861",   { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY2313A", { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY4313",  { 4500, {0xFF,   -1}}, {4000, {0xFF,   -1}}},
    {"ATINY48",    { 4500, {0xFF,   -1}}, {3600, {0xFF,   -1}}},
    {"ATINY88",    { 4500, {0xFF,   -1}}, {3600, {0xFF,   -1}}},
};
// clang-format on

constexpr AvrWriteTiming kUnknown{"", {0, {-1, -1}}, {0, {-1, -1}}};

} // namespace

const AvrWriteTiming& avrWriteTiming(const char* deviceName) {
    if (deviceName != nullptr) {
        for (const AvrWriteTiming& t : kTimings) {
            if (std::strcmp(t.name, deviceName) == 0) return t;
        }
    }
    return kUnknown;
}

} // namespace kestro
