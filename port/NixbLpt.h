// Link to the optional port-unlock kernel driver, and MSTR, the small owned
// string a device keeps its image file name in.
#pragma once

#include <cstdint>
#include <memory>

namespace kestro {

// The OS side of the driver link: open the driver's device, device-control
// requests, named events. Windows talks to the real driver; elsewhere the
// default channel reports that no driver is present. Tests inject fakes.
class DriverChannel {
public:
    virtual ~DriverChannel() = default;
    virtual bool openDevice(const char* name) = 0; // "\\.\LPTNIXBARLINK0"
    virtual void closeDevice() = 0;
    // Sends a request; returns the call's own success value. The output
    // buffer may be null with size 0.
    virtual bool control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize) = 0;
    virtual void openEvent(const char* name) = 0; // "LPTNIXBAREV0P0", "...P1"
    virtual void clearLastError() {}
};

// Factory for the link's channel. Tests replace it; nullptr restores the
// platform default.
using DriverChannelFactory = std::unique_ptr<DriverChannel> (*)();
void setDriverChannelFactory(DriverChannelFactory factory);

class CNixbLpt {
public:
    CNixbLpt();
    virtual ~CNixbLpt();
    int openLink();           // 1: driver present and identified
    int lockPort(int lpt);    // 0 locked, 1 no driver, 2 refused
    int releasePort(int lpt); // nonzero: unlocked

private:
    std::unique_ptr<DriverChannel> channel_;
    bool deviceValid_ = false;
};

class MSTR {
public:
    MSTR();
    virtual ~MSTR();
    MSTR(const MSTR&) = delete;
    MSTR& operator=(const MSTR&) = delete;
    void assign(const char* text); // null reads as empty
    const char* text() const;
    int capacity() const { return capacity_; }
    int valid() const { return valid_; } // 0 after a failed allocation

private:
    char empty_ = 0;
    char* buffer_ = nullptr;
    int valid_ = 0;
    int capacity_ = 0;
};

} // namespace kestro
