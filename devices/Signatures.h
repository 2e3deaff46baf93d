// The signature bytes each chip reports over its serial interface, from the
// datasheets, keyed by the device's name in the device table. The AT89S8252
// and AT89S53 report none; the AT89S8253 reads out a whole signature row.
#pragma once

#include <string>

namespace kestro {

struct DeviceSignature {
    const char* device; // as the device table names it: "ATMEGA8"
    const char* part;   // as the datasheet names it: "ATmega8"
    unsigned char bytes[3];
};

// The entry of a device, nullptr when its signature is not checked.
const DeviceSignature* signatureOf(const char* device);

// The datasheet names of the devices whose signature is these three bytes,
// joined with " or " (two parts can share one silicon: AT90PWM2 and
// AT90PWM3, ATtiny2313 and ATtiny2313A); empty when none is known.
std::string devicesWithSignature(const unsigned char* bytes);

} // namespace kestro
