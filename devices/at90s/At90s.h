// Drivers of the classic AVR devices (AT90S). AT90S8515_ carries the AVR
// serial instruction set that every AVR driver inherits: active-low RESET,
// word-addressed flash byte frames, EEPROM frames, chip erase, lock write and
// signature. All memories are moved byte by byte by the front end.
#pragma once

#include "devices/Legend.h"
#include "engine/SpiChip.h"

namespace kestro {

struct AvrWriteTiming;
struct PollingWait;

// The lock and fuse byte of the AT90S8535 branch (also the ATtiny22's):
// Lock 1 in bit 7, Lock 2 in bit 6, SPIEN in bit 5, the start-up fuse in bit 0.
inline constexpr LegendBit kLockByteLockBits[] = {{7, "Lock 1"}, {6, "Lock 2"}};
inline constexpr LegendBit kLockByteRcenBits[] = {{0, "RCEN"}, {5, "SPIEN"}};
inline constexpr Legend kLockByteLockLegend = makeLegend(kPlainStyle, kLockByteLockBits);
inline constexpr Legend kLockByteRcenLegend = makeLegend(kPlainStyle, kLockByteRcenBits);

class AT90S8515_ : public virtual SPI_CHIP {
public:
    AT90S8515_();

    ~AT90S8515_() override;
    void assertReset() override;  // RESET low: the AVR is held in reset
    void releaseReset() override; // RESET high: the AVR runs
    int readCodeByte(unsigned long address) override;
    void writeCodeByte(unsigned long address, unsigned char data) override;
    void chipErase() override;
    void writeLock(unsigned char code) override; // bit0 LB1, bit1 LB2; 1 = set
    int readEepromByte(unsigned long address) override;
    void writeEepromByte(unsigned long address, unsigned char data) override;
    int readSignatureByte(int index, unsigned char& out) override;
    void individualHelp() override;

protected:
    // One 4-byte serial instruction; returns the byte clocked in with the last.
    unsigned char sendFrame(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4);
    // The same for an instruction whose answer nobody reads: on a byte link
    // it joins the batch.
    void postFrame(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4);
    // A location being written reads as the chip's polling value until the
    // write is done, so a byte equal to that value cannot be polled: wait the
    // full write time instead.
    void waitOutWrite(const PollingWait& wait, unsigned char data);
    // Fuse and lock bytes are written in the chip's own time. Unless the
    // chip was just polled ready (`polled`: waitReady ran after the write),
    // wait that time out before anything else can cut the write short (the
    // end of programming mode above all).
    void waitOutFuseWrite(bool polled);

    void noteFrame(unsigned char b1, unsigned char b2);
    const AvrWriteTiming* writeTiming_;
    bool pollsReady_ = false; // waitReady polls RDY/BSY (the later megaAVR and ATtiny chips)
};

// AT90S8535 branch: lock and fuse bits readable (one byte), start-up fuse writable.
class AT90S8535_ : public virtual AT90S8515_ {
public:
    AT90S8535_();

    ~AT90S8535_() override;
    void individualHelp() override;
    int extendedOperation(int argc, char** argv) override; // /RLOCK /RFUSE /WFUSE=
    virtual unsigned char readLockByte();
    virtual unsigned char readFuseByte();
    virtual void writeFuseBits(unsigned char value); // bit0 = 1: program the start-up fuse
    void writeLock(unsigned char code) override;     // read back: LB1, LB2 in bits 7, 6

protected:
    int runLockFuseOptions(int argc, char** argv, const Legend& fuseLegend);
};

class AT90S2313_ : public virtual AT90S8515_ {
public:
    AT90S2313_();
};

class AT90S2323_ : public virtual AT90S8535_ {
public:
    AT90S2323_();

    void individualHelp() override;
    int extendedOperation(int argc, char** argv) override; // start-up fuse is RCEN
};

class AT90S4414_ : public virtual AT90S8515_ {
public:
    AT90S4414_();
};

class AT90S4434_ : public virtual AT90S8535_ {
public:
    AT90S4434_();
};

class AT90S1200_ : public virtual AT90S8515_ {
public:
    AT90S1200_();
};

} // namespace kestro
