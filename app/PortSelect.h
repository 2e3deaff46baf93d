// Chooses the port backend from the environment variable KESTRO_PORT:
// "ppdev" (the Linux default), "direct", "gpio:chip=NAME,PIN=LINE,...",
// "spidev:dev=DEVICE,reset=CHIP:LINE", "ftdi:mode=mpsse|syncbb,..." (either
// with dev=sim: the simulated bench of KESTRO_SIM), "plugin:PATH",
// "sim[:settings]".
#pragma once

#include <memory>
#include <string>

#include "port/PortIo.h"

namespace kestro {

// nullptr and one line in error when the setting is malformed. Null or
// empty means the platform default (ppdev on Linux, DlPortIO.dll on
// Windows). Nothing is opened or loaded here: that waits for the port.
std::unique_ptr<PortIo> selectPortBackend(const char* setting, std::string& error);

// Never null: a malformed setting gives a backend whose open() fails with
// that one line, so the run takes the port-not-found path.
std::unique_ptr<PortIo> portBackendFor(const char* setting);

// Installs the backend that KESTRO_PORT names (unset: the platform default)
// and arranges for it to be closed on every way out. A malformed setting
// installs a backend whose open() fails with that one line, so the run takes
// the port-not-found path.
void installPortBackendFromEnvironment();

} // namespace kestro
