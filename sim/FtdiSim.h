// A stand-in for an FTDI adapter on the USB bus, wired to the simulated chip:
// it runs the MPSSE commands (pins, clock divisor, byte clocking, the answer
// buffer) or the synchronous bit-bang sampling, and moves the chip's pins one
// edge at a time in virtual time, so that the chip's clock limits see the
// SCK phases the adapter would make. Each USB round trip costs 1 ms.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "port/FtdiLink.h"
#include "sim/LinkBench.h"
#include "sim/SimSettings.h"

namespace kestro {

class FtdiSim final : public FtdiDevice {
public:
    static constexpr std::uint64_t kRoundTripNs = 1000000;

    // The bench as KESTRO_SIM describes it, wired to the adapter's pins as
    // `options` maps them.
    FtdiSim(sim::SimSettings settings, const FtdiOptions& options);
    ~FtdiSim() override;

    // The bench with the program's device (unless chip= names one), as the
    // port opens; the adapter is plugged in from then on.
    bool start(const PortTarget& target, std::string& error);
    // Unplugs the adapter and stops the bench (statistics, state file).
    void stop();

    bool open(const Select& select, std::string& error) override;
    void close() override;
    bool setBitmode(std::uint8_t outputs, Mode mode) override;
    bool setBaudrate(std::uint32_t baud) override;
    bool exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in, std::size_t m) override;
    std::string error() const override { return error_; }

    std::uint64_t roundTrips() const { return roundTrips_; }
    sim::Simulator& simulator() { return bench_.simulator(); }

private:
    void roundTrip();
    void wait(std::uint64_t ps);
    bool fail(const char* why);
    void drive(std::uint8_t value, std::uint8_t outputs);
    std::uint8_t pinLevels();
    void runMpsse(const std::uint8_t* cmd, std::size_t n);
    void clock(std::uint8_t op, const std::uint8_t* data, std::size_t bitCount);

    FtdiOptions options_;
    LinkBench bench_;
    bool open_ = false;
    Mode mode_ = Mode::Reset;
    std::uint8_t pins_ = 0;    // the adapter's output latch
    std::uint8_t outputs_ = 0; // the pins it drives
    std::uint32_t divisor_ = 0;
    bool divideBy5_ = true;           // H chips start at 12 MHz
    std::uint64_t statePs_ = 1000000; // one bit-bang pin state
    std::uint64_t psCarry_ = 0;
    std::deque<std::uint8_t> answers_;
    std::uint64_t roundTrips_ = 0;
    std::string error_;
};

// The fake adapter for KESTRO_PORT=ftdi:...,dev=sim: the bench from
// KESTRO_SIM. nullptr and one line in error when it is malformed.
std::unique_ptr<FtdiSim> makeFtdiSim(const FtdiOptions& options, std::string& error);

} // namespace kestro
