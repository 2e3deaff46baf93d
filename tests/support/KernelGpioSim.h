// The kernel's gpio-sim module as a test's GPIO chip: a simulated chip made
// through configfs, driven through the real character device, with a mirror
// of its request in a FakeGpioChip so that a GpioSimWire can wire it to the
// simulated target. Input levels reach the kernel's chip as its simulated
// pulls (sysfs), output levels can be read back from it.
#pragma once

#include <memory>
#include <string>

#include "port/GpioPort.h"
#include "tests/support/FakeGpio.h"

namespace kestro::test {

class KernelGpioSim {
public:
    ~KernelGpioSim();
    // A chip with `lines` lines; false and the reason when gpio-sim cannot
    // be used here (module or configfs missing, not root).
    bool create(unsigned lines, std::string& why);
    const std::string& chipPath() const { return chipPath_; }
    // The real system calls, reporting to mirror as the fake chip would.
    std::unique_ptr<GpioCalls> calls(FakeGpioChip& mirror);
    // The level the kernel's chip holds for a line (-1: unreadable).
    int value(unsigned line) const;

private:
    friend class MirroredGpio;
    bool setPull(unsigned line, bool high);
    void remove();

    std::string device_;  // configfs group
    std::string lineDir_; // sysfs folder of the chip's sim_gpioN groups
    std::string chipPath_;
    bool live_ = false;
};

} // namespace kestro::test
