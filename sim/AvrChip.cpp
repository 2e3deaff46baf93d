#include "sim/AvrChip.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestro::sim {
namespace {

struct OpName {
    const char* text;
    AvrChip::Op op;
    std::uint8_t fuse;
};

// clang-format off
constexpr OpName kOps[] = {
    {"pgm_enable", AvrChip::Op::ProgEnable, 0},
    {"chip_erase", AvrChip::Op::ChipErase, 0},
    {"load_ext_addr", AvrChip::Op::LoadExtAddr, 0},
    {"flash.read_lo", AvrChip::Op::FlashReadLo, 0},
    {"flash.read_hi", AvrChip::Op::FlashReadHi, 0},
    {"flash.write_lo", AvrChip::Op::FlashWriteLo, 0},
    {"flash.write_hi", AvrChip::Op::FlashWriteHi, 0},
    {"flash.loadpage_lo", AvrChip::Op::FlashLoadLo, 0},
    {"flash.loadpage_hi", AvrChip::Op::FlashLoadHi, 0},
    {"flash.writepage", AvrChip::Op::FlashWritePage, 0},
    {"eeprom.read", AvrChip::Op::EepromRead, 0},
    {"eeprom.write", AvrChip::Op::EepromWrite, 0},
    {"eeprom.loadpage", AvrChip::Op::EepromLoad, 0},
    {"eeprom.writepage", AvrChip::Op::EepromWritePage, 0},
    {"fuse.read", AvrChip::Op::FuseRead, 0},
    {"fuse.write", AvrChip::Op::FuseWrite, 0},
    {"lfuse.read", AvrChip::Op::FuseRead, 0},
    {"lfuse.write", AvrChip::Op::FuseWrite, 0},
    {"hfuse.read", AvrChip::Op::FuseRead, 1},
    {"hfuse.write", AvrChip::Op::FuseWrite, 1},
    {"efuse.read", AvrChip::Op::FuseRead, 2},
    {"efuse.write", AvrChip::Op::FuseWrite, 2},
    {"lock.read", AvrChip::Op::LockRead, 0},
    {"lock.write", AvrChip::Op::LockWrite, 0},
    {"signature.read", AvrChip::Op::SignatureRead, 0},
    {"calibration.read", AvrChip::Op::CalibrationRead, 0},
    {"poll_rdy_bsy", AvrChip::Op::PollReady, 0},
};
// clang-format on

// Poll RDY/BSY, on the chips that have it: bit 0 of the fourth byte is 1
// while a write is in progress.
constexpr const char* kPollPattern = "1111.0000--0000.0000--xxxx.xxxx--xxxx.xxxo";

int lowestBit(unsigned mask, int skip) {
    for (int b = 0; b < 8; ++b)
        if (mask & (1u << b)) {
            if (skip-- == 0) return b;
        }
    return -1;
}

} // namespace

bool AvrChip::compile(const char* op, const char* pattern, Instruction& out) {
    out = Instruction{};
    const OpName* name = nullptr;
    for (const OpName& n : kOps)
        if (std::strcmp(n.text, op) == 0) name = &n;
    if (!name) return false;
    out.op = name->op;
    out.fuse = name->fuse;
    out.name = name->text;
    out.read = std::strchr(pattern, 'o') != nullptr;

    int i = 0;
    for (const char* p = pattern; *p; ++p) {
        const char c = *p;
        if (c == '.' || c == '-') continue;
        if (i >= 32) return false;
        const int byte = i / 8;
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (7 - i % 8));
        const std::uint32_t frameBit = 1u << (31 - i);
        const bool outputByte = out.read && byte == 3;
        switch (c) {
        case '0':
        case '1':
            if (outputByte) {
                out.outFixedMask |= bit;
                if (c == '1') out.outFixedValue |= bit;
            } else {
                out.fixedMask |= frameBit;
                if (c == '1') out.fixedValue |= frameBit;
            }
            break;
        case 'a':
            if (byte == 1)
                out.addressMask |= static_cast<std::uint16_t>(bit << 8);
            else if (byte == 2)
                out.addressMask |= bit;
            else
                return false;
            break;
        case 'i':
            out.dataMask |= bit;
            out.dataByte = static_cast<std::uint8_t>(byte);
            break;
        case 'o':
            if (byte != 3) return false;
            out.outMask |= bit;
            break;
        case 'x':
            // Ignored on the way in; on the way out the chip leaves it high
            // unless another instruction of the same code drives it.
            break;
        default:
            return false;
        }
        ++i;
    }
    return i == 32;
}

AvrChip::AvrChip(ChipState& state, SimContext& context) : SimChip(state, context) {
    for (const InstructionRow& row : instructionRows()) {
        if (std::strcmp(row.set, info_.instructionSet) != 0) continue;
        Instruction ins;
        if (compile(row.op, row.pattern, ins)) instructions_.push_back(ins);
    }
    if (info_.pollReady) {
        Instruction ins;
        if (compile("poll_rdy_bsy", kPollPattern, ins)) instructions_.push_back(ins);
    }
    for (const Instruction& ins : instructions_)
        if (ins.op == Op::LockWrite) {
            lb1_ = lowestBit(ins.dataMask, 0);
            lb2_ = lowestBit(ins.dataMask, 1);
        }
    pageBuffer_.assign(info_.flashPage, 0xFF);
    eepromBuffer_.assign(info_.eepromPage, 0xFF);
    eepromLoaded_.assign(info_.eepromPage, false);
}

void AvrChip::framingRestart(unsigned bytes) {
    pos_ = bytes % 4;
    enabled_ = false;
    readMatch_ = nullptr;
    extended_ = 0;
    std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFF);
    std::fill(eepromLoaded_.begin(), eepromLoaded_.end(), false);
}

void AvrChip::byteReceived(std::uint8_t in) {
    const unsigned pos = pos_;
    frame_[pos] = in;
    outs_[pos] = lastSent();
    std::uint8_t next = enabled_ ? in : 0xFF;

    if (pos == 1) {
        // In step: the 0x53 of Programming Enable comes back in the third byte.
        if (!enabled_ && frame_[0] == 0xAC && in == 0x53) next = 0x53;
    } else if (pos == 2 && enabled_) {
        const std::uint32_t head = static_cast<std::uint32_t>(frame_[0]) << 24 |
                                   static_cast<std::uint32_t>(frame_[1]) << 16 |
                                   static_cast<std::uint32_t>(in) << 8;
        const std::uint16_t address = static_cast<std::uint16_t>(frame_[1] << 8 | in);
        readMatch_ = nullptr;
        readLost_ = false;
        // Several reads may share one code (the classic chips' lock and fuse
        // bits come in one byte): each drives only its own output bits. Where
        // one pattern leaves open bits another fixes (ATtiny26/261: lock bits
        // 0101 1000 xxxx xxxx, high fuse 0101 1000 0000 1000), the more
        // specific one is the instruction the chip decodes.
        int specific = -1;
        for (const Instruction& ins : instructions_)
            if (ins.read && (head & ins.fixedMask) == ins.fixedValue)
                specific = std::max(specific, std::popcount(ins.fixedMask));
        std::uint8_t fixedMask = 0, fixedValue = 0, dataMask = 0, dataValue = 0;
        for (const Instruction& ins : instructions_) {
            if (!ins.read || (head & ins.fixedMask) != ins.fixedValue) continue;
            if (std::popcount(ins.fixedMask) != specific) continue;
            bool lost = false;
            const std::uint8_t v = readValue(ins, address & ins.addressMask, lost);
            readLost_ = readLost_ || lost;
            fixedMask |= ins.outFixedMask;
            fixedValue |= ins.outFixedValue;
            dataMask |= ins.outMask;
            dataValue |= static_cast<std::uint8_t>(v & ins.outMask);
            if (!readMatch_) readMatch_ = &ins;
        }
        std::uint8_t out = static_cast<std::uint8_t>((0xFF & ~fixedMask) | fixedValue);
        out = static_cast<std::uint8_t>((out & ~dataMask) | dataValue);
        if (readMatch_ && !readLost_) next = out;
    } else if (pos == 3) {
        const char* what = "not enabled";
        bool lost = false;
        if (!enabled_) {
            if (frame_[0] == 0xAC && frame_[1] == 0x53) {
                enabled_ = true;
                what = "pgm_enable";
                next = in;
            }
        } else if (readMatch_) {
            what = readMatch_->name;
            lost = readLost_;
        } else {
            what = "unknown";
            const std::uint32_t whole = static_cast<std::uint32_t>(frame_[0]) << 24 |
                                        static_cast<std::uint32_t>(frame_[1]) << 16 |
                                        static_cast<std::uint32_t>(frame_[2]) << 8 | in;
            for (const Instruction& ins : instructions_) {
                if (ins.read || (whole & ins.fixedMask) != ins.fixedValue) continue;
                what = ins.name;
                if (ins.op != Op::ProgEnable && busy()) {
                    lost = true;
                } else {
                    const std::uint16_t address =
                        static_cast<std::uint16_t>((frame_[1] << 8 | frame_[2]) & ins.addressMask);
                    execute(ins, address,
                            static_cast<std::uint8_t>(frame_[ins.dataByte] & ins.dataMask));
                }
                break;
            }
        }
        readMatch_ = nullptr;
        report(frame_, outs_, 4, what, lost);
    }
    sendNext(next);
    pos_ = (pos + 1) & 3;
}

bool AvrChip::programmingLocked() const {
    const bool lb1 = lb1_ >= 0 && !((state_.lock >> lb1_) & 1);
    const bool lb2 = lb2_ >= 0 && !((state_.lock >> lb2_) & 1);
    return lb1 || lb2;
}

bool AvrChip::readLocked() const {
    return lb2_ >= 0 && !((state_.lock >> lb2_) & 1);
}

std::uint8_t AvrChip::readValue(const Instruction& ins, std::uint16_t address, bool& lost) const {
    const bool isBusy = busy();
    switch (ins.op) {
    case Op::PollReady:
        return isBusy ? 0x01 : 0x00;
    case Op::FlashReadLo:
    case Op::FlashReadHi: {
        const std::uint32_t word = address | static_cast<std::uint32_t>(extended_) << 16;
        const std::uint32_t at = word << 1 | (ins.op == Op::FlashReadHi ? 1u : 0u);
        if (isBusy) {
            // Data polling: a location being written reads as the datasheet says.
            if (info_.flashBusyRead >= 0 && busyWhat_ == Busy::Flash && at >= busyFrom_ &&
                at <= busyTo_)
                return static_cast<std::uint8_t>(info_.flashBusyRead);
            lost = true;
            return 0xFF;
        }
        if (at >= info_.flashBytes) return 0xFF;
        return readLocked() ? 0x00 : state_.flash[at];
    }
    case Op::EepromRead:
        if (isBusy) {
            if (info_.eepromBusyRead >= 0 && busyWhat_ == Busy::Eeprom && address >= busyFrom_ &&
                address <= busyTo_) {
                // The 0x80 chips read 0x80 while erasing the byte, 0x7F while writing it.
                if (info_.eepromBusyRead == 0x80 && ctx_.now() - busyStart() >= busyLength() / 2)
                    return 0x7F;
                return static_cast<std::uint8_t>(info_.eepromBusyRead);
            }
            lost = true;
            return 0xFF;
        }
        if (address >= info_.eepromBytes) return 0xFF;
        return readLocked() ? 0x00 : state_.eeprom[address];
    default:
        break;
    }
    if (isBusy) {
        lost = true;
        return 0xFF;
    }
    switch (ins.op) {
    case Op::FuseRead:
        return state_.fuse[ins.fuse];
    case Op::LockRead:
        if (info_.lockReadHigh) {
            const int lb1 = lb1_ >= 0 ? (state_.lock >> lb1_) & 1 : 1;
            const int lb2 = lb2_ >= 0 ? (state_.lock >> lb2_) & 1 : 1;
            return static_cast<std::uint8_t>(lb1 << 7 | lb2 << 6 | 0x3F);
        }
        return state_.lock;
    case Op::SignatureRead:
        return address < 3 ? info_.signature[address] : 0xFF;
    case Op::CalibrationRead:
        return address < info_.calibrationCount ? info_.calibration[address] : 0xFF;
    default:
        return 0xFF;
    }
}

void AvrChip::erase() {
    for (std::size_t i = 0; i < state_.flash.size(); ++i)
        if (static_cast<std::int64_t>(i) != ctx_.faults.noErase) state_.flash[i] = 0xFF;
    const bool keepEeprom =
        info_.eesaveFuse >= 0 && !((state_.fuse[info_.eesaveFuse] >> info_.eesaveBit) & 1);
    if (!keepEeprom) std::fill(state_.eeprom.begin(), state_.eeprom.end(), 0xFF);
    state_.lock = 0xFF;
}

void AvrChip::execute(const Instruction& ins, std::uint16_t address, std::uint8_t data) {
    auto program = [this](std::uint32_t at, std::uint8_t v) {
        // Programming only clears bits; a bad cell keeps what it had.
        if (static_cast<std::int64_t>(at) == ctx_.faults.noProgram) return;
        keep(state_.flash[at]);
        state_.flash[at] &= v;
    };
    switch (ins.op) {
    case Op::ProgEnable:
        return;
    case Op::ChipErase:
        erase();
        startWrite(info_.eraseUs);
        busyWhat_ = Busy::Other;
        return;
    case Op::LoadExtAddr:
        extended_ = static_cast<std::uint8_t>(address);
        return;
    case Op::FlashWriteLo:
    case Op::FlashWriteHi: {
        const std::uint32_t at =
            static_cast<std::uint32_t>(address) << 1 | (ins.op == Op::FlashWriteHi ? 1u : 0u);
        if (programmingLocked() || at >= info_.flashBytes) return;
        program(at, data);
        ++ctx_.stats.bytesProgrammed;
        startWrite(info_.flashWriteUs);
        busyWhat_ = Busy::Flash;
        busyFrom_ = busyTo_ = at;
        return;
    }
    case Op::FlashLoadLo:
    case Op::FlashLoadHi: {
        const std::uint32_t words = std::max<std::uint32_t>(info_.flashPage / 2, 1);
        const std::uint32_t at =
            (address & (words - 1)) << 1 | (ins.op == Op::FlashLoadHi ? 1u : 0u);
        if (at < pageBuffer_.size()) pageBuffer_[at] = data;
        return;
    }
    case Op::FlashWritePage: {
        const std::uint32_t word = address | static_cast<std::uint32_t>(extended_) << 16;
        const std::uint32_t base = (word << 1) & ~(info_.flashPage - 1);
        if (!programmingLocked() && base < info_.flashBytes) {
            for (std::uint32_t i = 0; i < info_.flashPage; ++i) program(base + i, pageBuffer_[i]);
            ctx_.stats.bytesProgrammed += info_.flashPage;
            startWrite(info_.flashWriteUs);
            busyWhat_ = Busy::Flash;
            busyFrom_ = base;
            busyTo_ = base + info_.flashPage - 1;
        }
        std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFF);
        return;
    }
    case Op::EepromWrite:
        if (programmingLocked() || address >= info_.eepromBytes) return;
        keep(state_.eeprom[address]);
        state_.eeprom[address] = data; // EEPROM erases the byte before it writes
        ++ctx_.stats.bytesProgrammed;
        startWrite(info_.eepromWriteUs);
        busyWhat_ = Busy::Eeprom;
        busyFrom_ = busyTo_ = address;
        return;
    case Op::EepromLoad: {
        const std::uint32_t at = address & (info_.eepromPage - 1);
        eepromBuffer_[at] = data;
        eepromLoaded_[at] = true;
        return;
    }
    case Op::EepromWritePage: {
        const std::uint32_t base = address & ~(info_.eepromPage - 1);
        if (!programmingLocked() && base < info_.eepromBytes) {
            for (std::uint32_t i = 0; i < info_.eepromPage; ++i)
                if (eepromLoaded_[i]) {
                    keep(state_.eeprom[base + i]);
                    state_.eeprom[base + i] = eepromBuffer_[i];
                    ++ctx_.stats.bytesProgrammed;
                }
            startWrite(info_.eepromWriteUs);
            busyWhat_ = Busy::Eeprom;
            busyFrom_ = base;
            busyTo_ = base + info_.eepromPage - 1;
        }
        std::fill(eepromLoaded_.begin(), eepromLoaded_.end(), false);
        return;
    }
    case Op::FuseWrite: {
        // Lock bits also lock the fuses of the paged chips.
        if (info_.family == Family::AvrPaged && programmingLocked()) return;
        std::uint8_t mask = ins.dataMask;
        if (info_.spienFuse == ins.fuse)
            mask = static_cast<std::uint8_t>(mask & ~(1u << info_.spienBit));
        std::uint8_t& fuse = state_.fuse[ins.fuse];
        keep(fuse);
        fuse = static_cast<std::uint8_t>((fuse & ~mask) | (data & mask));
        startWrite(info_.fuseWriteUs);
        busyWhat_ = Busy::Other;
        return;
    }
    case Op::LockWrite:
        // Lock bits can only be programmed; chip erase clears them.
        keep(state_.lock);
        state_.lock &= static_cast<std::uint8_t>(data | ~ins.dataMask);
        startWrite(info_.fuseWriteUs);
        busyWhat_ = Busy::Other;
        return;
    default:
        return;
    }
}

} // namespace kestro::sim
