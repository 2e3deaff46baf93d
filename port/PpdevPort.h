// The Linux parallel-port device (/dev/parportN, the ppdev driver) as a port
// backend. The port is claimed exclusively for the run and released at the
// end. Register reads and writes at base, base+1 and base+2 become the data,
// status and control requests; the kernel hands over raw PC register values
// (BUSY and the inverted control lines included), so nothing is converted.
#pragma once

#include <memory>
#include <string>

#include "port/PortIo.h"

namespace kestro {

// The system calls ppdev needs, behind a seam so tests can fake the kernel.
class PpdevCalls {
public:
    virtual ~PpdevCalls() = default;
    // A file descriptor, or -errno.
    virtual int open(const char* path) = 0;
    // 0, or -errno. arg points at the request's argument (or is null).
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void close(int fd) = 0;
};

std::unique_ptr<PpdevCalls> systemPpdevCalls();

class PpdevPort final : public PortIo {
public:
    // procRoot holds one folder per port with its base-addr file
    // (/proc/sys/dev/parport); devRoot holds the parportN device nodes.
    explicit PpdevPort(std::unique_ptr<PpdevCalls> calls = systemPpdevCalls(),
                       std::string procRoot = "/proc/sys/dev/parport",
                       std::string devRoot = "/dev");
    ~PpdevPort() override;

    bool open(const PortTarget& target, std::string& error) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    void close() override;

    // The device node for a target: the port whose kernel base address is
    // the target's base; failing that, for the standard addresses, LPT1 is
    // parport0 and LPT2 parport1. Empty (and a reason in error) when a
    // user-set address matches no port the kernel knows.
    std::string devicePath(const PortTarget& target, std::string& error) const;

private:
    [[noreturn]] void lost(const char* what, int err);

    std::unique_ptr<PpdevCalls> calls_;
    std::string procRoot_;
    std::string devRoot_;
    std::string path_;
    int fd_ = -1;
    bool claimed_ = false;
    std::uint16_t base_ = 0;
};

} // namespace kestro
