// A parallel port made of GPIO lines (Raspberry Pi and other Linux boards):
// connector pins mapped to line offsets of one GPIO chip, driven through the
// kernel's GPIO character device. The three registers keep the semantics of
// a PC port (data and control read back their latches, control bits 0, 1, 3
// and status bit 7 are inverted between register and pin), so the cables'
// line maps run unchanged. Unmapped pins do nothing when written and read
// high, as on an open connector.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "port/PortIo.h"

namespace kestro {

// Connector pins that carry a signal: data 2-9, status 10-13 and 15,
// control 1, 14, 16, 17.
constexpr int kLptPins = 17;

struct GpioMap {
    std::string chipPath; // /dev/gpiochipN or a path given as such
    // Line offset per connector pin (index = pin number), -1 when unmapped.
    std::array<long, kLptPins + 1> line;
    GpioMap() { line.fill(-1); }
    int mappedPins() const;
};

// Parses "chip=gpiochip0,2=17,3=27,..." (what follows "gpio:"). False and
// one line in error when the map names a pin twice, a pin without a signal,
// one line for two pins, a malformed entry, no chip or no pin.
bool parseGpioMap(const std::string& settings, GpioMap& map, std::string& error);

// The system calls the GPIO character device needs, behind a seam so tests
// can fake the kernel.
class GpioCalls {
public:
    virtual ~GpioCalls() = default;
    // A file descriptor, or -errno.
    virtual int open(const char* path) = 0;
    // 0, or -errno.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void close(int fd) = 0;
};

std::unique_ptr<GpioCalls> systemGpioCalls();

// nullptr and one line in error when the settings are malformed or the
// platform has no GPIO character device. Nothing is opened here.
std::unique_ptr<PortIo> makeGpioPort(const std::string& settings, std::string& error);

class GpioPort final : public PortIo {
public:
    explicit GpioPort(GpioMap map, std::unique_ptr<GpioCalls> calls = systemGpioCalls());
    ~GpioPort() override;

    // Checks the chip and the map against it, then requests every mapped
    // line at once as it is (nothing driven), and only then sets them up:
    // outputs for data and control pins (at the levels of a port at
    // power-up: data high, control at rest), inputs with pull-up for status
    // pins.
    bool open(const PortTarget& target, std::string& error) override;
    // One read of the register's lines (none when no pin of it is mapped):
    // data and control give their latch, status the levels of its inputs.
    std::uint8_t read(std::uint16_t port) override;
    // Data and control: one write of the lines whose level changed; when
    // none did, of the register's lines at their levels (a port write takes
    // its time even when it changes nothing).
    void write(std::uint16_t port, std::uint8_t value) override;
    // Releases the lines as they are (the run leaves them at their idle
    // levels before it ends).
    void close() override;

    const GpioMap& map() const { return map_; }

private:
    struct Wire {
        std::uint8_t regBit; // bit mask in the register
        std::uint64_t line;  // bit mask in the request
    };
    [[noreturn]] void lost(const char* what, int err);
    std::uint64_t outputLevels(int reg, std::uint8_t value) const;
    void setOutputs(std::uint64_t levels, std::uint64_t mask);
    std::string busyLines(int chipFd);

    GpioMap map_;
    std::unique_ptr<GpioCalls> calls_;
    int fd_ = -1; // the line request
    std::uint16_t base_ = 0;
    std::uint8_t data_ = 0xFF;
    std::uint8_t control_ = 0x04;
    std::uint64_t levels_ = 0; // output lines as driven, by request index
    // Per register (0 data, 1 status, 2 control): the mapped pins.
    std::array<Wire, 8> wires_[3]{};
    int wireCount_[3]{};
    std::uint64_t regLines_[3]{};
};

} // namespace kestro
