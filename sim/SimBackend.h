// The simulated target as a port backend: a virtual PC parallel port, the
// cable seen from the target, and a chip modelled from its datasheet.
#pragma once

#include <memory>
#include <string>

#include "port/PortIo.h"

namespace kestro {

// settings: "key=value,..." (may be empty). nullptr and one line in error
// when a setting is malformed.
std::unique_ptr<PortIo> makeSimulatorBackend(const std::string& settings, std::string& error);

}  // namespace kestro
