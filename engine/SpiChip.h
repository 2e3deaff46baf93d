// SPI_CHIP: the base of every device driver. Identity and memory geometry,
// the cable line operations and bit-level transfer, connect, power-up and
// reset, deadlines, progress lines, status polling, and the 35 virtual
// operations through which the front end drives the selected device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/SckTiming.h"
#include "port/Host.h"
#include "port/LptPorts.h"
#include "port/NixbLpt.h"
#include "port/SpiBus.h"

namespace kestro {

struct LineStep;

// What a device hands the base class: name and memory geometry in bytes. A
// page size of 1 means the front end moves that memory byte by byte.
struct DeviceGeometry {
    const char* name;
    int romSize;
    int eepromSize;
    int codeWritePage;
    int codeReadPage;
    int eepromWritePage;
    int eepromReadPage;
};

class SPI_CHIP : public virtual LPTPORTS_ {
public:
    SPI_CHIP(const char* name, int romSize, int eepromSize, int codeWritePage, int codeReadPage,
             int eepromWritePage, int eepromReadPage);
    explicit SPI_CHIP(const DeviceGeometry& g)
        : SPI_CHIP(g.name, g.romSize, g.eepromSize, g.codeWritePage, g.codeReadPage,
                   g.eepromWritePage, g.eepromReadPage) {}

    // The virtual operations, in slot order.
    virtual ~SPI_CHIP();
    virtual int connect(); // 0 connected, 1 failed
    virtual void setInitialDelay(int n);
    virtual void resetCpu();
    virtual int readSignatureByte(int index, unsigned char& out); // < 0: no such byte
    virtual int openPort(int lptNumber);
    virtual void finish();
    virtual void delay(unsigned n);
    virtual void assertReset();
    virtual void releaseReset();
    virtual void powerUp();
    virtual int readCodeByte(unsigned long address);
    virtual void writeCodeByte(unsigned long address, unsigned char data);
    virtual void chipErase();
    virtual void writeLock(unsigned char code);
    virtual int readEepromByte(unsigned long address);
    virtual void writeEepromByte(unsigned long address, unsigned char data);
    virtual int extendedOperation(int argc, char** argv); // nonzero: handled
    virtual void individualHelp();
    virtual void writeCodePaged(int eraseFirst);
    virtual void readCodePaged();
    virtual void eraseEepromPaged();
    virtual void readEepromPaged();
    virtual void writeEepromPaged();
    virtual void setBeforePulse(int n);
    virtual void setPulseWidth(int n);
    virtual void setAfterPulse(int n);
    virtual void showVerifyProgress(unsigned long address, int written, int read,
                                    unsigned long errors);
    virtual void showDataProgress(unsigned long address, int data);
    virtual int waitReady();
    virtual int pollStatus(); // 1 on time-out
    virtual unsigned long nextAddress(unsigned long value);
    virtual void showEepromPageWritten(unsigned long address, int pageSize);
    virtual void showPageWritten(unsigned long address);
    virtual void showPageRead(unsigned long address);

    // Cable line operations (map per cable type of the port part).
    void sckHigh();
    void sckLow();
    void mosiHigh();
    void mosiLow();
    int misoRead(); // -1 without a port address; callers treat nonzero as 1
    void resetLineHigh();
    void resetLineLow();
    void select();
    void deselect();
    void resetDriverOn();
    void resetDriverOff();

    // Bit-level transfer.
    int sendBit(int bit);
    unsigned char transferByte(unsigned char out);
    void sckPulse();
    // Waits out a write the chip times itself: `counted` delay units (sized
    // for ports of one access per microsecond) and, whatever the port's
    // speed, at least `us` microseconds on the monotonic clock. Clock-timed,
    // the clock alone.
    void waitWriteTime(std::uint32_t us, unsigned counted);
    // The same for a write that started at `startMicros` of the monotonic
    // clock (read with writeStart() just after the write instruction).
    void waitWriteTimeFrom(std::uint64_t startMicros, std::uint32_t us, unsigned counted);
    std::uint64_t writeStart();

    // SCK timing. A request (/CLOCK=, /SCK=) is applied when the port opens,
    // where the family is known; the bit cells are then timed on the host's
    // monotonic clock, and the waits are the datasheet's.
    void setSckRequest(const SckRequest& request) { sckRequest_ = request; }
    bool clockTimed() const { return sckPhaseNs_ != 0; }
    std::uint32_t sckPhaseNs() const { return sckPhaseNs_; }
    SckFamily sckFamily() const { return resetHigh_ ? SckFamily::kAt89 : SckFamily::kAvr; }
    // Clock-timed: whether the last instruction started a write that
    // polling has to wait out (reads and page loads do not), and the
    // datasheet's time of that write: on a byte link polling starts once it
    // has passed, so that a page costs one poll, not dozens of transfers.
    void noteWriteStarted(bool started, std::uint32_t expectUs = 0) {
        writePending_ = started;
        if (started) expectUs_ = expectUs;
    }

    // ---- the link: how instructions reach the chip ----
    // The byte link (spidev, FTDI) when the port backend is one; null: the
    // lines of the parallel port or GPIO, shifted bit by bit.
    SpiBus* byteLink() const { return bus_; }
    // One instruction with the answer of each byte (in may be null); returns
    // the answer of the last. On the lines the bytes go out at once; on a
    // byte link with what waits in the batch, in one transfer.
    unsigned char exchange(const std::uint8_t* out, std::uint8_t* in, std::size_t n);
    // Bytes whose answers nobody reads: on a byte link they wait in the
    // batch until an answer is needed, a wait starts or the run ends.
    void post(const std::uint8_t* out, std::size_t n);
    // Sends what waits in the batch.
    void flushLink();
    using ReadByte = int (SPI_CHIP::*)(unsigned long);
    // n reads from `first` on into out. On a byte link they go as one batch:
    // the answer of each read is the last byte its instruction shifted.
    void readRun(ReadByte read, unsigned long first, std::size_t n, std::uint8_t* out);
    // Reads a run takes at a time on a byte link.
    static constexpr std::size_t kReadRun = 256;

    // Deadline on whole seconds of the local clock.
    void startDeadline(unsigned seconds);
    int deadlineReached();
    // Escape: "  Escape pressed!", finish, exit status 1.
    void checkEscape();
    void beginProgramming();
    // Whether the last beginProgramming() got the programming handshake.
    bool connected() const { return connected_; }
    void setResetDelay(unsigned n);

    void setJob(const char* fileName, unsigned long startAddress, unsigned long size, int mode);
    void getJob(unsigned long& startAddress, unsigned long& size, int& mode) const;

    const char* deviceName() const { return name_; }
    unsigned long codeSize() const { return static_cast<unsigned long>(romSize_); }
    unsigned long eepromSize() const { return static_cast<unsigned long>(eepromSize_); }
    int codeWritePage() const { return codeWritePage_; }
    int codeReadPage() const { return codeReadPage_; }
    int eepromWritePage() const { return eepromWritePage_; }
    int eepromReadPage() const { return eepromReadPage_; }
    unsigned long verifySize() const { return verifySize_; }
    void setVerifySize(unsigned long n) { verifySize_ = n; }
    const char* fileName() const { return fileName_.text(); }
    int listGroup() const { return listGroup_; }
    void setListGroup(int g) { listGroup_ = g; }
    int listPosition() const { return listPosition_; }
    void setListPosition(int p) { listPosition_ = p; }

    // Timing counts (read by tests and the benchmark).
    int lead() const { return lead_; }
    int beforePulse() const { return bp_; }
    int pulseWidth() const { return sp_; }
    int afterPulse() const { return pp_; }
    int initialDelay() const { return initialDelay_; }
    unsigned resetDelay() const { return resetDelay_; }
    int active() const { return active_; }

protected:
    unsigned pollLimit_ = 5000;
    int pollTimeouts_ = 0;
    int listGroup_ = 0;
    int listPosition_ = 0;
    const char* name_;
    MSTR fileName_;
    int eepromSize_;
    int romSize_;
    unsigned long verifySize_;
    int codeWritePage_;
    int codeReadPage_;
    int eepromWritePage_;
    int eepromReadPage_;
    int initialDelay_ = 0;
    unsigned long startAddress_ = 0;
    unsigned long size_ = 0;
    int mode_ = 0;
    SecondsDeadline deadline_;
    int active_ = 0;
    bool connected_ = false;
    unsigned resetDelay_ = 0;
    int resetHigh_ = 0; // 1: RESET active high (8051 core)
    int lead_ = 5;
    int bp_ = 5;
    int sp_ = 5;
    int pp_ = 5;
    int powerUpRepeat_ = 20;
    // Programming Enable attempts: SCK-pulse resynchronisation gets series
    // of kSckResyncAttempts between RESET pulses; a chip whose datasheet
    // resynchronises with a RESET pulse gets one before every new attempt.
    static constexpr unsigned kSckResyncAttempts = 16;
    static constexpr unsigned kResetResyncAttempts = 32;
    bool resyncByReset_ = false;

private:
    int timedBit(int bit);
    void timedSck(bool high);
    // The counted cell; Floored: each SCK level lasts at least floorNs_.
    template <bool Floored>
    int countedBit(int bit);
    template <bool Floored>
    void sckLevel(const LineStep& step, int times);
    void timedPowerUp();
    void calibrateFloor(std::uint64_t startNs, std::uint64_t accesses);

    void openByteLink();
    void resetLevel(bool high);
    void resetPulseGap();
    [[noreturn]] void linkFailed();
    bool linkFailing_ = false;
    static constexpr std::uint32_t kResetGapUs = 100;
    static constexpr std::uint32_t kResetCpuPulseUs = 10000;
    void sendBatch();

    SpiBus* bus_ = nullptr;
    std::vector<std::uint8_t> tx_, rx_; // the batch; rx_ holds the answers sent so far
    std::size_t sent_ = 0;              // bytes of tx_ already transferred
    bool collecting_ = false;           // inside readRun: answers are read afterwards
    bool answerNow_ = false;            // a poll inside a run needs its answer at once
    std::vector<std::size_t> answerAt_; // readRun: where each read's answer lands
    int resetDriven_ = -1;              // byte link: RESET level as driven, -1 unknown
    std::uint64_t flushedNs_ = 0;       // monotonic time the last batch went
    std::uint32_t expectUs_ = 0;

    SckRequest sckRequest_;
    std::uint32_t sckPhaseNs_ = 0; // clock-timed SCK phase; 0: counted cells
    // Counted cells: the phase they are held to on a port too fast for the
    // chip (0: the port is slow enough, nothing is added).
    std::uint32_t floorNs_ = 0;
    std::uint64_t sckEdgeOk_ = 0; // earliest monotonic time of the next SCK edge
    bool writePending_ = true;
};

} // namespace kestro
