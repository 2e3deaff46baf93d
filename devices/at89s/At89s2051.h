// The AT89S2051 family: AT89S51 instructions plus a lock write with
// confirmation, the user fuses and the user signature row (single bytes and
// the whole page, to and from the image file). The AT89S8253 (At89s8253.h)
// takes all of this over with a 64-byte row and three lock bits.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/at89s/At89s.h"

namespace kestro {

// One fuse line per value bit: the text for a 1 (unprogrammed) and for a 0.
struct FuseLine {
    const char* ifOne;
    const char* ifZero;
};

class AT89S2051_ : public virtual AT89S51_ {
public:
    AT89S2051_();
    ~AT89S2051_() override;

    void writeLock(unsigned char code) override;
    int readSignatureByte(int index, unsigned char& out) override;
    void individualHelp() override;
    int extendedOperation(int argc, char** argv) override;

    // Bits as the chip holds them: 1 = unprogrammed.
    virtual void showLockBits(unsigned value);
    virtual void showFuseBits(unsigned value);
    virtual int readFuseBits();
    virtual void writeFuseBits(unsigned char value); // value bits: 1 = set
    virtual void writeUserPage();
    virtual void readUserPage(bool dump);
    virtual void writeUserByte(unsigned address, unsigned char data);
    virtual int readUserByte(unsigned address);
    virtual void showUserByte(unsigned address, unsigned char data);
    virtual void showFileSize(std::uint32_t size);
    virtual void saveUserPage();
    virtual bool loadUserPage();
    virtual void readUserPageToFile();
    virtual void writeUserPageFromFile();

    int userPageSize() const { return userPageSize_; }
    unsigned long userAddress() const { return userAddress_; }

protected:
    bool userAddressValid(); // prints the address error when not
    bool makeUserPage();     // prints the memory error when it cannot

    int userPageSize_ = 32;
    unsigned long userAddress_ = 0;
    unsigned char userByteValue_ = 0;
    std::unique_ptr<unsigned char[]> userPage_;
    std::uint32_t fileSize_ = 0;
    int userWriteCount_ = 0;

    // What differs between the family members, as data.
    unsigned lockMask_ = 3; // LB1, LB2
    int lockCount_ = 2;
    int signatureCount_ = 3;
    const FuseLine* fuseLines_; // four lines, bits 0..3
};

class AT89S4051_ : public virtual AT89S2051_ {
public:
    AT89S4051_();
};

} // namespace kestro
