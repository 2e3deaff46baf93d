#include "port/PortIo.h"

namespace kestro {
namespace {

class NoBackend final : public PortIo {
public:
    bool open(const PortTarget&, std::string& error) override {
        error = "no port backend selected";
        return false;
    }
    std::uint8_t read(std::uint16_t) override { return 0xFF; }
    void write(std::uint16_t, std::uint8_t) override {}
};

std::unique_ptr<PortIo>& current() {
    static std::unique_ptr<PortIo> backend = std::make_unique<NoBackend>();
    return backend;
}

} // namespace

PortIo* detail::portIoInUse = nullptr;

PortIo& detail::firstPortIo() {
    portIoInUse = current().get();
    return *portIoInUse;
}

std::unique_ptr<PortIo> setPortIo(std::unique_ptr<PortIo> backend) {
    if (!backend) backend = std::make_unique<NoBackend>();
    std::unique_ptr<PortIo> previous = std::move(current());
    current() = std::move(backend);
    detail::portIoInUse = current().get();
    return previous;
}

} // namespace kestro
