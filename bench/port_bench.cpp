// Port layer figures: the cost of one port operation and of one transferByte
// on each backend that opens here, and the number of port operations a byte
// costs with the default and the megaAVR bit-cell counts.
//
//   port_bench                 in-memory backends, the simulator, and the
//                              plugin backend with the simulator's library
//   port_bench --plugin PATH   also the plugin backend with another library
//   port_bench --real-ports    also ppdev and direct I/O on LPT1 (0x378),
//                              when they open: this toggles the real lines
//   port_bench --gpio MAP      also the gpio backend on a real GPIO chip
//                              (MAP as in KESTRO_PORT=gpio:MAP): this
//                              toggles the mapped lines
#if defined(__linux__)
#include <linux/gpio.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/SpiChip.h"
#include "port/DirectPort.h"
#include "port/GpioPort.h"
#include "port/PluginPort.h"
#include "port/PortIo.h"
#include "port/PpdevPort.h"
#include "sim/SimBackend.h"
#include "sim/SimLibraryPath.h"

using namespace kestro;

namespace {

// Does nothing: what is left is the cost of the call path itself.
class NullPort final : public PortIo {
public:
    bool open(const PortTarget&, std::string&) override { return true; }
    std::uint8_t read(std::uint16_t) override { return 0xFF; }
    void write(std::uint16_t, std::uint8_t) override {}
};

// Holds the data and control registers like a real port.
class LatchPort final : public PortIo {
public:
    bool open(const PortTarget& t, std::string&) override {
        base_ = t.base;
        return true;
    }
    std::uint8_t read(std::uint16_t port) override {
        const unsigned r = static_cast<unsigned>(port - base_);
        return r < 3 ? reg_[r] : 0xFF;
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        const unsigned r = static_cast<unsigned>(port - base_);
        if (r < 3) reg_[r] = value;
    }

private:
    std::uint16_t base_ = 0;
    std::uint8_t reg_[3] = {0xFF, 0x7F, 0x0B};
};

// Counts the operations.
class CountingPort final : public PortIo {
public:
    bool open(const PortTarget&, std::string&) override { return true; }
    std::uint8_t read(std::uint16_t) override {
        ++reads;
        return 0xFF;
    }
    void write(std::uint16_t, std::uint8_t) override { ++writes; }
    std::uint64_t reads = 0, writes = 0;
};

#if defined(__linux__)
// A GPIO chip that answers every request at once: what is left is the cost
// of the gpio backend's register translation.
class NullGpio final : public GpioCalls {
public:
    int open(const char*) override { return 3; }
    int ioctl(int, unsigned long request, void* arg) override {
        if (request == GPIO_GET_CHIPINFO_IOCTL) static_cast<gpiochip_info*>(arg)->lines = 64;
        if (request == GPIO_V2_GET_LINE_IOCTL) static_cast<gpio_v2_line_request*>(arg)->fd = 4;
        return 0;
    }
    void close(int) override {}
};
#endif

class BenchChip : public SPI_CHIP {
public:
    BenchChip() : SPI_CHIP("BENCH", 8192, 512, 1, 1, 1, 1) {}
    void setCounts(int lead, int bp, int sp, int pp) {
        lead_ = lead;
        bp_ = bp;
        sp_ = sp;
        pp_ = pp;
    }
};

struct Counts {
    const char* name;
    int lead, bp, sp, pp;
};
constexpr Counts kDefault{"default 5,5,5,5", 5, 5, 5, 5};
constexpr Counts kMegaAvr{"megaAVR 1,3,2,1", 1, 3, 2, 1};

using Clock = std::chrono::steady_clock;

// Best of three runs of n iterations, in nanoseconds per iteration.
template <class F>
double nsPer(std::uint64_t n, F&& body) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        for (std::uint64_t i = 0; i < n; ++i) body(i);
        const std::chrono::duration<double, std::nano> dt = Clock::now() - t0;
        best = std::min(best, dt.count() / static_cast<double>(n));
    }
    return best;
}

PortTarget lpt1() {
    PortTarget t;
    t.base = 0x378;
    t.lptNumber = 1;
    t.deviceName = "ATMEGA8";
    return t;
}

volatile std::uint8_t gSink;

void measure(const char* name, std::unique_ptr<PortIo> backend, std::uint64_t ops,
             std::uint64_t bytes) {
    setPortIo(std::move(backend));
    std::string error;
    if (!portIo().open(lpt1(), error)) {
        std::printf("| %-10s | not available: %s |\n", name, error.c_str());
        setPortIo(nullptr);
        return;
    }
    PortIo& io = portIo();
    const double read = nsPer(ops, [&](std::uint64_t) { gSink = io.read(0x379); });
    const double write =
        nsPer(ops, [&](std::uint64_t i) { io.write(0x378, static_cast<std::uint8_t>(i)); });
    BenchChip chip;
    const double bit = nsPer(ops / 2, [&](std::uint64_t i) {
        if (i & 1)
            chip.setData(1);
        else
            chip.clearData(1);
    });
    double perByte[2];
    const Counts counts[2] = {kDefault, kMegaAvr};
    for (int c = 0; c < 2; ++c) {
        chip.setCounts(counts[c].lead, counts[c].bp, counts[c].sp, counts[c].pp);
        perByte[c] = nsPer(bytes, [&](std::uint64_t i) {
            gSink = chip.transferByte(static_cast<unsigned char>(i));
        });
    }
    std::printf(
        "| %-10s | %8.1f | %8.1f | %8.1f | %10.0f (%6.0f kbit/s) | %10.0f (%6.0f kbit/s) |\n", name,
        read, write, bit, perByte[0], 8e6 / perByte[0], perByte[1], 8e6 / perByte[1]);
    portIo().close();
    setPortIo(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    bool realPorts = false;
    const char* plugin = nullptr;
    const char* gpioMap = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--real-ports") == 0) {
            realPorts = true;
        } else if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
            plugin = argv[++i];
        } else if (std::strcmp(argv[i], "--gpio") == 0 && i + 1 < argc) {
            gpioMap = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--real-ports] [--plugin PATH] [--gpio MAP]\n",
                         argv[0]);
            return 2;
        }
    }

    std::printf("Port operations per transferByte\n\n");
    std::printf("| bit-cell counts | writes | reads | total |\n|---|---|---|---|\n");
    for (const Counts& c : {kDefault, kMegaAvr}) {
        auto* counter = new CountingPort;
        setPortIo(std::unique_ptr<PortIo>(counter));
        BenchChip chip;
        chip.setCounts(c.lead, c.bp, c.sp, c.pp);
        chip.transferByte(0xA5);
        std::printf("| %s | %llu | %llu | %llu |\n", c.name,
                    static_cast<unsigned long long>(counter->writes),
                    static_cast<unsigned long long>(counter->reads),
                    static_cast<unsigned long long>(counter->writes + counter->reads));
        setPortIo(nullptr);
    }

    std::printf("\nCost per operation, ns (best of 3)\n\n");
    std::printf("| backend | read | write | bit op (read+write) | transferByte default | "
                "transferByte megaAVR |\n|---|---|---|---|---|---|\n");
    measure("null", std::make_unique<NullPort>(), 20'000'000, 200'000);
    measure("latch", std::make_unique<LatchPort>(), 20'000'000, 200'000);
    {
        std::string error;
        auto sim = makeSimulatorBackend("", error);
        if (sim)
            measure("sim", std::move(sim), 2'000'000, 20'000);
        else
            std::printf("| %-10s | not available: %s |\n", "sim", error.c_str());
    }
    // The simulator's DlPortIO library: the in-process simulator plus the
    // cost of a call through the loaded library.
    setenv("KESTRO_SIM", "chip=ATMEGA8", 0);
    measure("plugin:sim", std::make_unique<PluginPort>(KESTRO_SIM_LIBRARY), 2'000'000, 20'000);
    if (plugin != nullptr)
        measure("plugin", std::make_unique<PluginPort>(plugin), 2'000'000, 20'000);
#if defined(__linux__)
    {
        // The own SPI cable wired pin for pin.
        GpioMap map;
        std::string error;
        parseGpioMap("chip=gpiochip0,2=17,3=27,4=22,5=5,6=23,12=24", map, error);
        measure("gpio:null", std::make_unique<GpioPort>(map, std::make_unique<NullGpio>()),
                2'000'000, 20'000);
    }
    if (gpioMap != nullptr) {
        std::string error;
        auto gpio = makeGpioPort(gpioMap, error);
        if (gpio)
            measure("gpio", std::move(gpio), 200'000, 500);
        else
            std::printf("| %-10s | not available: %s |\n", "gpio", error.c_str());
    } else {
        bool chip = false;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end;
             it.increment(ec))
            chip = chip || it->path().filename().string().rfind("gpiochip", 0) == 0;
        std::printf("| gpio | skipped: %s |\n",
                    chip ? "pass --gpio chip=NAME,PIN=LINE,... to measure a GPIO chip (this "
                           "toggles the mapped lines)"
                         : "no GPIO chip here (/dev/gpiochip*)");
    }
#endif
    if (realPorts) {
#if defined(__linux__)
        measure("ppdev", std::make_unique<PpdevPort>(), 200'000, 500);
#endif
        std::string error;
        auto direct = makeDirectPort(error);
        if (direct)
            measure("direct", std::move(direct), 200'000, 500);
        else
            std::printf("| %-10s | not available: %s |\n", "direct", error.c_str());
    } else {
        std::printf("| ppdev, direct | skipped: pass --real-ports to measure a real port |\n");
    }
    return 0;
}
