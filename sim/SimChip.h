// A target chip seen at its programming pins: RESET, SCK, MOSI in, MISO out.
// While RESET is active the serial programming logic shifts MOSI in on each
// rising SCK edge and moves MISO to its next bit after each falling edge; at
// every byte boundary the family's decoder decides what goes out next.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "sim/ChipState.h"

namespace kestro::sim {

struct Faults {
    bool stuckBusy = false;      // the first write never finishes
    std::int64_t noProgram = -1; // flash byte whose cells do not program
    std::int64_t noErase = -1;   // flash byte that chip erase leaves as it was
    unsigned outOfStep = 0;      // bits the framing runs ahead after each reset
};

struct SimStats {
    std::uint64_t bytes = 0;           // bytes shifted in while in programming reset
    std::uint64_t frames = 0;          // instruction frames completed
    std::uint64_t lostFrames = 0;      // frames ignored because the chip was busy
    std::uint64_t bytesProgrammed = 0; // flash/EEPROM/user-row bytes written
    std::uint64_t resets = 0;          // times the chip left reset and ran
    std::uint64_t cutWrites = 0;       // writes cut short by leaving programming mode
    std::uint64_t shortPhases = 0;     // SCK phases too short for the chip's clock (edge missed)
};

// Receives one line per instruction frame (trace=FILE).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void frame(std::uint64_t timeNs, const std::uint8_t* in, const std::uint8_t* out,
                       int count, const char* what, bool lost) = 0;
};

// Time and surroundings shared by the simulator and its chip.
struct SimContext {
    // Virtual time: port operations times the tick, plus time added by
    // clock reads. Host time (the DlPortIO library): the steady clock plus
    // the tick for every port operation, so that a delay a program counts in
    // port operations lasts as long as on a real port (about 1 us an access)
    // although the simulated port answers at once.
    const std::uint64_t* ops = nullptr;
    std::uint64_t tickNs = 1000;
    std::uint64_t extraNs = 0;
    bool hostTime = false;
    std::chrono::steady_clock::time_point hostStart{};
    unsigned writeTimePercent = 100;
    bool crystalFitted = true; // a crystal or clock at XTAL1/XTAL2 on the bench
    Faults faults;
    SimStats stats;
    FrameSink* trace = nullptr;

    std::uint64_t now() const {
        const std::uint64_t counted = *ops * tickNs + extraNs;
        if (!hostTime) return counted;
        const auto host =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - hostStart)
                                           .count());
        return host + counted;
    }
};

class SimChip {
public:
    SimChip(ChipState& state, SimContext& context);
    virtual ~SimChip() = default;
    SimChip(const SimChip&) = delete;
    SimChip& operator=(const SimChip&) = delete;

    // The RESET pin: driven high or low, or floating (the chip's own pull
    // keeps it inactive and the chip runs).
    void resetPin(bool driven, bool high);

    void sckRise(bool mosi) {
        if (!inReset_) return;
        shift_ = static_cast<std::uint8_t>((shift_ << 1) | (mosi ? 1 : 0));
        if (++bit_ == 8) {
            bit_ = 0;
            load_ = true;
            ++ctx_.stats.bytes;
            byteReceived(shift_);
        }
    }

    void sckFall() {
        if (!inReset_) return;
        if (load_) {
            out_ = sent_ = next_;
            load_ = false;
        } else {
            out_ = static_cast<std::uint8_t>(out_ << 1);
        }
        misoBit_ = (out_ & 0x80) != 0;
    }

    // MISO level; a running chip does not drive the pin, which reads high.
    bool miso() const { return !inReset_ || misoBit_; }
    bool inReset() const { return inReset_; }
    // Power down: the fuses written in this run are in force from the next.
    void powerDown();

    static constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

protected:
    // 8051 cores reset while RESET is high, AVRs while it is low.
    virtual bool resetActiveHigh() const = 0;
    // Programming reset entered: framing restarts at byte position `bytes`
    // (nonzero only when a fault puts the chip out of step).
    virtual void framingRestart(unsigned bytes) = 0;
    virtual std::uint8_t idleOutput() const = 0;
    // One byte shifted in; call sendNext() with the byte to shift out next.
    virtual void byteReceived(std::uint8_t in) = 0;

    void sendNext(std::uint8_t v) { next_ = v; }
    // The byte that went out on MISO while the last byte came in.
    std::uint8_t lastSent() const { return sent_; }

    bool busy() const { return ctx_.now() < busyUntil_; }
    // Starts a self-timed write of `us` microseconds (scaled; a stuck chip
    // never finishes) of the cells kept since the last write started.
    void startWrite(std::uint32_t us);
    // Called before a write changes a cell. Leaving programming mode while
    // the write is still running cuts it short: the cell keeps what it had.
    void keep(std::uint8_t& cell) { pending_.emplace_back(&cell, cell); }
    std::uint64_t busyStart() const { return busyStart_; }
    std::uint64_t busyLength() const { return busyUntil_ - busyStart_; }
    void report(const std::uint8_t* in, const std::uint8_t* out, int count, const char* what,
                bool lost);

    ChipState& state_;
    SimContext& ctx_;
    const ChipInfo& info_;

private:
    std::uint8_t shift_ = 0;
    std::uint8_t out_ = 0xFF;
    std::uint8_t next_ = 0xFF;
    std::uint8_t sent_ = 0xFF;
    int bit_ = 0;
    bool load_ = false;
    bool misoBit_ = true;
    bool inReset_ = false;
    std::uint64_t busyUntil_ = 0;
    std::uint64_t busyStart_ = 0;
    using Cell = std::pair<std::uint8_t*, std::uint8_t>;
    std::vector<Cell> pending_; // kept for the next write
    std::vector<Cell> writing_; // what the running write changes
};

} // namespace kestro::sim
