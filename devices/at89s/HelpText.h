// Device help texts are kept as text with two fields filled in at print
// time: "$N" stands for the device name, "$P" for the user signature page
// size in bytes.
#pragma once

namespace kestro {

void printHelpText(const char* text, const char* deviceName, int pageSize = 0);

} // namespace kestro
