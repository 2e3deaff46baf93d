// The SPI controller of a Linux board (a Raspberry Pi's SPI0) through its
// spidev device: SCK, MOSI and MISO clocked by the hardware, a page of
// instructions in one SPI_IOC_MESSAGE call, RESET on a GPIO line driven
// through the GPIO character device as the GPIO port drives its lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "port/GpioPort.h"
#include "port/SpiBus.h"

namespace kestro {

// "dev=/dev/spidev0.0,reset=gpiochip0:25" (what follows "spidev:"); dev=sim
// names the simulated bench.
struct SpidevSettings {
    std::string dev;
    GpioMap reset; // RESET's line as data pin 2 of a GPIO port
    bool simulated() const { return dev == "sim"; }
};

// False and one line in error for a malformed setting.
bool parseSpidevSettings(const std::string& text, SpidevSettings& out, std::string& error);

// The system calls spidev needs, behind a seam so that tests and the
// simulated bench can stand in for the kernel.
class SpidevCalls {
public:
    virtual ~SpidevCalls() = default;
    // A file descriptor, or -errno.
    virtual int open(const char* path) = 0;
    // The ioctl's result (>= 0), or -errno.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void close(int fd) = 0;
    // The most bytes one SPI_IOC_MESSAGE call may carry (the driver's
    // bufsiz parameter).
    virtual std::size_t bufferSize() = 0;
};

std::unique_ptr<SpidevCalls> systemSpidevCalls();

class SpidevBus final : public SpiBus {
public:
    SpidevBus(SpidevSettings settings, std::unique_ptr<SpidevCalls> spi,
              std::unique_ptr<GpioCalls> gpio);
    ~SpidevBus() override;

    // The SPI device first (mode 0, 8 bits a word), then the RESET line: a
    // refused device leaves every line as it was.
    bool open(std::string& error) override;
    void close() override;
    std::uint32_t setSckHz(std::uint32_t hz) override;
    bool setReset(bool high) override;
    bool transfer(const std::uint8_t* out, std::uint8_t* in, std::size_t n) override;
    std::uint64_t transactions() const override { return transactions_; }

private:
    SpidevSettings settings_;
    std::unique_ptr<SpidevCalls> spi_;
    GpioPort reset_;
    int fd_ = -1;
    bool resetOpen_ = false;
    std::uint32_t hz_ = 0;
    std::size_t chunk_ = 4096;
    std::uint64_t transactions_ = 0;
};

// KESTRO_PORT=spidev:...; nullptr and one line in error when the settings
// are malformed or the platform has no spidev. Nothing is opened here.
std::unique_ptr<PortIo> makeSpidevPort(const std::string& settings, std::string& error);

} // namespace kestro
