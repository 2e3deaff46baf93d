// The simulated target as a port backend: a virtual PC parallel port, the
// cable seen from the target, and a chip modelled from its datasheet. While
// it is open the program's clock follows virtual time, and scripted keys
// (key=...) are served ahead of the console's.
#pragma once

#include <memory>
#include <string>

#include "port/Host.h"
#include "port/PortIo.h"
#include "sim/SimSettings.h"
#include "sim/Simulator.h"

namespace kestro {

// settings: "key=value,..." (may be empty). nullptr and one line in error
// when a setting is malformed.
std::unique_ptr<PortIo> makeSimulatorBackend(const std::string& settings, std::string& error);

class SimBackend final : public PortIo {
public:
    explicit SimBackend(sim::SimSettings settings);
    ~SimBackend() override;

    // The chip defaults to target.deviceName and the cable to target.cable.
    bool open(const PortTarget& target, std::string& error) override;
    std::uint8_t read(std::uint16_t port) override { return sim_.read(port); }
    void write(std::uint16_t port, std::uint8_t value) override { sim_.write(port, value); }
    void close() override;

    sim::Simulator& simulator() { return sim_; }

    // Virtual time that each read of the program's clock lets pass, so that
    // waits without port traffic (the seconds waits) end.
    static constexpr std::uint64_t kClockReadNs = 10000;
    // Reads in a row with no port operation between them are the program
    // idling in such a wait, polling the keyboard in between: after the
    // first few (a deadline started and checked at once is not idling), each
    // lets 1 ms pass, so that a two-second wait is 2000 reads, not 200000.
    static constexpr unsigned kIdleAfterReads = 16;
    static constexpr std::uint64_t kIdleClockReadNs = 1000000;
    // The same for the monotonic clock that write waits read between port
    // operations: small, so that a wait lasts what its port operations make
    // it, yet not zero, so that time moves on with every reading.
    static constexpr std::uint64_t kMonotonicReadNs = 50;

private:
    class VirtualClock final : public Clock {
    public:
        explicit VirtualClock(SimBackend& owner) : owner_(owner) {}
        std::uint64_t nowMicros() override;
        std::uint64_t monotonicMicros() override;
        std::uint64_t monotonicNanos() override;
        void waitUntilNanos(std::uint64_t t) override;

    private:
        SimBackend& owner_;
    };

    class ScriptedKeys final : public KeySource {
    public:
        explicit ScriptedKeys(SimBackend& owner) : owner_(owner) {}
        bool keyWaiting() override;
        int readKey() override;
        bool canEverHaveKey() override;

    private:
        bool due() const;
        SimBackend& owner_;
    };

    sim::SimSettings settings_;
    sim::Simulator sim_;
    VirtualClock clock_{*this};
    ScriptedKeys keys_{*this};
    Clock* previousClock_ = nullptr;
    KeySource* previousKeys_ = nullptr;
    std::uint64_t epochMicros_ = 0;
    std::uint64_t opsAtClockRead_ = ~std::uint64_t{0};
    unsigned idleClockReads_ = 0;
    std::size_t nextKey_ = 0;
    bool open_ = false;
};

} // namespace kestro
