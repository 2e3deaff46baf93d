// The simulated chip behind a hardware SPI link (KESTRO_PORT=spidev:dev=sim
// and the tests): fake spidev and GPIO kernels that drive the chip's pins
// through the SPI cable's lines bit by bit in virtual time, so the chip's
// clock limits see the SCK phases the link's rate makes. Each SPI call costs
// the time of a spidev ioctl; the program's clock follows virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "port/GpioPort.h"
#include "port/PortIo.h"
#include "port/SpidevBus.h"
#include "sim/LinkBench.h"
#include "sim/SimSettings.h"

namespace kestro {

// The pins of the chip as a byte link drives them.
class SimSpiPins {
public:
    explicit SimSpiPins(sim::SimSettings settings);
    // Starts the bench with the program's device (unless chip= names one).
    bool start(const PortTarget& target, std::string& error);
    // Releases the pins and stops the bench (statistics, state file).
    void stop();
    // RESET driven at a level; until the first call nothing is driven.
    void setReset(bool high);
    bool resetLevel() const { return (data_ & LinkBench::kReset) != 0; }
    // One byte in SPI mode 0, MSB first, each SCK phase phaseNs long; what
    // MISO gave at each rising edge.
    std::uint8_t shift(std::uint8_t out, std::uint64_t phaseNs);
    // One call of the link: counted, and its fixed cost in virtual time.
    void transaction(std::uint64_t costNs);
    bool running() const { return bench_.running(); }
    sim::Simulator& simulator() { return bench_.simulator(); }

private:
    void drive(std::uint8_t data);

    LinkBench bench_;
    std::uint8_t data_ = 0xFF;
};

// The spidev ioctls on the simulated pins: modes other than 0 and words
// other than 8 bits are refused as the kernel refuses what a controller
// cannot do; a message longer than the buffer is refused (EMSGSIZE).
class SimSpidevCalls final : public SpidevCalls {
public:
    static constexpr std::uint64_t kIoctlNs = 20000;
    explicit SimSpidevCalls(std::shared_ptr<SimSpiPins> pins, std::size_t bufferSize = 4096)
        : pins_(std::move(pins)), bufferSize_(bufferSize) {}
    int open(const char* path) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void close(int fd) override;
    std::size_t bufferSize() override { return bufferSize_; }

    int openError = 0;          // nonzero: open() fails with this errno
    std::uint64_t messages = 0; // SPI_IOC_MESSAGE calls

private:
    std::shared_ptr<SimSpiPins> pins_;
    std::size_t bufferSize_;
    std::uint32_t maxHz_ = 500000;
    bool open_ = false;
};

// The GPIO chip whose line 0 is the simulated chip's RESET.
class SimResetGpioCalls final : public GpioCalls {
public:
    explicit SimResetGpioCalls(std::shared_ptr<SimSpiPins> pins) : pins_(std::move(pins)) {}
    int open(const char* path) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void close(int fd) override;

    int openError = 0; // nonzero: open() fails with this errno

private:
    std::shared_ptr<SimSpiPins> pins_;
};

// The settings of a simulated spidev link: RESET on line 0 of the fake chip.
SpidevSettings simSpidevSettings();

// KESTRO_PORT=spidev:dev=sim with the bench settings of KESTRO_SIM
// (simSettings); nullptr and one line in error when they are malformed.
std::unique_ptr<PortIo> makeSimSpidevPort(const std::string& simSettings, std::string& error);

} // namespace kestro
