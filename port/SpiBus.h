// A link whose hardware clocks whole bytes: a Linux spidev controller, an
// FTDI adapter's MPSSE engine or its synchronous bit-bang mode. SPI mode 0,
// most significant bit first; RESET is a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port/PortIo.h"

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

// A byte link as the program's port: it has no registers (reads give 0xFF,
// writes go nowhere); the devices find the link through byteLink() and hand
// it instructions.
class SpiBusPort final : public PortIo {
public:
    // Runs as the port opens, before the link (a simulated bench starts
    // there with the program's device); false with the reason.
    using OpenHook = std::function<bool(const PortTarget&, std::string&)>;
    // Runs once the link is closed.
    using CloseHook = std::function<void()>;
    explicit SpiBusPort(std::unique_ptr<SpiBus> bus, OpenHook onOpen = {}, CloseHook onClose = {});
    ~SpiBusPort() override;

    bool open(const PortTarget& target, std::string& error) override;
    std::uint8_t read(std::uint16_t) override { return 0xFF; }
    void write(std::uint16_t, std::uint8_t) override {}
    void close() override;
    SpiBus* byteLink() override { return bus_.get(); }

private:
    std::unique_ptr<SpiBus> bus_;
    OpenHook onOpen_;
    CloseHook onClose_;
    bool hooked_ = false; // onOpen ran: onClose is due
    bool open_ = false;
};

} // namespace kestro
