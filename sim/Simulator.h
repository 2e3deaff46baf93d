// The simulated bench: a PC parallel port's three registers, the cable seen
// from the target, and one chip. Port operations are the only input; each
// one is a tick of virtual time. The read and write path does no allocation,
// formatting or locking unless trace or vcd output was asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/ChipState.h"
#include "sim/SimChip.h"
#include "sim/SimRecorder.h"
#include "sim/SimSettings.h"
#include "sim/TargetCable.h"

namespace kestro::sim {

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    struct Setup {
        std::uint16_t base = 0x378;
        int cable = 0;         // the cable the settings do not override
        std::string chip;      // the chip the settings do not override
        bool hostTime = false; // time is the host's own (the DlPortIO library)
    };

    // Loads the chip's state and opens trace/vcd output. false and one line
    // in error when the chip is unknown or a file cannot be used.
    bool start(const SimSettings& settings, const Setup& setup, std::string& error);
    // Saves the state, prints the statistics if asked and closes the output
    // files; problems go to stderr. Safe to call more than once.
    // False when the chip's state could not be saved.
    bool stop();
    bool running() const { return running_; }

    std::uint8_t read(std::uint16_t port) {
        ++ops_;
        const auto reg = static_cast<std::uint16_t>(port - base_);
        if (reg == 1) {
            if (glitchEvery_ && ++glitchCount_ >= glitchEvery_) {
                glitchCount_ = 0;
                return static_cast<std::uint8_t>(status_ ^ misoStatusBit_);
            }
            return status_;
        }
        if (reg == 0) return data_;
        if (reg == 2) return control_;
        return 0xFF;
    }

    void write(std::uint16_t port, std::uint8_t value) {
        ++ops_;
        const auto reg = static_cast<std::uint16_t>(port - base_);
        if (reg == 0) {
            const auto changed = static_cast<std::uint8_t>(value ^ data_);
            if (changed == 0) return;
            data_ = value;
            // Only SCK or MOSI moved, through an enabled buffer: nothing else
            // at the target changes (the bit cells' writes, nearly all).
            if ((changed & ~clockLines_) == 0 && enable_ && !vcd_) {
                mosi_ = ((data_ >> wiring_->mosi) & 1) != 0;
                const bool sck = ((data_ >> wiring_->sck) & 1) != 0;
                if (sck != sck_) sckEdge(sck);
                return;
            }
        } else if (reg == 2) {
            if (value == control_) return;
            control_ = value;
        } else {
            return;
        }
        linesChanged();
    }

    std::uint64_t nowNs() const { return ctx_.now(); }
    // Time that passes outside port operations (clock reads, blocking key reads).
    void addTime(std::uint64_t ns) { ctx_.extraNs += ns; }
    std::uint64_t portOperations() const { return ops_; }
    // A byte link drives the pins (spidev, FTDI): the summary counts its
    // calls, each a transaction.
    void useLink() { link_ = true; }
    void countLinkTransaction() { ++linkTransactions_; }
    std::uint64_t linkTransactions() const { return linkTransactions_; }
    const SimStats& stats() const { return ctx_.stats; }
    const ChipState& state() const { return state_; }
    const ChipInfo* chip() const { return info_; }

private:
    void linesChanged();
    void sckEdge(bool sck);
    void updateMiso();

    SimContext ctx_;
    ChipState state_;
    const ChipInfo* info_ = nullptr;
    std::unique_ptr<SimChip> chip_;
    const CableWiring* wiring_ = nullptr;
    std::string statePath_;
    StateLock stateLock_; // held from the load to the save
    bool saveState_ = false;
    bool printStats_ = false;
    bool running_ = false;
    bool link_ = false;
    std::uint64_t linkTransactions_ = 0;

    std::uint64_t ops_ = 0;
    std::uint16_t base_ = 0x378;
    std::uint8_t data_ = 0xFF;
    std::uint8_t control_ = 0x04;
    std::uint8_t status_ = 0x7F;
    std::uint8_t statusHigh_ = 0x7F, statusLow_ = 0x7F;
    std::uint8_t misoStatusBit_ = 0x20;
    unsigned glitchEvery_ = 0, glitchCount_ = 0;
    int misoStuck_ = -1;

    // Lines as the target sees them.
    bool enable_ = false, sck_ = false, mosi_ = false;
    // SCK as the chip's logic has taken it: it samples the pin with its own
    // clock and misses an edge that ends a phase shorter than its minimum.
    bool chipSck_ = false;
    std::uint64_t sckEdgeNs_ = 0;
    std::uint64_t minPhaseNs_ = 0;
    std::uint8_t clockLines_ = 0; // data bits of SCK and MOSI
    bool resetDriven_ = false, resetHigh_ = false;

    TraceWriter trace_;
    std::unique_ptr<VcdWriter> vcd_;
};

} // namespace kestro::sim
