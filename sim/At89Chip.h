// The 8051-core serial programming interface, in its three forms:
//  - AT89S8252/53: 3-byte instructions with address bits 12..8 in the first
//    byte; Programming Enable answers 0x53 in the third byte;
//  - AT89S51/52/2051/4051: 4-byte instructions; the enable answers 0x69 in
//    the fourth byte;
//  - AT89S8253: 4-byte instructions plus page frames (three header bytes and
//    a page of data); MISO echoes every byte one byte later.
// The chip is in programming reset while RESET is high.
#pragma once

#include <cstdint>

#include "sim/SimChip.h"

namespace kestro::sim {

class At89Chip final : public SimChip {
public:
    At89Chip(ChipState& state, SimContext& context);

protected:
    bool resetActiveHigh() const override { return true; }
    void framingRestart(unsigned bytes) override;
    std::uint8_t idleOutput() const override;
    void byteReceived(std::uint8_t in) override;

private:
    enum class Page : std::uint8_t {
        None,
        CodeRead,
        CodeWrite,
        EepromRead,
        EepromWrite,
        UserRead,
        UserWrite
    };

    void threeByte(unsigned pos, std::uint8_t in, std::uint8_t& next);
    void fourByte(unsigned pos, std::uint8_t in, std::uint8_t& next);
    void startFrame(std::uint8_t first);
    std::uint8_t pageByte(unsigned index) const;
    void endFrame(const char* what, bool lost);

    std::uint8_t readCode(std::uint32_t address, bool& lost) const;
    std::uint8_t readEeprom(std::uint32_t address, bool& lost) const;
    void writeCode(std::uint32_t address, std::uint8_t data);
    void writeEeprom(std::uint32_t address, std::uint8_t data);
    void commitPage();
    void erase();
    bool programmingLocked() const { return (state_.lock & 0x01) == 0; } // LB1
    bool readLocked() const { return (state_.lock & 0x02) == 0; }        // LB2
    bool autoErase() const { return info_.family == Family::At89ThreeByte; }
    std::uint8_t lockReadout() const;
    void writeLockBits(std::uint8_t instruction);

    static constexpr unsigned kMaxFrame = 3 + 64;
    std::uint8_t frame_[kMaxFrame] = {};
    std::uint8_t outs_[kMaxFrame] = {};
    unsigned pos_ = 0;
    unsigned length_ = 4;
    bool enabled_ = false;
    std::uint8_t last_ = 0; // last byte shifted in
    Page page_ = Page::None;
    unsigned pageSize_ = 0;
    std::uint32_t pageBase_ = 0;
    const char* readName_ = nullptr; // read decoded before its data byte
    bool readLost_ = false;
    // Data polling: the byte being written reads with its top bit inverted.
    std::int64_t pollCode_ = -1, pollEeprom_ = -1;
    std::uint8_t pollData_ = 0;
};

} // namespace kestro::sim
