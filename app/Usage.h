// The usage text: options, cable wiring, the sorted device list and every
// device's own help.
#pragma once

namespace kestro {

void printUsage(const char* programName);

}  // namespace kestro
