#include "sim/SimBackend.h"

namespace kestro {

std::unique_ptr<PortIo> makeSimulatorBackend(const std::string&, std::string& error) {
    error = "the simulator is not built yet";
    return nullptr;
}

}  // namespace kestro
