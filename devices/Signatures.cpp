#include "devices/Signatures.h"

#include <cstring>

namespace kestro {
namespace {

constexpr DeviceSignature kSignatures[] = {
    {"AT90S8515", "AT90S8515", {0x1e, 0x93, 0x01}},
    {"AT90S8535", "AT90S8535", {0x1e, 0x93, 0x03}},
    {"AT90S2313", "AT90S2313", {0x1e, 0x91, 0x01}},
    {"AT90S2323", "AT90S2323", {0x1e, 0x91, 0x02}},
    {"AT90S4414", "AT90S4414", {0x1e, 0x92, 0x01}},
    {"AT90S4434", "AT90S4434", {0x1e, 0x92, 0x02}},
    {"AT90S1200", "AT90S1200", {0x1e, 0x90, 0x01}},
    {"ATMEGA103", "ATmega103", {0x1e, 0x97, 0x01}},
    {"ATMEGA603", "ATmega603", {0x1e, 0x96, 0x01}},
    {"ATMEGA161", "ATmega161", {0x1e, 0x94, 0x01}},
    {"ATMEGA163", "ATmega163", {0x1e, 0x94, 0x02}},
    {"ATINY12", "ATtiny12", {0x1e, 0x90, 0x05}},
    {"ATINY15", "ATtiny15", {0x1e, 0x90, 0x06}},
    {"ATINY22", "ATtiny22", {0x1e, 0x91, 0x06}},
    {"ATMEGA128", "ATmega128", {0x1e, 0x97, 0x02}},
    {"ATMEGA8515", "ATmega8515", {0x1e, 0x93, 0x06}},
    {"ATMEGA8535", "ATmega8535", {0x1e, 0x93, 0x08}},
    {"ATMEGA162", "ATmega162", {0x1e, 0x94, 0x04}},
    {"ATMEGA169", "ATmega169", {0x1e, 0x94, 0x05}},
    {"ATMEGA323", "ATmega323", {0x1e, 0x95, 0x01}},
    {"ATMEGA32", "ATmega32", {0x1e, 0x95, 0x02}},
    {"ATMEGA64", "ATmega64", {0x1e, 0x96, 0x02}},
    {"ATMEGA16", "ATmega16", {0x1e, 0x94, 0x03}},
    {"ATMEGA8", "ATmega8", {0x1e, 0x93, 0x07}},
    {"ATINY26", "ATtiny26", {0x1e, 0x91, 0x09}},
    {"AT89S51", "AT89S51", {0x1e, 0x51, 0x06}},
    {"AT89S52", "AT89S52", {0x1e, 0x52, 0x06}},
    {"ATINY2313", "ATtiny2313", {0x1e, 0x91, 0x0a}},
    {"ATMEGA48", "ATmega48", {0x1e, 0x92, 0x05}},
    {"ATMEGA88", "ATmega88", {0x1e, 0x93, 0x0a}},
    {"ATMEGA168", "ATmega168", {0x1e, 0x94, 0x06}},
    {"AT90CAN128", "AT90CAN128", {0x1e, 0x97, 0x81}},
    {"ATMEGA165", "ATmega165", {0x1e, 0x94, 0x10}},
    {"ATMEGA329", "ATmega329", {0x1e, 0x95, 0x03}},
    {"ATMEGA3290", "ATmega3290", {0x1e, 0x95, 0x04}},
    {"ATMEGA649", "ATmega649", {0x1e, 0x96, 0x03}},
    {"ATMEGA6490", "ATmega6490", {0x1e, 0x96, 0x04}},
    {"ATMEGA325", "ATmega325", {0x1e, 0x95, 0x05}},
    {"ATMEGA3250", "ATmega3250", {0x1e, 0x95, 0x06}},
    {"ATMEGA645", "ATmega645", {0x1e, 0x96, 0x05}},
    {"ATMEGA6450", "ATmega6450", {0x1e, 0x96, 0x06}},
    {"AT90PWM2", "AT90PWM2", {0x1e, 0x93, 0x81}},
    {"AT90PWM3", "AT90PWM3", {0x1e, 0x93, 0x81}},
    {"ATINY25", "ATtiny25", {0x1e, 0x91, 0x08}},
    {"ATINY45", "ATtiny45", {0x1e, 0x92, 0x06}},
    {"ATINY85", "ATtiny85", {0x1e, 0x93, 0x0b}},
    {"ATINY13", "ATtiny13", {0x1e, 0x90, 0x07}},
    {"AT89S2051", "AT89S2051", {0x1e, 0x23, 0xff}},
    {"AT89S4051", "AT89S4051", {0x1e, 0x43, 0xff}},
    {"ATMEGA1281", "ATmega1281", {0x1e, 0x97, 0x04}},
    {"ATMEGA2561", "ATmega2561", {0x1e, 0x98, 0x02}},
    {"ATMEGA1280", "ATmega1280", {0x1e, 0x97, 0x03}},
    {"ATMEGA2560", "ATmega2560", {0x1e, 0x98, 0x01}},
    {"ATMEGA640", "ATmega640", {0x1e, 0x96, 0x08}},
    // The later devices.
    {"ATMEGA328P", "ATmega328P", {0x1e, 0x95, 0x0f}},
    {"ATMEGA328", "ATmega328", {0x1e, 0x95, 0x14}},
    {"ATMEGA168P", "ATmega168P", {0x1e, 0x94, 0x0b}},
    {"ATMEGA88P", "ATmega88P", {0x1e, 0x93, 0x0f}},
    {"ATMEGA48P", "ATmega48P", {0x1e, 0x92, 0x0a}},
    {"ATMEGA164P", "ATmega164P", {0x1e, 0x94, 0x0a}},
    {"ATMEGA324P", "ATmega324P", {0x1e, 0x95, 0x08}},
    {"ATMEGA644", "ATmega644", {0x1e, 0x96, 0x09}},
    {"ATMEGA644P", "ATmega644P", {0x1e, 0x96, 0x0a}},
    {"ATMEGA1284", "ATmega1284", {0x1e, 0x97, 0x06}},
    {"ATMEGA1284P", "ATmega1284P", {0x1e, 0x97, 0x05}},
    {"ATMEGA32U4", "ATmega32U4", {0x1e, 0x95, 0x87}},
    {"ATMEGA16U2", "ATmega16U2", {0x1e, 0x94, 0x89}},
    {"ATMEGA8U2", "ATmega8U2", {0x1e, 0x93, 0x89}},
    {"ATINY24", "ATtiny24", {0x1e, 0x91, 0x0b}},
    {"ATINY44", "ATtiny44", {0x1e, 0x92, 0x07}},
    {"ATINY84", "ATtiny84", {0x1e, 0x93, 0x0c}},
    {"ATINY261", "ATtiny261", {0x1e, 0x91, 0x0c}},
    {"ATINY461", "ATtiny461", {0x1e, 0x92, 0x08}},
    {"ATINY861", "ATtiny861", {0x1e, 0x93, 0x0d}},
    {"ATINY2313A", "ATtiny2313A", {0x1e, 0x91, 0x0a}},
    {"ATINY4313", "ATtiny4313", {0x1e, 0x92, 0x0d}},
    {"ATINY48", "ATtiny48", {0x1e, 0x92, 0x09}},
    {"ATINY88", "ATtiny88", {0x1e, 0x93, 0x11}},
};

} // namespace

const DeviceSignature* signatureOf(const char* device) {
    for (const DeviceSignature& s : kSignatures)
        if (std::strcmp(s.device, device) == 0) return &s;
    return nullptr;
}

std::string devicesWithSignature(const unsigned char* bytes) {
    std::string names;
    for (const DeviceSignature& s : kSignatures) {
        if (std::memcmp(s.bytes, bytes, sizeof s.bytes) != 0) continue;
        if (!names.empty()) names += " or ";
        names += s.part;
    }
    return names;
}

} // namespace kestro
