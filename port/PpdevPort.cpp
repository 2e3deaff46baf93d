#include "port/PpdevPort.h"

#if defined(__linux__)

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "port/Host.h"

namespace kestro {
namespace {

class SystemPpdev final : public PpdevCalls {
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

// The number N of a "parportN" name, or -1.
int portNumber(const std::string& name) {
    if (name.rfind("parport", 0) != 0 || name.size() == 7 || name.size() > 9) return -1;
    int n = 0;
    for (std::size_t i = 7; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::string describeOpenError(const std::string& path, int err) {
    switch (err) {
    case ENOENT:
        return path + ": no such device (no parallel port, or the parport_pc and ppdev "
                      "modules are not loaded)";
    case EACCES:
    case EPERM:
        return path + ": permission denied (join the lp group: sudo usermod -aG lp $USER, "
                      "then log in again)";
    case ENXIO:
    case ENODEV:
        return path + ": no parallel port behind this device";
    default:
        return path + ": " + std::strerror(err);
    }
}

} // namespace

std::unique_ptr<PpdevCalls> systemPpdevCalls() {
    return std::make_unique<SystemPpdev>();
}

PpdevPort::PpdevPort(std::unique_ptr<PpdevCalls> calls, std::string procRoot, std::string devRoot)
    : calls_(std::move(calls)), procRoot_(std::move(procRoot)), devRoot_(std::move(devRoot)) {}

PpdevPort::~PpdevPort() {
    close();
}

std::string PpdevPort::devicePath(const PortTarget& target, std::string& error) const {
    // The kernel lists each port it drives with its I/O base (decimal, the
    // first number of base-addr).
    std::vector<int> matches;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(procRoot_, ec), end; !ec && it != end;
         it.increment(ec)) {
        const int n = portNumber(it->path().filename().string());
        if (n < 0) continue;
        std::ifstream in(it->path() / "base-addr");
        unsigned long base = 0;
        if (in >> base && base == target.base) matches.push_back(n);
    }
    if (!matches.empty())
        return devRoot_ + "/parport" +
               std::to_string(*std::min_element(matches.begin(), matches.end()));
    if (target.userAddress) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "no parallel port at %x(HEX) is known to the kernel (see %s); "
                      "KESTRO_PORT=direct drives other cards",
                      static_cast<unsigned>(target.base), procRoot_.c_str());
        error = buf;
        return {};
    }
    return devRoot_ + "/parport" + std::to_string(target.lptNumber == 2 ? 1 : 0);
}

bool PpdevPort::open(const PortTarget& target, std::string& error) {
    close();
    base_ = target.base;
    path_ = devicePath(target, error);
    if (path_.empty()) return false;
    const int fd = calls_->open(path_.c_str());
    if (fd < 0) {
        error = describeOpenError(path_, -fd);
        return false;
    }
    fd_ = fd;
    // Exclusive: no other driver (lp) or program may use the port meanwhile.
    // Registration then also fails rather than waiting for a busy port.
    int r = calls_->ioctl(fd_, PPEXCL, nullptr);
    if (r == 0) r = calls_->ioctl(fd_, PPCLAIM, nullptr);
    if (r != 0) {
        const int err = -r;
        if (err == ENXIO || err == EBUSY)
            error = path_ + ": port busy (another driver such as lp, or another program, holds it)";
        else
            error = path_ + ": cannot claim the port: " + std::strerror(err);
        calls_->close(fd_);
        fd_ = -1;
        return false;
    }
    claimed_ = true;
    return true;
}

void PpdevPort::lost(const char* what, int err) {
    // Stop touching the port before the exit path runs finish().
    claimed_ = false;
    std::fprintf(stderr, "kestro: %s: lost the port (%s: %s)\n", path_.c_str(), what,
                 std::strerror(err));
    exitProgram(1);
}

std::uint8_t PpdevPort::read(std::uint16_t port) {
    if (!claimed_) return 0xFF;
    unsigned long request;
    switch (port - base_) {
    case 0:
        request = PPRDATA;
        break;
    case 1:
        request = PPRSTATUS;
        break;
    case 2:
        request = PPRCONTROL;
        break;
    default:
        return 0xFF;
    }
    unsigned char value = 0xFF;
    const int r = calls_->ioctl(fd_, request, &value);
    if (r != 0) lost("read", -r);
    return value;
}

void PpdevPort::write(std::uint16_t port, std::uint8_t value) {
    if (!claimed_) return;
    unsigned long request;
    unsigned char v = value;
    switch (port - base_) {
    case 0:
        request = PPWDATA;
        break;
    case 2:
        // The kernel takes the four line bits; bit 5 would turn the data
        // lines round and bit 4 is its own interrupt enable.
        request = PPWCONTROL;
        v = static_cast<unsigned char>(value & 0x0F);
        break;
    default:
        return; // the status register is input only
    }
    const int r = calls_->ioctl(fd_, request, &v);
    if (r != 0) lost("write", -r);
}

void PpdevPort::close() {
    if (claimed_) calls_->ioctl(fd_, PPRELEASE, nullptr);
    claimed_ = false;
    if (fd_ >= 0) calls_->close(fd_);
    fd_ = -1;
}

} // namespace kestro

#endif // __linux__
