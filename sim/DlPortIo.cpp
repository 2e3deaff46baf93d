// The simulated target behind the DlPortIO interface: a shared library that
// any program speaking DlPortIO (kestro's plugin: backend included) loads to
// drive the same simulated chip and state file as the built-in simulator.
// Configured by KESTRO_SIM ("chip=ATMEGA8,cable=spi,base=0x378,..."); time is
// the host's own, since the library cannot see the program's clock.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/SimSettings.h"
#include "sim/Simulator.h"

#if defined(_WIN32)
#define KESTRO_EXPORT extern "C" __declspec(dllexport)
#else
#define KESTRO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using kestro::sim::Simulator;

// Set up on the first port access; the state file is written when the
// library is unloaded or the process ends.
class Library {
public:
    ~Library() { sim_.stop(); }

    Simulator* simulator() {
        if (!tried_) setUp();
        return sim_.running() ? &sim_ : nullptr;
    }

private:
    void setUp() {
        tried_ = true;
        const char* text = std::getenv("KESTRO_SIM");
        std::string error;
        kestro::sim::SimSettings settings;
        if (!text || !*text) {
            error = "KESTRO_SIM is not set; it names the chip, e.g. KESTRO_SIM=chip=ATMEGA8";
        } else if (kestro::sim::parseSimSettings(text, kestro::sim::SettingsFor::Library, settings,
                                                 error)) {
            Simulator::Setup setup;
            setup.base = static_cast<std::uint16_t>(settings.base > 0 ? settings.base : 0x378);
            setup.cable = 0;
            setup.hostTime = true;
            if (sim_.start(settings, setup, error)) return;
        }
        // The port then reads as absent (0xFF) and ignores writes.
        std::fprintf(stderr, "kestro simulator library: %s\n", error.c_str());
    }

    Simulator sim_;
    bool tried_ = false;
};

Library gLibrary;

} // namespace

KESTRO_EXPORT unsigned char DlPortReadPortUchar(unsigned short port) {
    Simulator* sim = gLibrary.simulator();
    return sim ? sim->read(port) : 0xFF;
}

KESTRO_EXPORT void DlPortWritePortUchar(unsigned short port, unsigned char value) {
    if (Simulator* sim = gLibrary.simulator()) sim->write(port, value);
}
