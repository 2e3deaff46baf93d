// Raw port I/O (x86 Linux, root): ioperm for exactly base..base+2, then
// inb/outb. For cards the kernel's parport driver does not know.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "port/PortIo.h"

namespace kestro {

// False where raw port I/O cannot be built (no sys/io.h, not x86).
bool directPortAvailable();

// nullptr and one line in error where it is not available.
std::unique_ptr<PortIo> makeDirectPort(std::string& error);

// Whether base..base+2 is a parallel port: a standard base (378, 278, 3BC)
// or inside a region that ioports (the text of /proc/ioports) names
// parport*. The only ports raw I/O opens for a user kestro's installed
// rights serve: any other I/O window may reach power control, SMBus or disks.
bool parallelPortBase(std::uint16_t base, const std::string& ioports);

} // namespace kestro
