#include "port/DirectPort.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/io.h>)
#define KESTRO_DIRECT_IO 1
#include <sys/io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace kestro {

#if defined(KESTRO_DIRECT_IO)

namespace {

class DirectPort final : public PortIo {
public:
    ~DirectPort() override { close(); }

    bool open(const PortTarget& target, std::string& error) override {
        close();
        if (ioperm(target.base, 3, 1) != 0) {
            const int err = errno;
            char buf[160];
            std::snprintf(buf, sizeof buf, "ioperm refused for ports %x..%x(HEX): %s%s",
                          static_cast<unsigned>(target.base), target.base + 2u, std::strerror(err),
                          err == EPERM ? " (KESTRO_PORT=direct needs root)" : "");
            error = buf;
            return false;
        }
        base_ = target.base;
        granted_ = true;
        return true;
    }

    // Only the three granted ports are touched: anything else would fault.
    std::uint8_t read(std::uint16_t port) override {
        if (!granted_ || static_cast<unsigned>(port - base_) > 2u) return 0xFF;
        return inb(port);
    }

    void write(std::uint16_t port, std::uint8_t value) override {
        if (!granted_ || static_cast<unsigned>(port - base_) > 2u) return;
        outb(value, port);
    }

    void close() override {
        if (granted_) ioperm(base_, 3, 0);
        granted_ = false;
    }

private:
    std::uint16_t base_ = 0;
    bool granted_ = false;
};

} // namespace

bool directPortAvailable() {
    return true;
}

std::unique_ptr<PortIo> makeDirectPort(std::string&) {
    return std::make_unique<DirectPort>();
}

#else

bool directPortAvailable() {
    return false;
}

std::unique_ptr<PortIo> makeDirectPort(std::string& error) {
    error = "KESTRO_PORT=direct is not available on this platform (x86 Linux only)";
    return nullptr;
}

#endif

} // namespace kestro
