// AT103_: the root of the megaAVR family (ATmega103 driver). Program memory
// is written a page at a time: image bytes are collected into a page buffer
// in the PC, loaded into the chip's page buffer one byte at a time and
// committed with one write-page instruction. It also carries the machinery
// of the lock, fuse and calibration options that every option group uses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/ExtOptions.h"
#include "devices/at90s/At90s.h"
#include "devices/megaavr/Legends.h"
#include "devices/megaavr/OptionGroups.h"

namespace kestro {

class AT103_ : public virtual AT90S8515_ {
public:
    AT103_();
    ~AT103_() override;
    AT103_(const AT103_&) = delete;
    AT103_& operator=(const AT103_&) = delete;

    virtual void showFuseLow(unsigned char value);
    virtual void flushPage();
    virtual void writePage(unsigned long pageBase);
    virtual void loadPageByte(int index, unsigned char data);
    // Collects one image byte; a byte outside the collected page writes that page first.
    void writeCodeByte(unsigned long address, unsigned char data) override;
    void individualHelp() override;
    int extendedOperation(int argc, char** argv) override;
    void writeCodePaged(int eraseFirst) override;
    virtual unsigned char readLockBits();
    virtual unsigned char readFuseLow();
    virtual void writeFuseLow(unsigned char value);
    virtual void loadExtendedAddress(unsigned char bank);

    // Declared once for the whole family; each option group uses those its
    // chips have.
    virtual void showLockBits(unsigned char value);
    virtual void showFuseHigh(unsigned char value);
    virtual void showFuseExtended(unsigned char value);
    virtual unsigned char readFuseHigh();
    virtual unsigned char readFuseExtended();
    virtual void writeFuseHigh(unsigned char value);
    virtual void writeFuseExtended(unsigned char value);
    virtual unsigned char readCalibrationByte();
    virtual void readCalibration();

    // The ATmega103/603 lock write is the classic AVR one, read back.
    void writeLock(unsigned char code) override;

    int loadPulses() const { return loadPulses_; }
    int pageWritePulses() const { return pageWritePulses_; }
    const AvrTexts& texts() const { return *texts_; }

protected:
    enum class AvrByte { Lock, FuseLow, FuseHigh, FuseExtended };

    int runOptionGroup(int argc, char** argv, const OptionGroup& group);

    // Shows the byte (legend and datasheet notation of `stored`, the byte the
    // chip will hold; -1: b4), warns of a lock-out, asks " Are you shure ?
    // (Y/N)"; on Y or y sends the instruction (and waits when asked) and reads
    // the byte back, otherwise prints the refusal.
    void confirmedWrite(AvrByte which, unsigned char shown, const char* refusal, unsigned char b2,
                        unsigned char b3, unsigned char b4, bool wait, int stored = -1);
    void showByte(AvrByte which, unsigned char value);
    unsigned char readByte(AvrByte which);
    const char* byteName(AvrByte which) const;
    // A read option: the legend, then the byte in datasheet notation.
    void showRead(AvrByte which);
    // Reads a written lock or fuse byte back; one that did not take is
    // reported and fails the run.
    void verifyWritten(AvrByte which, unsigned char stored);
    // "CB=%02x\n" with readCalibrationByte().
    void printCalibrationByte();
    void useTexts(DeviceIndex device) { texts_ = &avrTexts(device); }
    // Without RDY/BSY polling, the chip must not hear the next instruction
    // before its page write time has passed.
    void waitOutPageWrite(std::uint64_t started); // monotonic time of the write instruction

    // Fuse writes asked together: each shown and warned of, then one
    // confirmation for all of them.
    struct PendingWrite {
        AvrByte which;
        unsigned char b2, b3, b4;
        bool wait;
        unsigned char held;
    };
    int runWriteBatch(int argc, char** argv, const OptionGroup& group, const int (&found)[8],
                      int count);

    const AvrTexts* texts_;
    std::vector<PendingWrite>* batch_ = nullptr; // set while a batch is shown
    int firstByte_ = 1;
    std::unique_ptr<unsigned char[]> pageBuffer_;
    std::uint32_t pageBase_ = 0;
    std::uint8_t pageBank_ = 0;
    int pageSize_ = 0;
    std::uint8_t spienLine_ = 0;
    std::uint8_t loadPulses_ = 100;
    int pageWritePulses_ = 4000;
    // The write-page instruction repeats the address low byte in its fourth
    // byte, which the chips ignore; the ATmega645/6450 take it only as 0.
    bool pageWriteEcho_ = true;
};

class AT603_ : public virtual AT103_ {
public:
    AT603_();
};

} // namespace kestro
