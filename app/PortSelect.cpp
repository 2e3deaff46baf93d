#include "app/PortSelect.h"

#include <cstdlib>

#include "port/Host.h"
#include "sim/SimBackend.h"

namespace kestro {

std::unique_ptr<PortIo> selectPortBackend(const char* setting, std::string& error) {
    const std::string s = setting ? setting : "";
    if (s == "sim" || s.rfind("sim:", 0) == 0)
        return makeSimulatorBackend(s.size() > 4 ? s.substr(4) : std::string(), error);
    error = "unknown KESTRO_PORT value '" + s + "'";
    return nullptr;
}

namespace {
class FailingBackend final : public PortIo {
public:
    explicit FailingBackend(std::string why) : why_(std::move(why)) {}
    bool open(const PortTarget&, std::string& error) override {
        error = why_;
        return false;
    }
    std::uint8_t read(std::uint16_t) override { return 0xFF; }
    void write(std::uint16_t, std::uint8_t) override {}

private:
    std::string why_;
};
}  // namespace

void installPortBackendFromEnvironment() {
    std::string error;
    auto backend = selectPortBackend(std::getenv("KESTRO_PORT"), error);
    if (!backend) backend = std::make_unique<FailingBackend>(error);
    setPortIo(std::move(backend));
    atProgramExit([] { portIo().close(); });
}

}  // namespace kestro
