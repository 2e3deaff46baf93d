#include "sim/SimSpidev.h"

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#endif

namespace kestro {

SimSpiPins::SimSpiPins(sim::SimSettings settings) : bench_(std::move(settings)) {}

bool SimSpiPins::start(const PortTarget& target, std::string& error) {
    stop();
    if (!bench_.start(target, error)) return false;
    data_ = 0xFF;
    return true;
}

void SimSpiPins::stop() {
    if (!bench_.running()) return;
    drive(0xFF); // the buffer off: nothing driven
    bench_.stop();
}

void SimSpiPins::drive(std::uint8_t data) {
    data_ = data;
    bench_.drive(data);
}

void SimSpiPins::setReset(bool high) {
    if (!bench_.running()) return;
    std::uint8_t d = data_;
    // The first level driven enables the buffer with SCK and MOSI low.
    if (d & LinkBench::kBufferOff) d = 0;
    d = static_cast<std::uint8_t>(high ? (d | LinkBench::kReset) : (d & ~LinkBench::kReset));
    drive(static_cast<std::uint8_t>(d & ~(LinkBench::kGateOff | LinkBench::kBufferOff)));
}

std::uint8_t SimSpiPins::shift(std::uint8_t out, std::uint64_t phaseNs) {
    if (!bench_.running() || (data_ & LinkBench::kBufferOff)) return 0xFF;
    constexpr std::uint8_t kSck = LinkBench::kSck, kMosi = LinkBench::kMosi;
    std::uint8_t in = 0;
    for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
        std::uint8_t low = static_cast<std::uint8_t>(data_ & ~kSck);
        low = static_cast<std::uint8_t>((out & mask) ? low | kMosi : low & ~kMosi);
        drive(low);
        bench_.addTime(phaseNs);
        drive(static_cast<std::uint8_t>(low | kSck));
        // Mode 0: the controller samples MISO at the rising edge.
        if (bench_.misoHigh()) in = static_cast<std::uint8_t>(in | mask);
        bench_.addTime(phaseNs);
    }
    drive(static_cast<std::uint8_t>(data_ & ~kSck));
    return in;
}

void SimSpiPins::transaction(std::uint64_t costNs) {
    bench_.transaction(costNs);
}

#if defined(__linux__)

namespace {
constexpr int kSpiFd = 41;
constexpr int kChipFd = 42;
constexpr int kLineFd = 43;
} // namespace

int SimSpidevCalls::open(const char*) {
    if (openError) return -openError;
    open_ = true;
    return kSpiFd;
}

void SimSpidevCalls::close(int) {
    open_ = false;
}

int SimSpidevCalls::ioctl(int fd, unsigned long request, void* arg) {
    if (!open_ || fd != kSpiFd) return -EBADF;
    if (request == SPI_IOC_WR_MODE)
        return *static_cast<std::uint8_t*>(arg) == SPI_MODE_0 ? 0 : -EINVAL;
    if (request == SPI_IOC_WR_LSB_FIRST) return *static_cast<std::uint8_t*>(arg) == 0 ? 0 : -EINVAL;
    if (request == SPI_IOC_WR_BITS_PER_WORD)
        return *static_cast<std::uint8_t*>(arg) == 8 ? 0 : -EINVAL;
    if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
        const std::uint32_t hz = *static_cast<std::uint32_t*>(arg);
        if (hz == 0) return -EINVAL;
        maxHz_ = hz;
        return 0;
    }
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 ||
        _IOC_DIR(request) != _IOC_WRITE)
        return -ENOTTY;
    const std::size_t count = _IOC_SIZE(request) / sizeof(spi_ioc_transfer);
    const auto* t = static_cast<const spi_ioc_transfer*>(arg);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += t[i].len;
    if (count == 0 || total > bufferSize_) return -EMSGSIZE;
    ++messages;
    pins_->transaction(kIoctlNs);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t hz = t[i].speed_hz ? t[i].speed_hz : maxHz_;
        const std::uint64_t phase = (1000000000u + 2u * std::uint64_t{hz} - 1u) / (2u * hz);
        const auto* out =
            reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(t[i].tx_buf));
        auto* in = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(t[i].rx_buf));
        for (std::uint32_t k = 0; k < t[i].len; ++k) {
            const std::uint8_t b = pins_->shift(out ? out[k] : 0x00, phase);
            if (in) in[k] = b;
        }
    }
    return static_cast<int>(total);
}

int SimResetGpioCalls::open(const char*) {
    if (openError) return -openError;
    return kChipFd;
}

void SimResetGpioCalls::close(int) {}

int SimResetGpioCalls::ioctl(int fd, unsigned long request, void* arg) {
    if (request == GPIO_GET_CHIPINFO_IOCTL && fd == kChipFd) {
        auto* info = static_cast<gpiochip_info*>(arg);
        std::memset(info, 0, sizeof *info);
        std::strncpy(info->name, "gpiochip-sim", sizeof info->name - 1);
        std::strncpy(info->label, "kestro bench", sizeof info->label - 1);
        info->lines = 1;
        return 0;
    }
    if (request == GPIO_V2_GET_LINEINFO_IOCTL && fd == kChipFd) return 0;
    if (request == GPIO_V2_GET_LINE_IOCTL && fd == kChipFd) {
        static_cast<gpio_v2_line_request*>(arg)->fd = kLineFd;
        return 0;
    }
    if (fd != kLineFd) return -EBADF;
    if (request == GPIO_V2_LINE_SET_CONFIG_IOCTL) {
        const auto* c = static_cast<const gpio_v2_line_config*>(arg);
        for (unsigned i = 0; i < c->num_attrs; ++i)
            if (c->attrs[i].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (c->attrs[i].mask & 1))
                pins_->setReset((c->attrs[i].attr.values & 1) != 0);
        return 0;
    }
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
        const auto* v = static_cast<const gpio_v2_line_values*>(arg);
        if (v->mask & 1) pins_->setReset((v->bits & 1) != 0);
        return 0;
    }
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
        auto* v = static_cast<gpio_v2_line_values*>(arg);
        v->bits = pins_->resetLevel() ? 1 : 0;
        return 0;
    }
    return -ENOTTY;
}

SpidevSettings simSpidevSettings() {
    SpidevSettings s;
    s.dev = "sim";
    s.reset.chipPath = "/dev/gpiochip-sim";
    s.reset.line[2] = 0;
    return s;
}

std::unique_ptr<PortIo> makeSimSpidevPort(const std::string& simSettings, std::string& error) {
    sim::SimSettings parsed;
    if (!sim::parseSimSettings(simSettings, sim::SettingsFor::Backend, parsed, error)) {
        error = "KESTRO_SIM: " + error;
        return nullptr;
    }
    auto pins = std::make_shared<SimSpiPins>(std::move(parsed));
    auto bus =
        std::make_unique<SpidevBus>(simSpidevSettings(), std::make_unique<SimSpidevCalls>(pins),
                                    std::make_unique<SimResetGpioCalls>(pins));
    return std::make_unique<SpiBusPort>(
        std::move(bus),
        [pins](const PortTarget& target, std::string& why) { return pins->start(target, why); },
        [pins] { pins->stop(); });
}

#else // no spidev

int SimSpidevCalls::open(const char*) {
    return -ENOSYS;
}
void SimSpidevCalls::close(int) {}
int SimSpidevCalls::ioctl(int, unsigned long, void*) {
    return -ENOSYS;
}
int SimResetGpioCalls::open(const char*) {
    return -ENOSYS;
}
void SimResetGpioCalls::close(int) {}
int SimResetGpioCalls::ioctl(int, unsigned long, void*) {
    return -ENOSYS;
}
SpidevSettings simSpidevSettings() {
    return {};
}
std::unique_ptr<PortIo> makeSimSpidevPort(const std::string&, std::string& error) {
    error = "KESTRO_PORT=spidev is not available on this platform (Linux only)";
    return nullptr;
}

#endif // __linux__

} // namespace kestro
