// Chooses the port backend from the environment variable KESTRO_PORT:
// "ppdev" (the Linux default), "direct", "plugin:PATH", "sim[:settings]".
#pragma once

#include <memory>
#include <string>

#include "port/PortIo.h"

namespace kestro {

// nullptr and one line in error when the setting is malformed.
std::unique_ptr<PortIo> selectPortBackend(const char* setting, std::string& error);

}  // namespace kestro
