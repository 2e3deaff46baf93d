#include "app/PortSelect.h"

#include "sim/SimBackend.h"

namespace kestro {

std::unique_ptr<PortIo> selectPortBackend(const char* setting, std::string& error) {
    const std::string s = setting ? setting : "";
    if (s == "sim" || s.rfind("sim:", 0) == 0)
        return makeSimulatorBackend(s.size() > 4 ? s.substr(4) : std::string(), error);
    error = "unknown KESTRO_PORT value '" + s + "'";
    return nullptr;
}

}  // namespace kestro
