#include "tests/support/WireRecorder.h"

namespace kestro::test {

bool WireRecorder::open(const PortTarget& target, std::string&) {
    base = target.base;
    opened = true;
    return true;
}

std::uint8_t WireRecorder::read(std::uint16_t port) {
    ++reads;
    if (port == base) return data;
    if (port == base + 2) return control;
    if (port == base + 1) {
        // PE (bit 5) carries MISO; the other inputs idle high, BUSY inverted.
        std::uint8_t status = 0x5F;
        if (misoBit_)
            status |= 0x20;
        else
            status = static_cast<std::uint8_t>(status & ~0x20);
        return status;
    }
    return 0xFF;
}

void WireRecorder::write(std::uint16_t port, std::uint8_t value) {
    ++writes;
    if (port == base + 2) {
        control = value;
        return;
    }
    if (port != base) return;
    const bool sckWas = (data >> 1) & 1;
    data = value;
    ++writesSinceByte_;
    const bool sck = (data >> 1) & 1;
    if (!sckWas && sck) {
        if (bitIndex_ == 0) {
            misoByte_ = answer ? answer(sent_) : 0xFF;
            bytes.push_back(Byte{0, misoByte_, writesSinceByte_ - 1});
        }
        const bool mosi = (data >> 2) & 1;
        shiftOut_ = static_cast<std::uint8_t>((shiftOut_ << 1) | (mosi ? 1 : 0));
        misoBit_ = (misoByte_ >> (7 - bitIndex_)) & 1;
        if (++bitIndex_ == 8) {
            bytes.back().out = shiftOut_;
            sent_.push_back(shiftOut_);
            bitIndex_ = 0;
            shiftOut_ = 0;
            writesSinceByte_ = 0;
        }
    }
}

std::vector<std::uint8_t> WireRecorder::sentBytes() const {
    return sent_;
}

void WireRecorder::clear() {
    if (bitIndex_ != 0) ++strayEdges;
    bytes.clear();
    sent_.clear();
    bitIndex_ = 0;
    shiftOut_ = 0;
    writesSinceByte_ = 0;
    reads = writes = 0;
}

} // namespace kestro::test
