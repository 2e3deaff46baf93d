// A fake GPIO character device for tests of the gpio port backend: one chip
// with its lines, the single line request the backend makes, and a log of
// what was asked of it. As strict as the kernel's (drivers/gpio/gpiolib-cdev.c):
// a request or configuration the kernel refuses is refused with its errno,
// lines are requested and configured one by one in request order (a later
// line's failure leaves the earlier ones as they were set), active-low and
// open-drain/open-source change what reaches the pin. Inputs read what the
// outside world drives (high, as pulled up, unless a test or a wired bench
// says otherwise).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "port/GpioPort.h"

namespace kestro::test {

struct FakeGpioChip {
    std::string path = "/dev/gpiochip0";
    std::string label = "pinctrl-fake";
    unsigned lines = 32;
    int openErrno = 0;                      // open() fails with it
    std::map<unsigned long, int> failures;  // ioctl request -> errno
    std::map<unsigned, std::string> usedBy; // line -> consumer holding it

    // The request, once made.
    bool requested = false;
    std::string consumer;
    std::vector<unsigned> offsets; // by request index
    // Per line (the fake has at most kMaxLines): the flag word it was last
    // configured with, whether it drives its pin, the pin level it drives
    // (physical: active-low applied) and the level driven from outside.
    static constexpr unsigned kMaxLines = 64;
    std::array<std::uint64_t, kMaxLines> flags{};
    std::array<bool, kMaxLines> output{};
    std::array<bool, kMaxLines> level{};
    std::array<bool, kMaxLines> outside = allHigh();
    std::uint64_t everDriven = 0; // lines that drove their pin at some time
    int openFds = 0;              // descriptors not yet closed

    // "open PATH", "CHIPINFO", "LINEINFO n", "REQUEST kestro 17:as-is ...",
    // "CONFIG 17:out=1 24:in+pull-up", "SET 17=1 27=0", "GET 24",
    // "close chip", "close lines"; off for long runs. A line's flag word is
    // written as its flags joined by '+' ("as-is" for none), an output's
    // value after '='.
    std::vector<std::string> calls;
    bool logging = true;
    int sets = 0, gets = 0;

    // Called after a SET took effect and before a GET is answered, with the
    // lines concerned (bit n: line n; the fake keeps lines below 64 apart).
    std::function<void(std::uint64_t lines)> afterSet;
    std::function<void(std::uint64_t lines)> beforeGet;

    static std::array<bool, kMaxLines> allHigh() {
        std::array<bool, kMaxLines> a;
        a.fill(true);
        return a;
    }
};

class FakeGpio final : public GpioCalls {
public:
    explicit FakeGpio(std::shared_ptr<FakeGpioChip> chip) : chip_(std::move(chip)) {}
    int open(const char* path) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void close(int fd) override;

    // A flag word as the log writes it ("in+pull-up", "as-is").
    static std::string flagText(std::uint64_t flags);

private:
    void log(const std::string& s) {
        if (chip_->logging) chip_->calls.push_back(s);
    }
    // err: the errno a test wants the call to fail with (0: none).
    int request(void* arg, int err);
    int setConfig(void* arg, int err);
    // Applies one line's configuration as the kernel does (nothing for a
    // line without a direction flag).
    void configure(unsigned line, std::uint64_t flags, bool value);
    std::shared_ptr<FakeGpioChip> chip_;
};

// Descriptors the fake hands out.
constexpr int kFakeChipFd = 3;
constexpr int kFakeLinesFd = 4;

} // namespace kestro::test
