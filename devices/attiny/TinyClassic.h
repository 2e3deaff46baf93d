// Drivers of the byte-wise ATtiny devices (ATtiny12, ATtiny15, ATtiny22),
// built on the AT90S8535 driver: its frames and lock write, their own fuse
// options with confirmed writes, calibration byte (ATtiny12) and legends.
#pragma once

#include "devices/at90s/At90s.h"

namespace kestro {

struct ExtOption;

class TINY12_ : public virtual AT90S8535_ {
public:
    TINY12_();

    ~TINY12_() override;
    void individualHelp() override;
    int extendedOperation(int argc, char** argv) override; // /RLOCK /RFUSE /READCB /WFUSE=
    unsigned char readFuseByte() override;
    virtual unsigned char readCalibrationByte();
    void writeFuseBits(unsigned char value) override; // asks first; 1 bits are programmed
    virtual void showLockBits(unsigned char held);
    virtual void showFuseBits(unsigned char held);
    void writeLock(unsigned char code) override; // read back: LB1, LB2 in bits 1, 2

protected:
    int runTinyOptions(int argc, char** argv, const ExtOption* options, int count);
    // Shows the byte the chip will hold, asks, and on Y sends the fuse write
    // and reads back the bits of `mask`.
    void confirmAndWriteFuse(unsigned char held, unsigned mask);
};

class TINY15_ : public virtual TINY12_ {
public:
    TINY15_();

    ~TINY15_() override;
    void individualHelp() override;
    int extendedOperation(int argc, char** argv) override; // /RLOCK /RFUSE /WFUSE=
    void writeFuseBits(unsigned char value) override;      // bits 2 and 3 always sent as 1
    void showFuseBits(unsigned char held) override;
};

class TINY22_ : public virtual AT90S8535_ {
public:
    TINY22_();

    ~TINY22_() override;
    virtual void showLockBits(unsigned char held);
    virtual void showFuseBits(unsigned char held);
    int extendedOperation(int argc, char** argv) override; // /RLOCK /RFUSE /WFUSE=
    void writeFuseBits(unsigned char value) override;      // RCEN, asks first
    void individualHelp() override;
};

} // namespace kestro
