// A simulated bench for tests: the simulator backend opened on a chip with a
// state file in a temporary directory, and a bit-banging wire on its port.
#pragma once

#include <memory>
#include <string>

#include "sim/SimBackend.h"
#include "tests/support/RunKestro.h"
#include "tests/support/SimWire.h"

namespace kestro::test {

class SimBench {
public:
    // settings: extra "key=value,..." after chip= and state=.
    explicit SimBench(const std::string& chip, const std::string& settings = {}, int cable = 0);
    ~SimBench();

    // Closes (saving the state) and opens again, as a second run would.
    void reopen(const std::string& settings = {});
    void close();
    void open(const std::string& settings = {});

    sim::Simulator& sim() { return backend_->simulator(); }
    SimBackend& backend() { return *backend_; }
    SimWire& wire() { return *wire_; }
    const std::string& statePath() const { return state_; }
    const std::string& error() const { return error_; }
    bool opened() const { return opened_; }
    // The wire holds each SCK phase this long (default 2 us, what a factory
    // AVR at 1 MHz takes); 0: as fast as the port goes.
    void holdSckPhases(std::uint64_t ns);
    // Lets `us` microseconds of virtual time pass without port traffic.
    void wait(unsigned us) { sim().addTime(static_cast<std::uint64_t>(us) * 1000u); }

    TempDir dir;

private:
    std::string chip_;
    std::string state_;
    int cable_;
    std::unique_ptr<SimBackend> backend_;
    std::unique_ptr<SimWire> wire_;
    std::string error_;
    bool opened_ = false;
    std::uint64_t phaseNs_ = 2000;
};

} // namespace kestro::test
