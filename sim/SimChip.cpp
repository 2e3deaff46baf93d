#include "sim/SimChip.h"

#include "sim/Lockout.h"

namespace kestro::sim {

SimChip::SimChip(ChipState& state, SimContext& context)
    : state_(state), ctx_(context), info_(*state.chip) {}

void SimChip::resetPin(bool driven, bool high) {
    // A chip locked out of serial programming never enters it: its reset
    // pin is I/O or debugWIRE, ISP is off, or it has no clock.
    const bool asserted = driven && high == resetActiveHigh() &&
                          programmingReachable(state_.lockout, ctx_.crystalFitted);
    if (asserted == inReset_) return;
    inReset_ = asserted;
    if (!asserted) {
        misoBit_ = true;
        ++ctx_.stats.resets;
        // The chip leaves programming mode and runs: a write still in
        // progress stops, and its cells stay as they were. (A stuck chip's
        // write is a fault of its own and stays as it is.)
        if (busy() && busyUntil_ != kForever) {
            for (auto it = writing_.rbegin(); it != writing_.rend(); ++it) *it->first = it->second;
            ++ctx_.stats.cutWrites;
            busyUntil_ = ctx_.now();
        }
        writing_.clear();
        pending_.clear();
        // Leaving programming mode puts the fuses written in it in force.
        state_.lockout = lockoutFromFuses(info_, state_.fuse);
        return;
    }
    // Programming logic starts afresh: bit and byte counters from zero, as if
    // `outOfStep` stray clocks had already been counted.
    const unsigned skew = ctx_.faults.outOfStep;
    bit_ = static_cast<int>(skew % 8);
    load_ = false;
    shift_ = 0;
    framingRestart(skew / 8);
    out_ = idleOutput();
    next_ = sent_ = out_;
    misoBit_ = (out_ & 0x80) != 0;
}

void SimChip::powerDown() {
    state_.lockout = lockoutFromFuses(info_, state_.fuse);
}

void SimChip::startWrite(std::uint32_t us) {
    writing_.swap(pending_);
    pending_.clear();
    busyStart_ = ctx_.now();
    if (ctx_.faults.stuckBusy) {
        busyUntil_ = kForever;
        return;
    }
    const std::uint64_t ns = static_cast<std::uint64_t>(us) * 1000u * ctx_.writeTimePercent / 100u;
    busyUntil_ = busyStart_ + ns;
}

void SimChip::report(const std::uint8_t* in, const std::uint8_t* out, int count, const char* what,
                     bool lost) {
    ++ctx_.stats.frames;
    if (lost) ++ctx_.stats.lostFrames;
    if (ctx_.trace) ctx_.trace->frame(ctx_.now(), in, out, count, what, lost);
}

} // namespace kestro::sim
