// The catalogue: one object of each device class, built once before the
// command line is read, and the null-terminated device table that points at
// their SPI_CHIP parts in device-index order.
#pragma once

#include <span>

#include "engine/SpiChip.h"

namespace kestro {

// Builds the objects on first call (in the catalogue's construction order);
// they are destroyed in reverse order at exit. kDeviceCount entries and a null pointer.
SPI_CHIP** deviceTable();

// Other names of a device: the compilers' -mmcu spelling (ATTINY85 for
// ATINY85), variants that are the same silicon to a programmer (same
// signature, memory sizes and page sizes: ATMEGA8A, ATMEGA8L) and avrdude's
// part ids (M8, T85, 89S52). Upper case, as the command line is matched.
struct DeviceAlias {
    const char* name;
    const char* device; // the device table's name
};
std::span<const DeviceAlias> deviceAliases();

// The device table's name for an alias, nullptr when name is none.
const char* aliasedDevice(const char* name);

// The /LOCKCODE= value that writes a lock byte as the chip stores it (as
// avr-libc's LOCKBITS give it): the megaAVR and paged ATtiny drivers take the
// byte inverted. False for drivers whose code is laid out otherwise.
bool lockCodeForByte(SPI_CHIP& chip, unsigned char stored, unsigned char& code);

} // namespace kestro
