#include "app/PortSelect.h"

#include <cstdlib>

#include "port/DirectPort.h"
#include "port/FtdiLink.h"
#include "port/GpioPort.h"
#include "port/Host.h"
#include "port/PluginPort.h"
#include "port/PpdevPort.h"
#include "port/SpidevBus.h"
#include "sim/FtdiSim.h"
#include "sim/SimBackend.h"
#include "sim/SimSpidev.h"

namespace kestro {

namespace {

std::unique_ptr<PortIo> ppdevBackend(std::string& error) {
#if defined(__linux__)
    (void)error;
    return std::make_unique<PpdevPort>();
#else
    error = "KESTRO_PORT=ppdev is not available on this platform (Linux only)";
    return nullptr;
#endif
}

std::unique_ptr<PortIo> defaultBackend(std::string& error) {
#if defined(_WIN32)
    (void)error;
    return std::make_unique<PluginPort>("DlPortIO.dll");
#elif defined(__linux__)
    return ppdevBackend(error);
#else
    error = "no default port backend on this platform: set KESTRO_PORT (plugin:PATH or sim)";
    return nullptr;
#endif
}

// Links that clock whole bytes; dev=sim puts the simulated bench of
// KESTRO_SIM behind the link's fake kernel.
std::unique_ptr<PortIo> spidevBackend(const std::string& settings, std::string& error) {
    SpidevSettings parsed;
    if (!parseSpidevSettings(settings, parsed, error)) return nullptr;
    if (!parsed.simulated()) return makeSpidevPort(settings, error);
    const char* bench = std::getenv("KESTRO_SIM");
    return makeSimSpidevPort(bench ? bench : "", error);
}

std::unique_ptr<PortIo> ftdiBackend(const std::string& settings, std::string& error) {
    FtdiOptions parsed;
    if (!parseFtdiOptions(settings, parsed, error)) return nullptr;
    if (!parsed.sim) {
        auto usb = makeFtdiUsbDevice(error);
        if (!usb) return nullptr;
        return std::make_unique<SpiBusPort>(makeFtdiBus(parsed, std::move(usb)));
    }
    auto fake = makeFtdiSim(parsed, error);
    if (!fake) return nullptr;
    FtdiSim* bench = fake.get(); // owned by the bus, which the port owns
    return std::make_unique<SpiBusPort>(
        makeFtdiBus(parsed, std::move(fake)),
        [bench](const PortTarget& target, std::string& why) { return bench->start(target, why); },
        [bench] { bench->stop(); });
}

} // namespace

std::unique_ptr<PortIo> selectPortBackend(const char* setting, std::string& error) {
    const std::string s = setting ? setting : "";
    if (s.empty()) return defaultBackend(error);
    if (s == "ppdev") return ppdevBackend(error);
    if (s == "direct") return makeDirectPort(error);
    if (s == "sim" || s.rfind("sim:", 0) == 0)
        return makeSimulatorBackend(s.size() > 4 ? s.substr(4) : std::string(), error);
    if (s == "plugin") {
#if defined(_WIN32)
        return std::make_unique<PluginPort>("DlPortIO.dll");
#else
        error = "KESTRO_PORT=plugin needs the library: plugin:PATH";
        return nullptr;
#endif
    }
    if (s == "gpio" || s.rfind("gpio:", 0) == 0)
        return makeGpioPort(s.size() > 5 ? s.substr(5) : std::string(), error);
    if (s == "spidev" || s.rfind("spidev:", 0) == 0)
        return spidevBackend(s.size() > 7 ? s.substr(7) : std::string(), error);
    if (s == "ftdi" || s.rfind("ftdi:", 0) == 0)
        return ftdiBackend(s.size() > 5 ? s.substr(5) : std::string(), error);
    if (s.rfind("plugin:", 0) == 0) {
        if (s.size() == 7) {
            error = "KESTRO_PORT=plugin: needs the library path after the colon";
            return nullptr;
        }
        return std::make_unique<PluginPort>(s.substr(7));
    }
    error = "unknown KESTRO_PORT value '" + s +
            "' (use ppdev, direct, gpio:MAP, spidev:dev=DEVICE,reset=CHIP:LINE, "
            "ftdi:mode=mpsse|syncbb, plugin:PATH or sim)";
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
} // namespace

std::unique_ptr<PortIo> portBackendFor(const char* setting) {
    std::string error;
    auto backend = selectPortBackend(setting, error);
    if (!backend) backend = std::make_unique<FailingBackend>(error);
    return backend;
}

void installPortBackendFromEnvironment() {
    setPortIo(portBackendFor(std::getenv("KESTRO_PORT")));
    atProgramExit([] { portIo().close(); });
}

} // namespace kestro
