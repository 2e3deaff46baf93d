// A fake GPIO character device for tests of the gpio port backend: one chip
// with its lines, the single line request the backend makes, and a log of
// what was asked of it. Inputs read what the outside world drives (high, as
// pulled up, unless a test or a wired bench says otherwise).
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
    // Per line (the fake has at most kMaxLines): direction, pull-up, the
    // level driven by the backend and the level driven from outside.
    static constexpr unsigned kMaxLines = 64;
    std::array<bool, kMaxLines> output{};
    std::array<bool, kMaxLines> pullUp{};
    std::array<bool, kMaxLines> level{};
    std::array<bool, kMaxLines> outside = allHigh();
    int openFds = 0; // descriptors not yet closed

    // "open PATH", "CHIPINFO", "LINEINFO n", "REQUEST ...", "SET 17=1 27=0",
    // "GET 24", "close chip", "close lines"; off for long runs.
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

private:
    void log(const std::string& s) {
        if (chip_->logging) chip_->calls.push_back(s);
    }
    std::shared_ptr<FakeGpioChip> chip_;
};

// Descriptors the fake hands out.
constexpr int kFakeChipFd = 3;
constexpr int kFakeLinesFd = 4;

} // namespace kestro::test
