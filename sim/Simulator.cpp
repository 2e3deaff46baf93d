#include "sim/Simulator.h"

#include <cstdio>

#include "sim/At89Chip.h"
#include "sim/AvrChip.h"

namespace kestro::sim {

Simulator::Simulator() {
    ctx_.ops = &ops_;
}

Simulator::~Simulator() {
    stop();
}

bool Simulator::start(const SimSettings& settings, const Setup& setup, std::string& error) {
    stop();
    const std::string& name = settings.chip.empty() ? setup.chip : settings.chip;
    info_ = findChip(name);
    if (!info_) {
        error = name.empty() ? "the simulator needs a chip (chip=NAME)"
                             : "the simulator has no chip named '" + name + "'";
        return false;
    }
    const int cable = settings.cable >= 0 ? settings.cable : setup.cable;
    wiring_ = &cableWiring(cable);

    ctx_ = SimContext{};
    ctx_.ops = &ops_;
    ctx_.tickNs = settings.tickNs;
    ctx_.hostTime = setup.hostTime;
    ctx_.hostStart = std::chrono::steady_clock::now();
    ctx_.writeTimePercent = settings.writeTimePercent;
    ctx_.faults.stuckBusy = settings.stuckBusy;
    ctx_.faults.noProgram = settings.noProgram;
    ctx_.faults.noErase = settings.noErase;
    ctx_.faults.outOfStep = settings.outOfStep;
    ctx_.crystalFitted = settings.crystal;
    ops_ = 0;
    // Datasheet SCK limits: an AVR needs each phase to last 2 of its clocks
    // below 12 MHz, 3 at or above; an AT89S 8 oscillator periods. Factory
    // AVRs run at 1 MHz; an AT89S bench has its 12 MHz crystal.
    {
        const bool at89 = isAt89(info_->family);
        const std::uint64_t fck = settings.fckHz ? settings.fckHz : at89 ? 12000000u : 1000000u;
        const std::uint64_t clocks = at89 ? 8 : fck < 12000000u ? 2 : 3;
        minPhaseNs_ = (clocks * 1000000000u + fck - 1) / fck;
    }
    sckEdgeNs_ = 0;
    chipSck_ = false;
    clockLines_ = static_cast<std::uint8_t>((1u << wiring_->sck) | (1u << wiring_->mosi));

    chip_.reset();
    saveState_ = false;
    if (!settings.noTarget) {
        statePath_ = settings.state.empty() ? defaultStatePath(info_->name) : settings.state;
        if (statePath_.empty()) {
            error = "no place for the simulator state: set XDG_STATE_HOME or HOME, or state=FILE";
            return false;
        }
        if (!ChipState::writable(statePath_, error) || !stateLock_.acquire(statePath_, error))
            return false;
        bool missing = false;
        if (!state_.load(statePath_, *info_, missing, error)) {
            stateLock_.release();
            return false;
        }
        if (isAt89(info_->family))
            chip_ = std::make_unique<At89Chip>(state_, ctx_);
        else
            chip_ = std::make_unique<AvrChip>(state_, ctx_);
    }

    if (!settings.trace.empty()) {
        if (!trace_.open(settings.trace, info_->name, wiring_->name, error)) {
            stateLock_.release();
            return false;
        }
        ctx_.trace = &trace_;
    }
    vcd_.reset();
    if (!settings.vcd.empty()) {
        vcd_ = std::make_unique<VcdWriter>();
        if (!vcd_->open(settings.vcd, info_->name, wiring_->name, error)) {
            trace_.close();
            vcd_.reset();
            stateLock_.release();
            return false;
        }
    }

    base_ = setup.base;
    misoStatusBit_ = static_cast<std::uint8_t>(1u << wiring_->misoStatus);
    // Every status input pulled high; BUSY reads inverted.
    statusHigh_ = static_cast<std::uint8_t>(0xFF ^ kStatusInverted);
    statusLow_ = static_cast<std::uint8_t>(statusHigh_ ^ misoStatusBit_);
    glitchEvery_ = settings.glitchEvery;
    glitchCount_ = 0;
    misoStuck_ = settings.misoStuck;
    // A port after power-up: data lines high, control lines at rest, so no
    // cable buffer is enabled.
    data_ = 0xFF;
    control_ = 0x04;
    enable_ = sck_ = mosi_ = resetDriven_ = resetHigh_ = false;
    printStats_ = settings.stats;
    link_ = false;
    linkTransactions_ = 0;
    saveState_ = chip_ != nullptr;
    running_ = true;
    linesChanged();
    updateMiso();
    return true;
}

bool Simulator::stop() {
    if (!running_) return true;
    running_ = false;
    const std::uint64_t now = ctx_.now();
    if (chip_) chip_->powerDown();
    std::string error;
    const bool saved = !saveState_ || state_.save(statePath_, error);
    stateLock_.release();
    if (!saved) std::fprintf(stderr, "kestro: %s\n", error.c_str());
    if (!trace_.close()) std::fprintf(stderr, "kestro: the simulator trace could not be written\n");
    ctx_.trace = nullptr;
    if (vcd_ && !vcd_->close(now))
        std::fprintf(stderr, "kestro: the simulator waveform could not be written\n");
    vcd_.reset();
    if (printStats_) {
        const SimStats& s = ctx_.stats;
        const std::string linkPart =
            link_ ? ", " + std::to_string(linkTransactions_) + " link transactions" : std::string();
        std::fprintf(stderr,
                     "kestro simulator: %s on the %s cable: %llu port operations, "
                     "%llu.%06llu s %s time, %llu instruction frames (%llu lost while busy), "
                     "%llu bytes programmed, %llu resets, %llu writes cut short, "
                     "%llu SCK phases too short%s\n",
                     info_->name, wiring_->name, static_cast<unsigned long long>(ops_),
                     static_cast<unsigned long long>(now / 1000000000u),
                     static_cast<unsigned long long>(now / 1000u % 1000000u),
                     ctx_.hostTime ? "host" : "virtual", static_cast<unsigned long long>(s.frames),
                     static_cast<unsigned long long>(s.lostFrames),
                     static_cast<unsigned long long>(s.bytesProgrammed),
                     static_cast<unsigned long long>(s.resets),
                     static_cast<unsigned long long>(s.cutWrites),
                     static_cast<unsigned long long>(s.shortPhases), linkPart.c_str());
    }
    chip_.reset();
    return saved;
}

void Simulator::linesChanged() {
    const CableWiring& w = *wiring_;
    const std::uint8_t controlPins = control_ ^ kControlInverted;
    const bool enable = (data_ & w.enableData) == w.enableDataLevel &&
                        (controlPins & w.enableControl) == w.enableControlLevel;
    // A disabled buffer leaves SCK and MOSI low at the target.
    const bool sck = enable && ((data_ >> w.sck) & 1);
    const bool mosi = enable && ((data_ >> w.mosi) & 1);
    const bool resetDriven = w.resetGateOnD0 ? (data_ & 1) == 0 : enable;
    const bool resetHigh = resetDriven && ((data_ >> w.reset) & 1);

    // MISO follows the buffer, the reset pin and the falling SCK edges only.
    const bool pinsMoved =
        enable != enable_ || resetDriven != resetDriven_ || resetHigh != resetHigh_;
    if (chip_ && (resetDriven != resetDriven_ || resetHigh != resetHigh_))
        chip_->resetPin(resetDriven, resetHigh);
    enable_ = enable;
    mosi_ = mosi;
    resetDriven_ = resetDriven;
    resetHigh_ = resetHigh;
    if (sck != sck_) sckEdge(sck);
    if (pinsMoved || vcd_) updateMiso();
}

// The chip samples SCK with its own clock: an edge that ends a phase shorter
// than its datasheet minimum goes unseen.
void Simulator::sckEdge(bool sck) {
    sck_ = sck;
    if (!chip_) return;
    const std::uint64_t now = ctx_.now();
    const bool tooShort = now - sckEdgeNs_ < minPhaseNs_;
    sckEdgeNs_ = now;
    // Only the programming logic counts SCK; a running chip ignores it.
    if (tooShort && chip_->inReset()) {
        ++ctx_.stats.shortPhases;
    } else if (sck != chipSck_) {
        chipSck_ = sck;
        if (sck) {
            chip_->sckRise(mosi_);
        } else {
            chip_->sckFall();
            updateMiso();
        }
    }
}

void Simulator::updateMiso() {
    bool pin = !(enable_ && chip_) || chip_->miso();
    if (misoStuck_ >= 0) pin = misoStuck_ != 0;
    // The pin level becomes the status bit; BUSY (bit 7) reads inverted.
    status_ = pin ? statusHigh_ : statusLow_;
    if (vcd_) {
        PinLevels levels;
        levels.sck = sck_;
        levels.mosi = mosi_;
        levels.miso = pin;
        levels.reset = resetDriven_ ? (resetHigh_ ? '1' : '0') : 'z';
        levels.enable = enable_;
        vcd_->change(ctx_.now(), levels);
    }
}

} // namespace kestro::sim
