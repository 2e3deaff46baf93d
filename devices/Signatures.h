// The signature bytes each chip reports over its serial interface, from the
// datasheets, keyed by the device's name in the device table. The AT89S8252
// and AT89S53 report none; the AT89S8253 reads out a whole signature row.
#pragma once

namespace kestro {

struct DeviceSignature {
    const char* device; // as the device table names it: "ATMEGA8"
    const char* part;   // as the datasheet names it: "ATmega8"
    unsigned char bytes[3];
};

// The entry of a device, nullptr when its signature is not checked.
const DeviceSignature* signatureOf(const char* device);

// The first device whose signature is these three bytes, nullptr if none.
const DeviceSignature* deviceWithSignature(const unsigned char* bytes);

} // namespace kestro
