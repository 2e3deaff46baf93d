#include "port/DirectPort.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "port/Host.h"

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

    // A run installed with rights for raw I/O opens the port with them,
    // before it gives them up, and again when it drives the lines: the
    // second open gives the first one's answer.
    bool open(const PortTarget& target, std::string& error) override {
        if (granted_ && base_ == target.base) return true;
        if (!refusal_.empty() && refusedBase_ == target.base) {
            error = refusal_;
            return false;
        }
        close();
        char buf[240];
        if (runsPrivileged() && realUserId() != 0 && !parallelPortBase(target.base, ioports())) {
            std::snprintf(buf, sizeof buf,
                          "port %x(HEX) is not a parallel port: installed setuid or with "
                          "capabilities, KESTRO_PORT=direct opens only 378, 278, 3BC and the "
                          "parport regions of /proc/ioports",
                          static_cast<unsigned>(target.base));
            return refuse(target.base, buf, error);
        }
        if (ioperm(target.base, 3, 1) != 0) {
            const int err = errno;
            std::snprintf(buf, sizeof buf, "ioperm refused for ports %x..%x(HEX): %s%s",
                          static_cast<unsigned>(target.base), target.base + 2u, std::strerror(err),
                          err == EPERM ? " (KESTRO_PORT=direct needs root)" : "");
            return refuse(target.base, buf, error);
        }
        base_ = target.base;
        granted_ = true;
        return true;
    }
    bool needsPrivileges() const override { return true; }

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
    bool refuse(std::uint16_t base, const char* why, std::string& error) {
        refusedBase_ = base;
        refusal_ = error = why;
        return false;
    }
    // Read with the installed rights: without them the kernel shows every
    // address as 0.
    static std::string ioports() {
        std::ifstream in("/proc/ioports");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::uint16_t base_ = 0;
    bool granted_ = false;
    std::uint16_t refusedBase_ = 0;
    std::string refusal_;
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

bool parallelPortBase(std::uint16_t base, const std::string& ioports) {
    if (base == 0x378 || base == 0x278 || base == 0x3BC) return true;
    std::istringstream lines(ioports);
    std::string line;
    // "  0378-037a : parport0", nested regions indented.
    while (std::getline(lines, line)) {
        const std::size_t dash = line.find('-'), colon = line.find(" : ");
        if (dash == std::string::npos || colon == std::string::npos || dash > colon) continue;
        if (line.compare(colon + 3, 7, "parport") != 0) continue;
        char* end = nullptr;
        const unsigned long first = std::strtoul(line.c_str(), &end, 16);
        if (end != line.c_str() + dash) continue;
        const unsigned long last = std::strtoul(line.c_str() + dash + 1, &end, 16);
        if (end != line.c_str() + colon) continue;
        if (first <= base && base + 2ul <= last) return true;
    }
    return false;
}

} // namespace kestro
