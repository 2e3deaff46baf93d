#include "port/SpidevBus.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kestro {

namespace {
constexpr const char* kUsage = "KESTRO_PORT=spidev:dev=/dev/spidev0.0,reset=gpiochip0:25";
constexpr std::uint16_t kResetPort = 0x378; // RESET is data pin 2 of the GPIO port
} // namespace

bool parseSpidevSettings(const std::string& text, SpidevSettings& out, std::string& error) {
    out = SpidevSettings{};
    std::string reset;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        std::string* slot = key == "dev" ? &out.dev : key == "reset" ? &reset : nullptr;
        if (!slot || eq == std::string::npos || value.empty()) {
            error = "KESTRO_PORT=spidev: '" + item +
                    "' is neither dev=DEVICE nor reset=CHIP:LINE (" + kUsage + ")";
            return false;
        }
        if (!slot->empty()) {
            error = "KESTRO_PORT=spidev: " + key + "= is given twice";
            return false;
        }
        *slot = value;
    }
    if (out.dev.empty()) {
        error = std::string("KESTRO_PORT=spidev needs the device: ") + kUsage;
        return false;
    }
    if (out.simulated()) {
        if (reset.empty()) return true;
        error = "KESTRO_PORT=spidev: dev=sim has its RESET on the bench; leave out reset=";
        return false;
    }
    const std::size_t colon = reset.rfind(':');
    if (reset.empty() || colon == std::string::npos || colon == 0 || colon + 1 == reset.size()) {
        error =
            std::string("KESTRO_PORT=spidev needs the RESET line as reset=CHIP:LINE: ") + kUsage;
        return false;
    }
    std::string gpioError;
    if (!parseGpioMap("chip=" + reset.substr(0, colon) + ",2=" + reset.substr(colon + 1), out.reset,
                      gpioError)) {
        error = "KESTRO_PORT=spidev: reset=" + reset + " is not CHIP:LINE (" + kUsage + ")";
        return false;
    }
    return true;
}

#if defined(__linux__)

namespace {

class SystemSpidev final : public SpidevCalls {
public:
    int open(const char* path) override {
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        const int r = ::ioctl(fd, request, arg);
        return r >= 0 ? r : -errno;
    }
    void close(int fd) override { ::close(fd); }
    std::size_t bufferSize() override {
        std::ifstream in("/sys/module/spidev/parameters/bufsiz");
        std::size_t n = 0;
        if (in >> n && n > 0) return n;
        return 4096;
    }
};

std::string describeOpenError(const std::string& path, int err) {
    switch (err) {
    case ENOENT:
        return path + ": no such SPI device (enable the controller: dtparam=spi=on in "
                      "/boot/firmware/config.txt, then reboot; ls /dev/spidev* lists them)";
    case EACCES:
    case EPERM:
        return path + ": permission denied (join the spi group: sudo usermod -aG spi $USER, "
                      "then log in again)";
    default:
        return path + ": " + std::strerror(err);
    }
}

} // namespace

std::unique_ptr<SpidevCalls> systemSpidevCalls() {
    return std::make_unique<SystemSpidev>();
}

SpidevBus::SpidevBus(SpidevSettings settings, std::unique_ptr<SpidevCalls> spi,
                     std::unique_ptr<GpioCalls> gpio)
    : settings_(std::move(settings)), spi_(std::move(spi)),
      reset_(settings_.reset, std::move(gpio)) {}

SpidevBus::~SpidevBus() {
    close();
}

bool SpidevBus::open(std::string& error) {
    close();
    const std::string& path = settings_.dev;
    const int fd = spi_->open(path.c_str());
    if (fd < 0) {
        error = describeOpenError(path, -fd);
        return false;
    }
    std::uint8_t mode = SPI_MODE_0;
    std::uint8_t bits = 8;
    std::uint8_t lsbFirst = 0;
    int r = spi_->ioctl(fd, SPI_IOC_WR_MODE, &mode);
    if (r >= 0) r = spi_->ioctl(fd, SPI_IOC_WR_LSB_FIRST, &lsbFirst);
    if (r >= 0) r = spi_->ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits);
    if (r < 0) {
        error = path + (-r == ENOTTY || -r == EINVAL ? std::string(": not an SPI device")
                                                     : ": " + std::string(std::strerror(-r)));
        spi_->close(fd);
        return false;
    }
    std::string gpioError;
    PortTarget target;
    target.base = kResetPort;
    if (!reset_.open(target, gpioError)) {
        error = "the RESET line: " + gpioError;
        spi_->close(fd);
        return false;
    }
    fd_ = fd;
    resetOpen_ = true;
    chunk_ = spi_->bufferSize();
    if (chunk_ == 0) chunk_ = 4096;
    transactions_ = 0;
    return true;
}

void SpidevBus::close() {
    if (resetOpen_) reset_.close();
    resetOpen_ = false;
    if (fd_ >= 0) spi_->close(fd_);
    fd_ = -1;
}

std::uint32_t SpidevBus::setSckHz(std::uint32_t hz) {
    if (fd_ < 0 || hz == 0) return 0;
    std::uint32_t speed = hz;
    if (spi_->ioctl(fd_, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) return 0;
    hz_ = hz;
    return hz_;
}

bool SpidevBus::setReset(bool high) {
    if (!resetOpen_) return false;
    reset_.write(kResetPort, high ? 0x01 : 0x00);
    return true;
}

bool SpidevBus::transfer(const std::uint8_t* out, std::uint8_t* in, std::size_t n) {
    if (fd_ < 0) return false;
    // One call per driver buffer: a page of instructions fits in one.
    for (std::size_t done = 0; done < n;) {
        const std::size_t len = n - done < chunk_ ? n - done : chunk_;
        spi_ioc_transfer t;
        std::memset(&t, 0, sizeof t);
        t.tx_buf = reinterpret_cast<std::uintptr_t>(out + done);
        t.rx_buf = reinterpret_cast<std::uintptr_t>(in + done);
        t.len = static_cast<std::uint32_t>(len);
        t.speed_hz = hz_;
        t.bits_per_word = 8;
        ++transactions_;
        if (spi_->ioctl(fd_, SPI_IOC_MESSAGE(1), &t) < 0) return false;
        done += len;
    }
    return true;
}

std::unique_ptr<PortIo> makeSpidevPort(const std::string& settings, std::string& error) {
    SpidevSettings parsed;
    if (!parseSpidevSettings(settings, parsed, error)) return nullptr;
    return std::make_unique<SpiBusPort>(
        std::make_unique<SpidevBus>(std::move(parsed), systemSpidevCalls(), systemGpioCalls()));
}

#else // no spidev

std::unique_ptr<PortIo> makeSpidevPort(const std::string& settings, std::string& error) {
    SpidevSettings parsed;
    if (!parseSpidevSettings(settings, parsed, error)) return nullptr;
    error = "KESTRO_PORT=spidev is not available on this platform (Linux only)";
    return nullptr;
}

#endif // __linux__

} // namespace kestro
