// What a run does with its image file before the port is opened: the format
// reads are written in, and for writes the image loaded and checked against
// the memory, so that a bad file stops the run before anything reaches the chip.
#pragma once

#include "app/Options.h"
#include "engine/SpiChip.h"

namespace kestro {

// False after one stderr line when the run must stop (status 1). An image
// that carries its own addresses sets the start address (and the job).
bool prepareImage(SPI_CHIP& chip, RunSettings& settings);

} // namespace kestro
