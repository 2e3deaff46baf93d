// One PC parallel port: base address resolution, register initialisation and
// single-bit operations. Each set/clear is exactly one register read and one
// write (tests one read): these operations are the program's time base.
#pragma once

#include <cstdint>
#include <string>

#include "port/PortIo.h"

namespace kestro {

class CNixbLpt;

class LPTPORTS_ {
public:
    LPTPORTS_();
    virtual ~LPTPORTS_();
    LPTPORTS_(const LPTPORTS_&) = delete;
    LPTPORTS_& operator=(const LPTPORTS_&) = delete;

    // Inline, as everything below that a bit transfer uses: each line
    // toggle is one of these.
    std::uint8_t readPort(std::uint16_t port) { return portIo().read(port); }
    void writePort(std::uint16_t port, std::uint8_t value) { portIo().write(port, value); }

    // Data register D0..D7. Return -1 without touching the port when there
    // is no base address, else 0. Every set/clear is one read and one write
    // of the register: no shadow copy.
    int setData(int bit) { return changeBit(0, bit, true); }
    int clearData(int bit) { return changeBit(0, bit, false); }
    // The data register as last written. Its lines are ours alone, so the
    // copy is what the register holds: a clock-timed bit changes a line with
    // one write and no read.
    std::uint8_t dataLatch() const { return data_; }
    void writeData(std::uint8_t value) {
        if (base_ == 0) return;
        data_ = value;
        writePort(static_cast<std::uint16_t>(base_), value);
    }
    // Control register: only these five exist.
    int setControl0() { return changeBit(2, 0, true); }
    int setControl1() { return changeBit(2, 1, true); }
    int setControl3() { return changeBit(2, 3, true); }
    int clearControl1() { return changeBit(2, 1, false); }
    int clearControl2() { return changeBit(2, 2, false); }
    // Status register tests: 1/0, or -1 without a base address.
    int testSelect() { return statusBit(4); } // pin 13
    int testPaper() { return statusBit(5); }  // pin 12 (PE)
    int testAck() { return statusBit(6); }    // pin 10
    // Pin 11 level: the port hardware inverts BUSY, so status bit 7 reads 0
    // when the pin is high.
    int testBusy() { return base_ == 0 ? -1 : statusBit(7) ^ 1; }

    // 1 opened and locked by the driver, 0 opened, -1 no base address (or
    // the port backend refused; its reason is on stderr), -2 link failure.
    int openLpt(int lptNumber);
    // What openLpt(lptNumber) would ask the port backend to open; false when
    // there is no valid base address for it.
    bool portTarget(int lptNumber, PortTarget& target) const;
    void setUserAddress(int address);
    int baseAddress() const { return base_; }
    int userAddressSet() const { return userSet_; }
    void setCable(int cable) { cable_ = cable; }
    int cable() const { return cable_; }
    int lptNumber() const { return lpt_; }
    int unlockPort(int lptNumber);
    // Told to the port backend at open (the simulator models this device).
    void setTargetName(const char* name) { targetName_ = name ? name : ""; }

protected:
    int lpt_ = 1;
    int base_ = 0x378;
    int userSet_ = 0;
    CNixbLpt* link_ = nullptr;
    int cable_ = 0;
    std::string targetName_;
    std::uint8_t data_ = 0xFF;

private:
    static std::uint8_t changed(std::uint8_t v, int bit, bool set) {
        return static_cast<std::uint8_t>(set ? v | (1u << bit) : v & ~(1u << bit));
    }
    // Register at base_ + offset: 0 data, 2 control.
    int changeBit(int offset, int bit, bool set) {
        if (base_ == 0) return -1;
        const auto a = static_cast<std::uint16_t>(base_ + offset);
        const std::uint8_t v = changed(readPort(a), bit, set);
        if (offset == 0) data_ = v;
        writePort(a, v);
        return 0;
    }
    int statusBit(int bit) {
        if (base_ == 0) return -1;
        return (readPort(static_cast<std::uint16_t>(base_ + 1)) >> bit) & 1;
    }
};

} // namespace kestro
