// Wires the lines of a fake GPIO chip to the simulated target's port pins:
// the levels the gpio backend drives become the data and control registers
// of the simulator's port, and its status register becomes the levels the
// backend's input lines read. Pins the map leaves out are tied low at the
// cable (its buffer and RESET gate enabled, as on a board wired without
// them). Each SET and GET is one register access of the simulator's port,
// so its virtual time runs at the speed of the GPIO accesses.
#pragma once

#include <cstdint>

#include "port/GpioPort.h"
#include "port/PortIo.h"
#include "tests/support/FakeGpio.h"

namespace kestro::test {

class GpioSimWire {
public:
    GpioSimWire(FakeGpioChip& chip, const GpioMap& map, PortIo& simPort,
                std::uint16_t base = 0x378);
    ~GpioSimWire();
    GpioSimWire(const GpioSimWire&) = delete;
    GpioSimWire& operator=(const GpioSimWire&) = delete;

    // The level of a connector pin as the cable sees it.
    bool pin(int lptPin) const;

private:
    void driveOutputs(std::uint64_t lines);
    void sampleInputs(std::uint64_t lines);
    std::uint64_t linesOf(const int* pins, int count) const;

    FakeGpioChip& chip_;
    GpioMap map_;
    PortIo& port_;
    std::uint16_t base_;
    std::uint64_t dataLines_ = 0, statusLines_ = 0;
    int data_ = -1, control_ = -1; // last values written to the simulator
};

} // namespace kestro::test
