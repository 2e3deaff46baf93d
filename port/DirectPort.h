// Raw port I/O (x86 Linux, root): ioperm for exactly base..base+2, then
// inb/outb. For cards the kernel's parport driver does not know.
#pragma once

#include <memory>
#include <string>

#include "port/PortIo.h"

namespace kestro {

// False where raw port I/O cannot be built (no sys/io.h, not x86).
bool directPortAvailable();

// nullptr and one line in error where it is not available.
std::unique_ptr<PortIo> makeDirectPort(std::string& error);

} // namespace kestro
