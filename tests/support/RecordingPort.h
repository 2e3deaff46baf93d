// A port backend for unit tests that logs every register access and models
// the three registers of a PC parallel port: the data and control latches
// read back what was written, the status register reads a scripted value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/PortIo.h"

namespace kestro::test {

struct PortAccess {
    bool write = false;
    std::uint16_t port = 0;
    std::uint8_t value = 0; // written, or returned by the read
};

class RecordingPort : public PortIo {
public:
    bool open(const PortTarget& target, std::string& error) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    void close() override { ++closes; }

    std::size_t reads() const;
    std::size_t writes() const;
    void clear() { log.clear(); }

    // Registers, relative to the base the port was opened with (0x378 until then).
    std::uint16_t base = 0x378;
    std::uint8_t data = 0x00;
    std::uint8_t control = 0x00;
    std::uint8_t status = 0x00;           // read when the queue is empty
    std::deque<std::uint8_t> statusQueue; // consumed by the next status reads

    std::vector<PortAccess> log;
    bool logging = true;

    std::string openError; // non-empty: open() fails with it
    PortTarget target;
    int opens = 0;
    int closes = 0;
};

// Installs a fresh backend of type T for a scope and puts the previous one
// back afterwards.
template <class T>
class InstalledPort {
public:
    template <class... Args>
    explicit InstalledPort(Args&&... args)
        : port_(new T(std::forward<Args>(args)...)),
          previous_(setPortIo(std::unique_ptr<PortIo>(port_))) {}
    ~InstalledPort() { setPortIo(std::move(previous_)); }
    InstalledPort(const InstalledPort&) = delete;
    InstalledPort& operator=(const InstalledPort&) = delete;
    T& operator*() const { return *port_; }
    T* operator->() const { return port_; }

private:
    T* port_;
    std::unique_ptr<PortIo> previous_;
};

} // namespace kestro::test
