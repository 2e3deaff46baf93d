// The AVR serial programming interface: 32-bit instructions framed from the
// moment RESET went low, decoded against the chip's instruction patterns.
// Until Programming Enable (0xAC 0x53) lands on a frame boundary the chip
// stays silent; the 0x53 comes back in the third byte only when the frame is
// in step. Once enabled, MISO echoes each byte one byte later except where an
// instruction puts out data in its fourth byte.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SimChip.h"

namespace kestro::sim {

class AvrChip final : public SimChip {
public:
    AvrChip(ChipState& state, SimContext& context);

    enum class Op : std::uint8_t {
        ProgEnable,
        ChipErase,
        LoadExtAddr,
        FlashReadLo,
        FlashReadHi,
        FlashWriteLo,
        FlashWriteHi,
        FlashLoadLo,
        FlashLoadHi,
        FlashWritePage,
        EepromRead,
        EepromWrite,
        EepromLoad,
        EepromWritePage,
        FuseRead,
        FuseWrite,
        LockRead,
        LockWrite,
        SignatureRead,
        CalibrationRead,
        PollReady,
    };

    // One instruction pattern, compiled. Bits of the 32-bit frame are
    // numbered 31 (first bit sent) down to 0.
    struct Instruction {
        Op op{};
        std::uint8_t fuse = 0;                            // fuse byte index for FuseRead/FuseWrite
        bool read = false;                                // puts data out in the fourth byte
        std::uint32_t fixedMask = 0, fixedValue = 0;      // bits the chip checks
        std::uint16_t addressMask = 0;                    // address bits in bytes 2, 3
        std::uint8_t dataMask = 0;                        // data bits...
        std::uint8_t dataByte = 3;                        // ...in this byte (0..3)
        std::uint8_t outMask = 0;                         // data bits put out
        std::uint8_t outFixedMask = 0, outFixedValue = 0; // fixed bits put out
        const char* name = "";
    };

    // Parses a pattern such as "0010.0000--0000.aaaa--aaaa.aaaa--oooo.oooo";
    // false for a malformed pattern or an unknown op.
    static bool compile(const char* op, const char* pattern, Instruction& out);

protected:
    bool resetActiveHigh() const override { return false; }
    void framingRestart(unsigned bytes) override;
    std::uint8_t idleOutput() const override { return enabled_ ? frame_[(pos_ + 3) & 3] : 0xFF; }
    void byteReceived(std::uint8_t in) override;

private:
    std::uint8_t readValue(const Instruction& ins, std::uint16_t address, bool& lost) const;
    void execute(const Instruction& ins, std::uint16_t address, std::uint8_t data);
    bool programmingLocked() const;
    bool readLocked() const;
    void erase();

    std::vector<Instruction> instructions_;
    std::uint8_t frame_[4] = {};
    std::uint8_t outs_[4] = {};
    unsigned pos_ = 0;
    bool enabled_ = false;
    const Instruction* readMatch_ = nullptr; // read decoded after the third byte
    bool readLost_ = false;
    std::uint8_t extended_ = 0; // Load Extended Address: word address bits 23..16
    std::vector<std::uint8_t> pageBuffer_;
    std::vector<std::uint8_t> eepromBuffer_;
    std::vector<bool> eepromLoaded_;
    int lb1_ = -1, lb2_ = -1; // lock byte positions of LB1 and LB2

    enum class Busy : std::uint8_t { None, Flash, Eeprom, Other };
    Busy busyWhat_ = Busy::None;
    std::uint32_t busyFrom_ = 0, busyTo_ = 0; // byte addresses being written
};

} // namespace kestro::sim
