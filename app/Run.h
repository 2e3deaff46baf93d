// The run of one operation on one device: banner, options, port, contact,
// extended options, the operation mode, finish. Returns the exit status.
#pragma once

#include "engine/SpiChip.h"

namespace kestro {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitStopped = 1; // port, file or allocation failure, Escape, a signal
constexpr int kExitErrors = 2;  // the run completed but saw errors

// The program: console and port backend installed, the catalogue's devices.
int runKestro(int argc, char** argv);

// The run itself on the devices of table (null terminated), with whatever
// console, clock and port backend are installed.
int runFlow(SPI_CHIP* const* table, int argc, char** argv);

} // namespace kestro
