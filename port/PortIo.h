// The only path to port registers: read one byte from a 16-bit I/O port
// number, write one byte, each with immediate effect. Backends: Linux ppdev,
// raw I/O (ioperm), a DlPortIO-compatible library, the simulator, test fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kestro {

class SpiBus;

// What a backend is told when the program opens a port.
struct PortTarget {
    std::uint16_t base = 0;   // data register; status base+1, control base+2
    int lptNumber = 1;        // 1 or 2
    bool userAddress = false; // base came from /LPTADDR=
    int cable = 0;            // 0 SPI, 1 ALTERA, 2 ATMEL, 3 XILINX
    std::string deviceName;   // selected device, upper case (for the simulator)
};

class PortIo {
public:
    virtual ~PortIo() = default;
    // Makes base..base+2 usable. On failure returns false and puts one line
    // (no newline) into error.
    virtual bool open(const PortTarget& target, std::string& error) = 0;
    virtual std::uint8_t read(std::uint16_t port) = 0;
    virtual void write(std::uint16_t port, std::uint8_t value) = 0;
    // Releases the port; called once on the way out. Must be safe to call
    // when open() failed or was never called.
    virtual void close() {}
    // Whether opening needs the rights kestro may be installed with (raw
    // port I/O); every other port is opened with the user's own rights.
    virtual bool needsPrivileges() const { return false; }
    // A link whose hardware clocks whole bytes (spidev, FTDI): the program
    // hands it instructions instead of toggling port lines. Null for ports.
    virtual SpiBus* byteLink() { return nullptr; }
};

namespace detail {
extern PortIo* portIoInUse; // null until the first call installs the default
PortIo& firstPortIo();
} // namespace detail

// The backend in use. Until one is installed this is a backend whose open()
// fails with "no port backend selected". Inline: every line toggle comes here.
inline PortIo& portIo() {
    return detail::portIoInUse ? *detail::portIoInUse : detail::firstPortIo();
}
// Installs a backend (owned from now on) and returns the previous one.
std::unique_ptr<PortIo> setPortIo(std::unique_ptr<PortIo> backend);

} // namespace kestro
