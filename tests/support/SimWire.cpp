#include "tests/support/SimWire.h"

namespace kestro::test {

SimWire::SimWire(PortIo& port, int cable, std::uint16_t base)
    : port_(port), base_(base), cable_(cable) {
    if (cable == 2) {
        sck_ = 4;
        mosi_ = 5;
        reset_ = 7;
        misoMask_ = 0x40; // ACK
    } else {
        sck_ = 1;
        mosi_ = 2;
        reset_ = 4;
        misoMask_ = 0x20; // PE
    }
    misoInverted_ = false;
    data_ = 0xFF;
    port_.write(base_, data_);
}

void SimWire::put(int bit, bool level) {
    if (bit == sck_ && phaseNs_ != 0 && ((data_ >> bit) & 1) != (level ? 1 : 0)) {
        const std::uint64_t t = now_();
        if (t < lastEdgeNs_ + phaseNs_) pass_(lastEdgeNs_ + phaseNs_ - t);
    }
    if (level)
        data_ = static_cast<std::uint8_t>(data_ | (1u << bit));
    else
        data_ = static_cast<std::uint8_t>(data_ & ~(1u << bit));
    port_.write(base_, data_);
    if (bit == sck_ && phaseNs_ != 0) lastEdgeNs_ = now_();
}

void SimWire::select() {
    put(sck_, false);
    put(mosi_, false);
    put(3, false);
    if (cable_ == 2)
        put(2, false);
    else
        put(0, false);
}

void SimWire::deselect() {
    put(3, true);
    if (cable_ == 2)
        put(2, true);
    else
        put(0, true);
}

void SimWire::resetLine(bool high) {
    put(reset_, high);
}

void SimWire::enterProgramming(bool activeHigh) {
    resetLine(!activeHigh);
    select();
    resetLine(activeHigh);
}

bool SimWire::misoHigh() {
    const bool bit = (port_.read(static_cast<std::uint16_t>(base_ + 1)) & misoMask_) != 0;
    return bit != misoInverted_;
}

std::uint8_t SimWire::transfer(std::uint8_t out) {
    std::uint8_t in = 0;
    for (int i = 7; i >= 0; --i) {
        put(sck_, false);
        put(mosi_, ((out >> i) & 1) != 0);
        put(sck_, true);
        const int votes = (misoHigh() ? 1 : 0) + (misoHigh() ? 1 : 0) + (misoHigh() ? 1 : 0);
        if (votes >= 2) in = static_cast<std::uint8_t>(in | (1u << i));
        put(sck_, false);
    }
    return in;
}

std::array<std::uint8_t, 4> SimWire::frame(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                           std::uint8_t d) {
    return {transfer(a), transfer(b), transfer(c), transfer(d)};
}

std::vector<std::uint8_t> SimWire::bytes(const std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> in;
    for (std::uint8_t b : out) in.push_back(transfer(b));
    return in;
}

void SimWire::sckPulse() {
    put(sck_, true);
    put(sck_, false);
}

int SimWire::avrEnable(int attempts) {
    for (int n = 1; n <= attempts; ++n) {
        if (frame(0xAC, 0x53, 0x00, 0x00)[2] == 0x53) return n;
        sckPulse();
    }
    return 0;
}

void SimWire::idle(unsigned writes) {
    for (unsigned i = 0; i < writes; ++i) port_.write(base_, data_);
}

} // namespace kestro::test
