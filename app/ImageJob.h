// What a run does with its image file before any line is driven: the format
// reads are written in, the file checked as the run will open it, and for
// writes the image loaded and checked against the memory, so that a bad file
// or a job that cannot be what the user meant stops the run before anything
// reaches the chip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Options.h"
#include "engine/SpiChip.h"

namespace kestro {

// False after one stderr line when the run must stop (status 1); a file that
// cannot be opened also prints the program's "FILE OPEN ERR" on stdout. An
// image that carries its own addresses sets the start address (and the job).
// "/FORCE" lets a write go ahead that the image is too big for, cut to the
// memory. Checks only the memory of settings.mode, and only when the run's
// plan holds that mode. The loaded bytes are held for the write, or handed to
// kept when given (one image feeding both memories holds each in turn).
bool prepareImage(SPI_CHIP& chip, RunSettings& settings, std::vector<std::uint8_t>* kept = nullptr);

// With "-" as the image (standard input for writes, standard output for
// reads) the program's own texts go to standard error for the whole run, so
// that standard output carries nothing but image bytes. Called first.
void keepStandardOutputForImage(int argc, char** argv);

// Whether an image name stands for a file a read nobody asked for would
// overwrite: an existing file with something in it, any device or pipe, or
// "-" (standard output).
bool imageHoldsData(const std::string& name);

} // namespace kestro
