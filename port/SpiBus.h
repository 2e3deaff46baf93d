// A link whose hardware clocks whole bytes: a Linux spidev controller, an
// FTDI adapter's MPSSE engine or its synchronous bit-bang mode. SPI mode 0,
// most significant bit first; RESET is a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestro {

class SpiBus {
public:
    virtual ~SpiBus() = default;
    // Takes the hardware; nothing is driven yet. False with the reason.
    virtual bool open(std::string& error) = 0;
    // Releases every line the link drove.
    virtual void close() = 0;
    // The SCK rate the hardware will use for at most `hz`; 0 when it cannot
    // go that slow.
    virtual std::uint32_t setSckHz(std::uint32_t hz) = 0;
    // RESET at a level (not "active"), SCK held low. False on a link error.
    virtual bool setReset(bool high) = 0;
    // Clocks out n bytes and stores what MISO gave for each (in may be out),
    // in as few transactions as the hardware allows. False on a link error.
    virtual bool transfer(const std::uint8_t* out, std::uint8_t* in, std::size_t n) = 0;
    // Transactions so far (ioctls, USB round trips).
    virtual std::uint64_t transactions() const = 0;
};

} // namespace kestro
