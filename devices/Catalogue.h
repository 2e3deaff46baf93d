// The catalogue: one object of each device class, built once before the
// command line is read, and the null-terminated device table that points at
// their SPI_CHIP parts in device-index order.
#pragma once

#include "engine/SpiChip.h"

namespace kestro {

// Builds the objects on first call (in the catalogue's construction order);
// they are destroyed in reverse order at exit. kDeviceCount entries and a null pointer.
SPI_CHIP** deviceTable();

}  // namespace kestro
