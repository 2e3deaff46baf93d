// FTDI USB adapters as links that clock whole bytes: the MPSSE engine of the
// FT232H, FT2232H and FT4232H (hardware SPI), and the synchronous bit-bang
// mode of the FT232R and FT230X (two pin states per SCK cycle, every pin
// sampled back). Each USB round trip costs about a millisecond, so a batch of
// frames goes out in one write and its answers come back in one read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port/SpiBus.h"

namespace kestro {

// The part of libftdi the links use: the USB adapter, or the simulated
// bench's stand-in.
class FtdiDevice {
public:
    enum class Mode : std::uint8_t { Reset = 0x00, Mpsse = 0x02, SyncBitBang = 0x04 };
    struct Select {
        std::uint16_t vid = 0, pid = 0;
        std::string serial; // empty: any
        unsigned index = 0; // among the adapters that match
        int channel = 0;    // 0 the default, 1..4 for A..D
    };

    virtual ~FtdiDevice() = default;
    // False with one line in error (no such adapter, no permission).
    virtual bool open(const Select& select, std::string& error) = 0;
    virtual void close() = 0;
    // outputs: the pins driven in bit-bang mode (MPSSE sets them by command).
    virtual bool setBitmode(std::uint8_t outputs, Mode mode) = 0;
    // The baud rate as libftdi takes it; in bit-bang mode the chip changes
    // its pins at 64 times this rate (libftdi's 4 and the chip's 16).
    virtual bool setBaudrate(std::uint32_t baud) = 0;
    // One USB round trip: writes n bytes and, at the same time, reads
    // exactly m answers. False on a USB error or time-out.
    virtual bool exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in,
                          std::size_t m) = 0;
    // The reason for the last failure.
    virtual std::string error() const = 0;
};

struct FtdiOptions {
    enum class Mode { Mpsse, SyncBitBang };
    Mode mode = Mode::Mpsse;
    FtdiDevice::Select select;
    bool sim = false; // dev=sim: the simulated bench
    // Bit numbers of the adapter's pins: ADBUS0..7 on MPSSE, D0..D7 in
    // bit-bang mode.
    int sck = 0, mosi = 1, miso = 2, reset = 3;
};

// "mode=mpsse|syncbb,dev=VID:PID|sim,serial=S,index=N,interface=A..D,
// pins=sck:N,mosi:N,miso:N,reset:N". false and one line in error otherwise.
bool parseFtdiOptions(std::string_view text, FtdiOptions& out, std::string& error);

// The link of options.mode over the device; the bus's open() opens the
// device and its close() lets it go.
std::unique_ptr<SpiBus> makeFtdiBus(const FtdiOptions& options, std::unique_ptr<FtdiDevice> device);

// The USB adapter through libftdi; nullptr and "built without FTDI support"
// where the program was built without the library.
std::unique_ptr<FtdiDevice> makeFtdiUsbDevice(std::string& error);

// MPSSE: 60 MHz divided by 2 * (1 + divisor).
constexpr std::uint32_t kMpsseBaseHz = 60000000;
// Bit-bang: the pins change at 64 times the baud rate. Every state goes out
// and its sample comes back over the same full-speed bus (about 1.2 MB/s of
// bulk data in all), so 600 k states a second each way is what it carries
// without the chip stalling between packets.
constexpr std::uint32_t kSyncBitBangMaxStates = 600000;

} // namespace kestro
