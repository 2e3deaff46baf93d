// The usage text: options, cable wiring, the sorted device list, every
// device's own help (with deviceHelps) and kestro's own options.
#pragma once

namespace kestro {

class SPI_CHIP;

void printUsage(const char* programName, bool deviceHelps = true);

// The pieces of the usage text that work on a device table (null-terminated):
// the family order (sorts each family by name in place in the table and sets
// listGroup/listPosition) and the list of names, four 16-character cells a
// row, one empty line after each family.
void orderDeviceList(SPI_CHIP** table);
void printDeviceList(SPI_CHIP** table);

} // namespace kestro
