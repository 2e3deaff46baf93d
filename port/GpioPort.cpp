#include "port/GpioPort.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "port/Host.h"
#endif

namespace kestro {
namespace {

// Where each connector pin sits in the PC port's registers.
struct PinPlace {
    int reg;          // 0 data, 1 status, 2 control; -1 no signal
    std::uint8_t bit; // mask in that register
};

// clang-format off
constexpr PinPlace kPins[kLptPins + 1] = {
    {-1, 0},
    {2, 0x01},                                      // 1 STROBE (inverted)
    {0, 0x01}, {0, 0x02}, {0, 0x04}, {0, 0x08},     // 2-5 D0-D3
    {0, 0x10}, {0, 0x20}, {0, 0x40}, {0, 0x80},     // 6-9 D4-D7
    {1, 0x40},                                      // 10 ACK
    {1, 0x80},                                      // 11 BUSY (inverted)
    {1, 0x20},                                      // 12 PE
    {1, 0x10},                                      // 13 SELECT
    {2, 0x02},                                      // 14 AUTOFEED (inverted)
    {1, 0x08},                                      // 15 ERROR
    {2, 0x04},                                      // 16 INIT
    {2, 0x08},                                      // 17 SELECT IN (inverted)
};
// clang-format on

// Register bits whose pin carries the opposite level.
constexpr std::uint8_t kInverted[3] = {0x00, 0x80, 0x0B};
// Status with every input high (the pull-ups of an open connector).
constexpr std::uint8_t kStatusAllHigh = 0x7F;

constexpr const char* kPinList = "data 2-9, status 10-13 and 15, control 1, 14, 16, 17";

// A decimal number of at most 9 digits, or -1.
long decimal(const std::string& s) {
    if (s.empty() || s.size() > 9) return -1;
    long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string chipPathFor(const std::string& chip, std::string& error) {
    if (chip.empty()) {
        error = "KESTRO_PORT=gpio: chip= needs the chip's name (gpiochip0) or its path";
        return {};
    }
    if (chip[0] == '/') return chip;
    if (decimal(chip) >= 0) return "/dev/gpiochip" + chip;
    if (chip.find('/') != std::string::npos || chip == "." || chip == "..") {
        error = "KESTRO_PORT=gpio: chip '" + chip + "' is neither a name under /dev nor a path";
        return {};
    }
    return "/dev/" + chip;
}

} // namespace

int GpioMap::mappedPins() const {
    int n = 0;
    for (long l : line) n += l >= 0;
    return n;
}

bool parseGpioMap(const std::string& settings, GpioMap& map, std::string& error) {
    map = GpioMap{};
    bool haveChip = false;
    std::size_t at = 0;
    while (at <= settings.size()) {
        std::size_t end = settings.find(',', at);
        if (end == std::string::npos) end = settings.size();
        const std::string item = settings.substr(at, end - at);
        at = end + 1;
        if (item.empty()) {
            if (end == settings.size()) break;
            continue;
        }
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        if (key == "chip") {
            if (haveChip) {
                error = "KESTRO_PORT=gpio: chip= is given twice";
                return false;
            }
            map.chipPath = chipPathFor(value, error);
            if (map.chipPath.empty()) return false;
            haveChip = true;
            continue;
        }
        const long pin = decimal(key);
        if (pin < 0 || eq == std::string::npos) {
            error = "KESTRO_PORT=gpio: '" + item + "' is neither chip=NAME nor PIN=LINE";
            return false;
        }
        if (pin > kLptPins || kPins[pin].reg < 0) {
            error = "KESTRO_PORT=gpio: pin " + std::to_string(pin) +
                    " carries no signal of the port (" + kPinList + ")";
            return false;
        }
        const long line = decimal(value);
        if (line < 0) {
            error = "KESTRO_PORT=gpio: pin " + std::to_string(pin) + " needs a line number, not '" +
                    value + "'";
            return false;
        }
        if (map.line[static_cast<std::size_t>(pin)] >= 0) {
            error = "KESTRO_PORT=gpio: pin " + std::to_string(pin) + " is mapped twice";
            return false;
        }
        for (int other = 1; other <= kLptPins; ++other) {
            if (map.line[static_cast<std::size_t>(other)] == line) {
                error = "KESTRO_PORT=gpio: line " + std::to_string(line) + " is given to pins " +
                        std::to_string(other) + " and " + std::to_string(pin);
                return false;
            }
        }
        map.line[static_cast<std::size_t>(pin)] = line;
    }
    if (!haveChip) {
        error = "KESTRO_PORT=gpio needs the chip: gpio:chip=gpiochip0,PIN=LINE,... "
                "(ls /dev/gpiochip* lists the chips)";
        return false;
    }
    if (map.mappedPins() == 0) {
        error = "KESTRO_PORT=gpio maps no connector pin: add PIN=LINE entries (" +
                std::string(kPinList) + ")";
        return false;
    }
    return true;
}

#if defined(__linux__)

namespace {

class SystemGpio final : public GpioCalls {
public:
    int open(const char* path) override {
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg) == 0 ? 0 : -errno;
    }
    void close(int fd) override { ::close(fd); }
};

std::string describeOpenError(const std::string& path, int err) {
    switch (err) {
    case ENOENT:
        return path + ": no such GPIO chip (ls /dev/gpiochip* lists the chips)";
    case EACCES:
    case EPERM:
        return path + ": permission denied (join the gpio group: sudo usermod -aG gpio $USER, "
                      "then log in again; or give the chip to your group with a udev rule)";
    default:
        return path + ": " + std::strerror(err);
    }
}

// A fixed-size name from the kernel, which may fill every byte.
std::string kernelName(const char (&name)[GPIO_MAX_NAME_SIZE]) {
    std::size_t n = 0;
    while (n < GPIO_MAX_NAME_SIZE && name[n] != '\0') ++n;
    return std::string(name, n);
}

} // namespace

std::unique_ptr<GpioCalls> systemGpioCalls() {
    return std::make_unique<SystemGpio>();
}

std::unique_ptr<PortIo> makeGpioPort(const std::string& settings, std::string& error) {
    GpioMap map;
    if (!parseGpioMap(settings, map, error)) return nullptr;
    return std::make_unique<GpioPort>(std::move(map));
}

GpioPort::GpioPort(GpioMap map, std::unique_ptr<GpioCalls> calls)
    : map_(std::move(map)), calls_(std::move(calls)) {}

GpioPort::~GpioPort() {
    close();
}

std::string GpioPort::busyLines(int chipFd) {
    std::string list;
    for (int pin = 1; pin <= kLptPins; ++pin) {
        const long line = map_.line[static_cast<std::size_t>(pin)];
        if (line < 0) continue;
        gpio_v2_line_info info;
        std::memset(&info, 0, sizeof info);
        info.offset = static_cast<std::uint32_t>(line);
        if (calls_->ioctl(chipFd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) continue;
        if (!(info.flags & GPIO_V2_LINE_FLAG_USED)) continue;
        const std::string consumer = kernelName(info.consumer);
        if (!list.empty()) list += ", ";
        list += "line " + std::to_string(line) + " (pin " + std::to_string(pin) + ") by " +
                (consumer.empty() ? std::string("an unnamed user") : "\"" + consumer + "\"");
    }
    return list;
}

bool GpioPort::open(const PortTarget& target, std::string& error) {
    close();
    const std::string& path = map_.chipPath;
    const int chip = calls_->open(path.c_str());
    if (chip < 0) {
        error = describeOpenError(path, -chip);
        return false;
    }
    gpiochip_info info;
    std::memset(&info, 0, sizeof info);
    int r = calls_->ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info);
    if (r != 0) {
        error = path + (-r == ENOTTY || -r == EINVAL ? std::string(": not a GPIO chip")
                                                     : ": " + std::string(std::strerror(-r)));
        calls_->close(chip);
        return false;
    }
    const std::string label = kernelName(info.label);
    for (int pin = 1; pin <= kLptPins; ++pin) {
        const long line = map_.line[static_cast<std::size_t>(pin)];
        if (line >= 0 && static_cast<unsigned long>(line) >= info.lines) {
            error = path + " (" + label + ") has lines 0-" +
                    std::to_string(info.lines ? info.lines - 1 : 0) + " only: pin " +
                    std::to_string(pin) + " is mapped to line " + std::to_string(line);
            if (info.lines == 0) error = path + " (" + label + ") has no lines";
            calls_->close(chip);
            return false;
        }
    }

    // One request for every mapped line; the request index of a pin's line
    // is its place in the offsets array. The kernel takes the lines of a
    // request one by one and sets each up as it goes, so a request with
    // directions would drive the first lines before a later one turns out
    // busy. The lines are taken as they are; only when kestro holds all of
    // them are their directions and levels set.
    gpio_v2_line_request req;
    std::memset(&req, 0, sizeof req);
    std::snprintf(req.consumer, sizeof req.consumer, "kestro");
    for (auto& w : wireCount_) w = 0;
    for (auto& m : regLines_) m = 0;
    data_ = 0xFF;    // a port after power-up: data lines high,
    control_ = 0x04; // control lines at rest
    levels_ = 0;
    std::uint64_t outputs = 0, inputs = 0;
    for (int pin = 1; pin <= kLptPins; ++pin) {
        const long line = map_.line[static_cast<std::size_t>(pin)];
        if (line < 0) continue;
        const PinPlace& place = kPins[pin];
        const std::uint64_t bit = std::uint64_t{1} << req.num_lines;
        req.offsets[req.num_lines++] = static_cast<std::uint32_t>(line);
        const int reg = place.reg;
        wires_[reg][static_cast<std::size_t>(wireCount_[reg]++)] = Wire{place.bit, bit};
        regLines_[reg] |= bit;
        (reg == 1 ? inputs : outputs) |= bit;
    }
    levels_ = outputLevels(0, data_) | outputLevels(2, control_);
    r = calls_->ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req);
    if (r != 0) {
        const int err = -r;
        if (err == EBUSY) {
            const std::string busy = busyLines(chip);
            error = path + ": line in use" + (busy.empty() ? std::string() : ": " + busy);
        } else if (err == EINVAL) {
            // The request is valid for the v2 interface: a kernel without it
            // does not know the call.
            error = path + ": kernel lacks the GPIO v2 interface (Linux 5.10 or later)";
        } else {
            error = path + ": cannot request the lines: " + std::strerror(err);
        }
        calls_->close(chip);
        return false;
    }
    calls_->close(chip); // the request keeps its own descriptor

    gpio_v2_line_config config;
    std::memset(&config, 0, sizeof config);
    unsigned attrs = 0;
    if (outputs) {
        config.attrs[attrs].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
        config.attrs[attrs].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
        config.attrs[attrs++].mask = outputs;
        config.attrs[attrs].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        config.attrs[attrs].attr.values = levels_;
        config.attrs[attrs++].mask = outputs;
    }
    if (inputs) {
        config.attrs[attrs].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
        config.attrs[attrs].attr.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
        config.attrs[attrs++].mask = inputs;
    }
    config.num_attrs = attrs;
    r = calls_->ioctl(req.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config);
    if (r != 0) {
        error = path + ": cannot set up the lines: " + std::strerror(-r);
        calls_->close(req.fd);
        return false;
    }
    fd_ = req.fd;
    base_ = target.base;
    return true;
}

std::uint64_t GpioPort::outputLevels(int reg, std::uint8_t value) const {
    const std::uint8_t pins = value ^ kInverted[reg];
    std::uint64_t levels = 0;
    for (int i = 0; i < wireCount_[reg]; ++i) {
        const Wire& w = wires_[reg][static_cast<std::size_t>(i)];
        if (pins & w.regBit) levels |= w.line;
    }
    return levels;
}

void GpioPort::setOutputs(std::uint64_t levels, std::uint64_t mask) {
    if (!mask) return; // no pin of this register is wired
    // Only the lines whose level changed are set. A write that changes none
    // still costs one access, with the register's lines at the levels they
    // have: the program's delays are counts of port writes, and the target's
    // clock and write-cycle timing rest on them.
    const std::uint64_t changed = (levels ^ levels_) & mask;
    gpio_v2_line_values v;
    v.bits = levels;
    v.mask = changed ? changed : mask;
    const int r = calls_->ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &v);
    if (r != 0) lost("write", -r);
    levels_ = (levels_ & ~mask) | (levels & mask);
}

void GpioPort::lost(const char* what, int err) {
    // Stop touching the lines before the exit path runs.
    calls_->close(fd_);
    fd_ = -1;
    std::fprintf(stderr, "kestro: %s: lost the GPIO lines (%s: %s)\n", map_.chipPath.c_str(), what,
                 std::strerror(err));
    exitProgram(1);
}

std::uint8_t GpioPort::read(std::uint16_t port) {
    if (fd_ < 0) return 0xFF;
    const int reg = port - base_;
    std::uint8_t value;
    if (reg == 0) {
        value = data_;
    } else if (reg == 1) {
        value = kStatusAllHigh; // open pins read high
    } else if (reg == 2) {
        value = control_;
    } else {
        return 0xFF;
    }
    // Data and control read their latch from the lines they drive: like a
    // PC port's, every read is one access, and the program's delays count on
    // that.
    if (!regLines_[reg]) return value;
    gpio_v2_line_values v;
    v.bits = 0;
    v.mask = regLines_[reg];
    const int r = calls_->ioctl(fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &v);
    if (r != 0) lost("read", -r);
    const std::uint8_t inverted = kInverted[reg];
    for (int i = 0; i < wireCount_[reg]; ++i) {
        const Wire& w = wires_[reg][static_cast<std::size_t>(i)];
        const bool high = (v.bits & w.line) != 0;
        const bool bit = high != ((inverted & w.regBit) != 0);
        value = static_cast<std::uint8_t>(bit ? value | w.regBit : value & ~w.regBit);
    }
    return value;
}

void GpioPort::write(std::uint16_t port, std::uint8_t value) {
    if (fd_ < 0) return;
    const int reg = port - base_;
    if (reg == 0) {
        data_ = value;
    } else if (reg == 2) {
        control_ = value;
    } else {
        return; // status is input only
    }
    setOutputs(outputLevels(reg, value), regLines_[reg]);
}

void GpioPort::close() {
    if (fd_ >= 0) calls_->close(fd_);
    fd_ = -1;
}

#else // no GPIO character device

std::unique_ptr<PortIo> makeGpioPort(const std::string& settings, std::string& error) {
    GpioMap map;
    if (!parseGpioMap(settings, map, error)) return nullptr;
    error = "KESTRO_PORT=gpio is not available on this platform (Linux only)";
    return nullptr;
}

#endif // __linux__

} // namespace kestro
