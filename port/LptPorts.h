// One PC parallel port: base address resolution, register initialisation and
// single-bit operations. Each set/clear is exactly one register read and one
// write (tests one read): these operations are the program's time base.
#pragma once

#include <cstdint>
#include <string>

namespace kestro {

class CNixbLpt;

class LPTPORTS_ {
public:
    LPTPORTS_();
    virtual ~LPTPORTS_();
    LPTPORTS_(const LPTPORTS_&) = delete;
    LPTPORTS_& operator=(const LPTPORTS_&) = delete;

    std::uint8_t readPort(std::uint16_t port);
    void writePort(std::uint16_t port, std::uint8_t value);

    // Data register D0..D7. Return -1 without touching the port when there
    // is no base address, else 0.
    int setData(int bit);
    int clearData(int bit);
    // Control register: only these five exist.
    int setControl0();
    int setControl1();
    int setControl3();
    int clearControl1();
    int clearControl2();
    // Status register tests: 1/0, or -1 without a base address.
    int testSelect(); // bit 4, pin 13
    int testPaper();  // bit 5, pin 12 (PE)
    int testAck();    // bit 6, pin 10
    int testBusy();   // pin 11 level: 1 when status bit 7 reads 0

    // 1 opened and locked by the driver, 0 opened, -1 no base address (or
    // the port backend refused; its reason is on stderr), -2 link failure.
    int openLpt(int lptNumber);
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
};

} // namespace kestro
