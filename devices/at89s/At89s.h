// Drivers of the byte-mode 8051-core devices: AT89S8252 and AT89S53 with the
// three-byte instruction format, AT89S51 and AT89S52 with the four-byte one.
// The small and paged AT89S devices build on AT89S51_ (At89s2051.h).
#pragma once

#include "engine/SpiChip.h"

namespace kestro {

// RESET is active high on every 8051 core; the base sequences already drive
// the line that way once the reset-high flag is set at open.
class AT89S8252_ : public virtual SPI_CHIP {
public:
    AT89S8252_();
    int openPort(int lptNumber) override;
    int connect() override;
    void individualHelp() override;
    void chipErase() override;
    void writeLock(unsigned char code) override;

protected:
    // Waits out a lock, fuse or user-row write (the datasheet time) before
    // anything else, or the end of programming mode, can cut it short.
    void waitOutFuseWrite(unsigned counted = 0);
};

// 12 KB of code: address bit 13 rides in bit 2 of the first byte.
class AT89S53_ : public virtual AT89S8252_ {
public:
    AT89S53_();
    int readCodeByte(unsigned long address) override;
    void writeCodeByte(unsigned long address, unsigned char data) override;
    void individualHelp() override;
};

class AT89S51_ : public virtual AT89S8252_ {
public:
    AT89S51_();
    int readCodeByte(unsigned long address) override;
    void writeCodeByte(unsigned long address, unsigned char data) override;
    void chipErase() override;
    // Lock modes 0..m are programmed one after the other, m = code AND 3.
    void writeLock(unsigned char code) override;
    virtual int readLockBits();
    int readSignatureByte(int index, unsigned char& out) override;
    void individualHelp() override;
    int connect() override;
    int extendedOperation(int argc, char** argv) override;

protected:
    // One four-byte instruction; returns the byte clocked in with the last.
    unsigned char instruction(unsigned char b1, unsigned char b2, unsigned char b3,
                              unsigned char b4 = 0x00);
};

class AT89S52_ : public virtual AT89S51_ {
public:
    AT89S52_();
};

} // namespace kestro
