// The simulated chip as a byte link's hardware reaches it (the spidev and
// FTDI benches): the link's pins drive the lines of the bench's SPI cable one
// edge at a time, and time passes only with the link's SCK phases and calls
// (a port operation here is a pin change, not an access).
#pragma once

#include <cstdint>
#include <string>

#include "port/PortIo.h"
#include "sim/SimBackend.h"
#include "sim/SimSettings.h"

namespace kestro {

class LinkBench {
public:
    explicit LinkBench(sim::SimSettings settings);

    // The SPI cable's data lines: D0 low enables the RESET gate, D3 low the
    // SCK and MOSI buffer; SCK D1, MOSI D2, RESET D4. MISO comes back on PE
    // (status bit 5).
    static constexpr std::uint8_t kGateOff = 0x01, kSck = 0x02, kMosi = 0x04, kBufferOff = 0x08,
                                  kReset = 0x10, kMisoStatus = 0x20;

    // Starts the bench with the program's device (unless chip= names one).
    bool start(const PortTarget& target, std::string& error);
    // Stops the bench (statistics, state file).
    void stop();
    bool running() const { return started_; }

    // The cable's data lines at these levels; nothing while stopped.
    void drive(std::uint8_t data) {
        if (started_) backend_.write(base_, data);
    }
    bool misoHigh() {
        return (backend_.read(static_cast<std::uint16_t>(base_ + 1)) & kMisoStatus) != 0;
    }
    void addTime(std::uint64_t ns) { backend_.simulator().addTime(ns); }
    // One call of the link: counted, and its fixed cost in virtual time.
    void transaction(std::uint64_t costNs);
    sim::Simulator& simulator() { return backend_.simulator(); }

private:
    SimBackend backend_;
    std::uint16_t base_ = 0x378;
    bool started_ = false;
};

} // namespace kestro
