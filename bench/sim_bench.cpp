// Simulator figures: port operations per second through the simulated bench
// (a chip in programming mode answering real instruction frames), and the
// wall time of whole kestro runs on it, up to the 256-KB ATmega2560 /cwe.
//
//   sim_bench            all figures
//   sim_bench --quick    the port figures and the ATmega8 run only
//   sim_bench --clock    virtual seconds of /cwe and /cr per family, counted
//                        cells and clock-timed (/clock=), next to the ideal
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/Run.h"
#include "devices/Catalogue.h"
#include "engine/SckTiming.h"
#include "port/PortIo.h"
#include "sim/SimBackend.h"
#include "sim/SimSettings.h"
#include "sim/Simulator.h"

using namespace kestro;

namespace {

using WallClock = std::chrono::steady_clock;

double secondsSince(WallClock::time_point t0) {
    return std::chrono::duration<double>(WallClock::now() - t0).count();
}

// The engine's bit cell with the megaAVR counts (lead 1, bp 3, sp 2, pp 1):
// every line write a read-modify-write of the data register, three MISO
// samples at the end of the SCK-high phase. SPI cable, LPT1.
template <class Port>
class Cells {
public:
    explicit Cells(Port& port) : port_(port) {}
    void line(int bit, bool level, int times) {
        for (int i = 0; i < times; ++i) {
            std::uint8_t d = port_.read(0x378);
            d = static_cast<std::uint8_t>(level ? d | (1u << bit) : d & ~(1u << bit));
            port_.write(0x378, d);
        }
    }
    std::uint8_t transfer(std::uint8_t out) {
        std::uint8_t in = 0;
        for (int i = 7; i >= 0; --i) {
            line(1, false, 1);
            line(2, (out >> i) & 1, 3);
            line(1, true, 2);
            int votes = 0;
            for (int k = 0; k < 3; ++k) votes += (port_.read(0x379) & 0x20) ? 1 : 0;
            if (votes >= 2) in = static_cast<std::uint8_t>(in | (1u << i));
            line(1, false, 1);
        }
        return in;
    }
    // Select the target (D3 low, RESET driver on with D0 low), RESET low: an
    // AVR in programming reset, then Programming Enable.
    bool connect() {
        line(1, false, 1);
        line(3, false, 1);
        line(0, false, 1);
        line(4, false, 1);
        transfer(0xAC);
        transfer(0x53);
        const bool echoed = transfer(0x00) == 0x53;
        transfer(0x00);
        return echoed;
    }

private:
    Port& port_;
};

// Reads the signature over and over; returns port operations per second.
template <class Port>
double opsPerSecond(Port& port, sim::Simulator& sim, unsigned frames) {
    Cells<Port> cells(port);
    if (!cells.connect()) {
        std::printf("  (the simulated chip did not answer)\n");
        return 0;
    }
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const std::uint64_t ops0 = sim.portOperations();
        const auto t0 = WallClock::now();
        unsigned bad = 0;
        for (unsigned f = 0; f < frames; ++f) {
            cells.transfer(0x30);
            cells.transfer(0x00);
            cells.transfer(static_cast<std::uint8_t>(f % 3));
            bad += cells.transfer(0x00) == 0xFF;
        }
        const double s = secondsSince(t0);
        if (bad) std::printf("  (%u wrong answers)\n", bad);
        best = std::max(best, static_cast<double>(sim.portOperations() - ops0) / s);
    }
    return best;
}

PortTarget lpt1(const char* chip) {
    PortTarget t;
    t.base = 0x378;
    t.lptNumber = 1;
    t.deviceName = chip;
    return t;
}

// One kestro run in this process on the simulated bench, its console output
// thrown away. Returns the exit status; the figures come from the backend.
struct RunFigures {
    int status = -1;
    double wall = 0;
    std::uint64_t ops = 0;
    std::uint64_t virtualNs = 0;
};

RunFigures runOnSim(const std::string& settings, std::vector<std::string> args) {
    RunFigures r;
    std::string error;
    auto backend = makeSimulatorBackend(settings, error);
    if (!backend) {
        std::printf("  %s\n", error.c_str());
        return r;
    }
    auto* sim = static_cast<SimBackend*>(backend.get());
    setPortIo(std::move(backend));

    args.insert(args.begin(), "kestro");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    const auto t0 = WallClock::now();
    r.status = runFlow(deviceTable(), static_cast<int>(args.size()), argv.data());
    r.ops = sim->simulator().portOperations();
    r.virtualNs = sim->simulator().nowNs();
    portIo().close(); // saves the chip's state
    r.wall = secondsSince(t0);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    setPortIo(nullptr);
    return r;
}

void writeImage(const std::string& path, std::size_t n) {
    std::vector<char> bytes(n);
    std::mt19937 gen(2560);
    for (char& b : bytes) b = static_cast<char>(gen());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(n));
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

void wholeRun(const char* chip, std::size_t size, const std::string& dir) {
    const std::string image = dir + "/" + chip + ".bin", back = dir + "/" + chip + ".back.bin";
    const std::string settings = "state=" + dir + "/" + chip + ".state";
    writeImage(image, size);
    const RunFigures w = runOnSim(settings, {image, chip, "/cwe"});
    const RunFigures r = runOnSim(settings, {back, chip, "/cr"});
    for (const auto& [what, f] : {std::pair{"/cwe", w}, std::pair{"/cr", r}})
        std::printf("| %s %s | %zu | %.3f | %.1f | %.1f | %.0f | %d |\n", chip, what, size, f.wall,
                    static_cast<double>(f.ops) / 1e6, static_cast<double>(f.virtualNs) / 1e9,
                    static_cast<double>(f.ops) / f.wall / 1e6, f.status);
    if (!sameFiles(image, back)) std::printf("  (%s: the image read back differs)\n", chip);
}

// ---- clock-timed figures ---------------------------------------------------

// Datasheet facts of one chip for the ideal time: frames of 32 bits (an
// AT89S8253 page frame is 3 + 64 bytes), the write of a page or a byte, the
// erase.
struct Part {
    const char* name;
    std::size_t bytes; // image: the whole flash (32 KB on the ATmega328P)
    unsigned page;     // bytes a write commits; 1: byte writes
    double writeUs;    // per page or byte
    double eraseUs;
    bool at89;
    bool pageFrames;     // AT89S8253: a page goes in one frame of 3 + page bytes
    unsigned crystalMhz; // the AT89S's crystal in place of 16 MHz
};

const Part kParts[] = {
    {"ATMEGA8", 8192, 64, 4500, 10000, false, false, 16},
    {"ATMEGA328P", 32768, 128, 4500, 9000, false, false, 16},
    {"ATMEGA2560", 262144, 256, 4500, 9000, false, false, 16},
    {"ATINY85", 8192, 64, 4500, 4500, false, false, 16},
    {"AT90S8515", 8192, 1, 4000, 20000, false, false, 8},
    {"AT89S52", 8192, 1, 400, 500000, true, false, 12},
    {"AT89S8253", 12288, 64, 4000, 16000, true, true, 12},
};

// Seconds an ideal programmer needs: every bit at the datasheet's fastest
// SCK, every write and the erase waited for exactly their time.
double idealSeconds(const Part& p, double mhz, bool write) {
    const SckFamily family = p.at89 ? SckFamily::kAt89 : SckFamily::kAvr;
    const double bitNs = 2.0 * minSckPhaseNs(family, static_cast<std::uint64_t>(mhz * 1e6));
    const double n = static_cast<double>(p.bytes);
    double bits = 0, waitUs = 0;
    if (p.pageFrames) {
        const double frames = n / p.page;
        bits = frames * (3 + p.page) * 8 * (write ? 2 : 1);
        if (write) waitUs = frames * p.writeUs + p.eraseUs;
    } else if (write) {
        const double pages = n / p.page;
        // Loads (or byte writes), page writes, and the verify reads.
        bits = (n + (p.page > 1 ? pages : 0) + n) * 32;
        // AT89S51/52: 64 oscillator periods on top of each byte write.
        const double extra = p.at89 ? 64.0 / mhz : 0;
        waitUs = pages * (p.writeUs + extra) + p.eraseUs;
    } else {
        bits = n * 32;
    }
    return bits * bitNs / 1e9 + waitUs / 1e6;
}

void clockTable(const std::string& dir) {
    std::printf("Virtual seconds on the simulated bench (random image of the whole flash, 32 KB "
                "on the ATmega328P). default: counted cells at 1 us a port access; fast: 0.1 us "
                "a port access; 1 us: the same run at 1 us an access, the hardware time to "
                "expect on a parallel port; ideal: the datasheet's SCK and write times. The "
                "chip's clock is enforced (fck=); AT89S: the 12 MHz crystal (AT90S8515: 8 MHz) "
                "in place of 16 MHz.\n\n"
                "| chip | run | default | /clock=1m fast | 1 us | ideal | /clock=16m fast | 1 us "
                "| ideal |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const Part& p : kParts) {
        const std::string image = dir + "/" + p.name + ".bin",
                          back = dir + "/" + p.name + "-back.bin";
        writeImage(image, p.bytes);
        const std::string fast = std::to_string(p.crystalMhz);
        struct Setting {
            std::string option, sim;
        };
        const Setting settings[] = {
            {"", ""},
            {"/clock=1m", "tick=0.1us,fck=1MHz"},
            {"/clock=1m", "tick=1us,fck=1MHz"},
            {"/clock=" + fast + "m", "tick=0.1us,fck=" + fast + "MHz"},
            {"/clock=" + fast + "m", "tick=1us,fck=" + fast + "MHz"},
        };
        for (const bool write : {true, false}) {
            std::string row = std::string("| ") + p.name + " | " + (write ? "/cwe" : "/cr") + " |";
            for (std::size_t i = 0; i < std::size(settings); ++i) {
                const Setting& st = settings[i];
                std::string sim = "state=" + dir + "/" + p.name + ".state";
                if (!st.sim.empty()) sim += "," + st.sim;
                std::vector<std::string> args{write ? image : back, p.name, write ? "/cwe" : "/cr"};
                if (!st.option.empty()) args.push_back(st.option);
                const RunFigures f = runOnSim(sim, args);
                char cell[64];
                std::snprintf(cell, sizeof cell, " %.2f%s |",
                              static_cast<double>(f.virtualNs) / 1e9,
                              f.status == 0 ? "" : " (failed)");
                row += cell;
                if (!write && !sameFiles(image, back)) row += " (differs)";
                if (i == 2 || i == 4) {
                    std::snprintf(cell, sizeof cell, " %.2f |",
                                  idealSeconds(p, i == 2 ? 1.0 : p.crystalMhz, write));
                    row += cell;
                }
            }
            std::printf("%s\n", row.c_str());
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool clocked = argc > 1 && std::strcmp(argv[1], "--clock") == 0;
    if (argc > 1 && !quick && !clocked) {
        std::fprintf(stderr, "usage: %s [--quick | --clock]\n", argv[0]);
        return 2;
    }
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("kestro-sim-bench-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    if (clocked) {
        clockTable(dir);
        std::filesystem::remove_all(dir);
        return 0;
    }

    std::printf("Simulated port operations per second (ATmega8 answering signature reads, "
                "megaAVR bit cells; best of 3)\n\n| path | Mops/s |\n|---|---|\n");
    {
        sim::SimSettings s;
        std::string error;
        sim::parseSimSettings("state=" + dir + "/direct.state", sim::SettingsFor::Backend, s,
                              error);
        sim::Simulator sim;
        sim::Simulator::Setup setup;
        setup.chip = "ATMEGA8";
        if (!sim.start(s, setup, error)) {
            std::printf("  %s\n", error.c_str());
            return 1;
        }
        std::printf("| Simulator, direct calls | %.0f |\n", opsPerSecond(sim, sim, 200000) / 1e6);
        sim.stop();
    }
    {
        std::string error;
        auto backend = makeSimulatorBackend("state=" + dir + "/backend.state", error);
        auto* sim = static_cast<SimBackend*>(backend.get());
        if (!backend || !backend->open(lpt1("ATMEGA8"), error)) {
            std::printf("  %s\n", error.c_str());
            return 1;
        }
        PortIo& port = *backend;
        std::printf("| sim backend through PortIo | %.0f |\n",
                    opsPerSecond(port, sim->simulator(), 200000) / 1e6);
        backend->close();
    }

    std::printf("\nWhole runs on the simulated bench (in process, console output discarded)\n\n"
                "| run | bytes | wall s | port Mops | virtual s | Mops/s | status |\n"
                "|---|---|---|---|---|---|---|\n");
    wholeRun("ATMEGA8", 8192, dir);
    if (!quick) wholeRun("ATMEGA2560", 262144, dir);

    std::filesystem::remove_all(dir);
    return 0;
}
