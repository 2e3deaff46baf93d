#include "tests/support/GpioSimWire.h"

namespace kestro::test {
namespace {
// Control register bits 0, 1, 3 and status bit 7 carry the opposite level.
constexpr std::uint8_t kControlInverted = 0x0B;
constexpr int kDataPins[8] = {2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kControlPins[4] = {1, 14, 16, 17}; // bits 0-3
constexpr int kStatusPins[5] = {10, 11, 12, 13, 15};
constexpr std::uint8_t kStatusBits[5] = {0x40, 0x80, 0x20, 0x10, 0x08};
} // namespace

GpioSimWire::GpioSimWire(FakeGpioChip& chip, const GpioMap& map, PortIo& simPort,
                         std::uint16_t base)
    : chip_(chip), map_(map), port_(simPort), base_(base) {
    dataLines_ = linesOf(kDataPins, 8);
    statusLines_ = linesOf(kStatusPins, 5);
    chip_.afterSet = [this](std::uint64_t lines) { driveOutputs(lines); };
    chip_.beforeGet = [this](std::uint64_t lines) { sampleInputs(lines); };
}

GpioSimWire::~GpioSimWire() {
    chip_.afterSet = nullptr;
    chip_.beforeGet = nullptr;
}

std::uint64_t GpioSimWire::linesOf(const int* pins, int count) const {
    std::uint64_t lines = 0;
    for (int i = 0; i < count; ++i) {
        const long line = map_.line[static_cast<std::size_t>(pins[i])];
        if (line >= 0) lines |= std::uint64_t{1} << (line & 63);
    }
    return lines;
}

bool GpioSimWire::pin(int lptPin) const {
    const long line = map_.line[static_cast<std::size_t>(lptPin)];
    if (line < 0) return false; // tied low
    return chip_.level[static_cast<std::size_t>(line)];
}

void GpioSimWire::driveOutputs(std::uint64_t lines) {
    // One write of the register whose lines were set; the other register
    // follows along (its pins may have come up with the request).
    int data = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (pin(kDataPins[bit])) data |= 1 << bit;
    int control = 0;
    for (int bit = 0; bit < 4; ++bit)
        if (pin(kControlPins[bit])) control |= 1 << bit;
    control ^= kControlInverted;
    const auto dataValue = static_cast<std::uint8_t>(data);
    const auto controlValue = static_cast<std::uint8_t>(control);
    if (lines & dataLines_) {
        if (control != control_) port_.write(static_cast<std::uint16_t>(base_ + 2), controlValue);
        port_.write(base_, dataValue);
    } else {
        if (data != data_) port_.write(base_, dataValue);
        port_.write(static_cast<std::uint16_t>(base_ + 2), controlValue);
    }
    data_ = data;
    control_ = control;
}

void GpioSimWire::sampleInputs(std::uint64_t lines) {
    if (!(lines & statusLines_)) {
        port_.read(base_); // reading back the output lines
        return;
    }
    const std::uint8_t status = port_.read(static_cast<std::uint16_t>(base_ + 1)) ^ 0x80;
    for (int i = 0; i < 5; ++i) {
        const long line = map_.line[static_cast<std::size_t>(kStatusPins[i])];
        if (line >= 0) chip_.outside[static_cast<unsigned>(line)] = (status & kStatusBits[i]) != 0;
    }
}

} // namespace kestro::test
