#include "sim/At89Chip.h"

#include <algorithm>

namespace kestro::sim {
namespace {
constexpr const char* kUnknown = "unknown";
constexpr const char* kEnable = "program enable";
} // namespace

At89Chip::At89Chip(ChipState& state, SimContext& context) : SimChip(state, context) {}

void At89Chip::framingRestart(unsigned bytes) {
    enabled_ = false;
    last_ = 0;
    page_ = Page::None;
    readName_ = nullptr;
    length_ = info_.family == Family::At89ThreeByte ? 3 : 4;
    pos_ = bytes % length_;
}

std::uint8_t At89Chip::idleOutput() const {
    // The AT89S8253 shifts every byte back out one byte later; the others
    // echo once programming is enabled and leave MISO high before.
    if (info_.family == Family::At89Paged || enabled_) return last_;
    return 0xFF;
}

void At89Chip::byteReceived(std::uint8_t in) {
    const unsigned pos = pos_;
    frame_[pos] = in;
    outs_[pos] = lastSent();
    last_ = in;
    std::uint8_t next = idleOutput();
    if (info_.family == Family::At89ThreeByte)
        threeByte(pos, in, next);
    else
        fourByte(pos, in, next);
    sendNext(next);
}

void At89Chip::endFrame(const char* what, bool lost) {
    report(frame_, outs_, static_cast<int>(pos_ + 1), what, lost);
    pos_ = 0;
    page_ = Page::None;
    readName_ = nullptr;
    length_ = info_.family == Family::At89ThreeByte ? 3 : 4;
}

// ---- AT89S8252, AT89S53 ----------------------------------------------------

void At89Chip::threeByte(unsigned pos, std::uint8_t in, std::uint8_t& next) {
    const std::uint8_t f0 = frame_[0];
    const bool s53 = info_.eepromBytes == 0;
    // First byte: A12..A8 in bits 7..3; bits 2..0 the instruction (on the
    // AT89S53 bit 2 is A13 and bits 1..0 the instruction).
    const std::uint32_t high = static_cast<std::uint32_t>(f0 >> 3) << 8 |
                               (s53 ? static_cast<std::uint32_t>((f0 >> 2) & 1) << 13 : 0u);
    const unsigned code = s53 ? (f0 & 3u) : (f0 & 7u);
    const bool readCodeOp = code == 1;
    const bool writeCodeOp = code == 2;
    const bool readEepromOp = !s53 && code == 5;
    const bool writeEepromOp = !s53 && code == 6;

    if (pos == 0) {
        pos_ = 1;
        return;
    }
    if (pos == 1) {
        pos_ = 2;
        if (!enabled_) {
            if (f0 == 0xAC && in == 0x53) next = 0x53;
            return;
        }
        readLost_ = false;
        readName_ = nullptr;
        if (readCodeOp) {
            readName_ = "read code byte";
            const std::uint8_t v = readCode(high | in, readLost_);
            if (!readLost_) next = v;
        } else if (readEepromOp) {
            readName_ = "read EEPROM byte";
            const std::uint8_t v = readEeprom((high | in) & 0x7FF, readLost_);
            if (!readLost_) next = v;
        }
        return;
    }
    // Third byte: the frame is complete.
    const std::uint8_t f1 = frame_[1];
    if (!enabled_) {
        if (f0 == 0xAC && f1 == 0x53) {
            enabled_ = true;
            endFrame(kEnable, false);
        } else {
            endFrame("not enabled", false);
        }
        return;
    }
    if (readName_) {
        endFrame(readName_, readLost_);
        return;
    }
    const char* what = kUnknown;
    if (f0 == 0xAC) {
        if (f1 == 0x53)
            what = kEnable;
        else if ((f1 & 7) == 4)
            what = "chip erase";
        else if ((f1 & 7) == 7)
            what = "write lock bits";
    } else if (writeCodeOp) {
        what = "write code byte";
    } else if (writeEepromOp) {
        what = "write EEPROM byte";
    }
    if (busy() && what != kUnknown && what != kEnable) {
        endFrame(what, true);
        return;
    }
    if (f0 == 0xAC && (f1 & 7) == 4) {
        erase();
    } else if (f0 == 0xAC && (f1 & 7) == 7) {
        writeLockBits(f1);
    } else if (writeCodeOp) {
        writeCode(high | f1, in);
    } else if (writeEepromOp) {
        writeEeprom((high | f1) & 0x7FF, in);
    }
    endFrame(what, false);
}

// ---- AT89S51/52/2051/4051 and AT89S8253 -----------------------------------

void At89Chip::startFrame(std::uint8_t first) {
    page_ = Page::None;
    length_ = 4;
    pageSize_ = 0;
    const bool paged = info_.family == Family::At89Paged;
    switch (first) {
    case 0x30:
        if (paged) page_ = Page::CodeRead, pageSize_ = info_.flashPage;
        break;
    case 0x50:
        if (paged) page_ = Page::CodeWrite, pageSize_ = info_.flashPage;
        break;
    case 0xB0:
        if (paged) page_ = Page::EepromRead, pageSize_ = info_.eepromPage;
        break;
    case 0xD0:
        if (paged) page_ = Page::EepromWrite, pageSize_ = info_.eepromPage;
        break;
    case 0x32:
        if (info_.userRow) page_ = Page::UserRead, pageSize_ = info_.userRow;
        break;
    case 0x52:
        if (info_.userRow) page_ = Page::UserWrite, pageSize_ = info_.userRow;
        break;
    default:
        break;
    }
    if (page_ != Page::None) length_ = 3 + pageSize_;
}

std::uint8_t At89Chip::pageByte(unsigned index) const {
    bool lost = false;
    switch (page_) {
    case Page::CodeRead:
        return readCode(pageBase_ + index, lost);
    case Page::EepromRead:
        return readEeprom(pageBase_ + index, lost);
    case Page::UserRead:
        return state_.userRow[index];
    default:
        return 0xFF;
    }
}

void At89Chip::fourByte(unsigned pos, std::uint8_t in, std::uint8_t& next) {
    if (pos == 0) startFrame(in);
    if (pos + 1 < length_) {
        pos_ = pos + 1;
    }
    const std::uint8_t f0 = frame_[0];
    const bool isRead =
        page_ == Page::CodeRead || page_ == Page::EepromRead || page_ == Page::UserRead;

    if (pos == 2) {
        const std::uint8_t f1 = frame_[1];
        const std::uint32_t address = static_cast<std::uint32_t>(f1) << 8 | in;
        if (!enabled_) {
            if (f0 == 0xAC && f1 == 0x53 && info_.family == Family::At89FourByte) next = 0x69;
            return;
        }
        readName_ = nullptr;
        readLost_ = false;
        if (page_ != Page::None) {
            pageBase_ = page_ == Page::UserRead || page_ == Page::UserWrite
                            ? 0
                            : address & ~static_cast<std::uint32_t>(pageSize_ - 1);
            if (isRead) {
                if (busy()) {
                    readLost_ = true;
                } else {
                    next = pageByte(0);
                }
            }
            return;
        }
        std::uint8_t v = 0xFF;
        switch (f0) {
        case 0x20:
            readName_ = "read code byte";
            v = readCode(address, readLost_);
            break;
        case 0xA0:
            if (info_.family != Family::At89Paged) break;
            readName_ = "read EEPROM byte";
            v = readEeprom(address, readLost_);
            break;
        case 0x24:
            readName_ = "read lock bits";
            v = lockReadout();
            readLost_ = busy();
            break;
        case 0x28: {
            readName_ = "read signature";
            // AT89S51/52 keep their signature at 000H, 100H, 200H; the others
            // at consecutive addresses (AT89S8253 from 030H).
            int index = -1;
            if (info_.userRow == 0) {
                if ((address & 0xFF) == 0 && (address >> 8) < 3)
                    index = static_cast<int>(address >> 8);
            } else {
                const std::uint32_t first = info_.family == Family::At89Paged ? 0x30 : 0;
                if (address >= first && address < first + 3)
                    index = static_cast<int>(address - first);
            }
            v = index >= 0 ? info_.signature[index] : 0xFF;
            readLost_ = busy();
            break;
        }
        case 0x21:
            if (info_.fuseCount == 0) break;
            readName_ = "read fuses";
            v = static_cast<std::uint8_t>(0xF0 | state_.fuse[0]);
            readLost_ = busy();
            break;
        case 0x22:
            if (info_.userRow == 0) break;
            readName_ = "read user byte";
            v = in < info_.userRow ? state_.userRow[in] : 0xFF;
            readLost_ = busy();
            break;
        default:
            break;
        }
        if (readName_ && !readLost_) next = v;
        return;
    }

    if (pos >= 3 && page_ != Page::None && enabled_) {
        const unsigned k = pos - 3;
        if (isRead && !readLost_ && k + 1 < pageSize_) next = pageByte(k + 1);
    }
    if (pos + 1 < length_) return;

    // The frame is complete.
    const std::uint8_t f1 = frame_[1];
    if (!enabled_) {
        if (f0 == 0xAC && f1 == 0x53) {
            enabled_ = true;
            endFrame(kEnable, false);
        } else {
            endFrame("not enabled", false);
        }
        return;
    }
    if (readName_) {
        endFrame(readName_, readLost_);
        return;
    }
    const char* what = kUnknown;
    switch (page_) {
    case Page::CodeRead:
        what = "read code page";
        break;
    case Page::CodeWrite:
        what = "write code page";
        break;
    case Page::EepromRead:
        what = "read EEPROM page";
        break;
    case Page::EepromWrite:
        what = "write EEPROM page";
        break;
    case Page::UserRead:
        what = "read user page";
        break;
    case Page::UserWrite:
        what = "write user page";
        break;
    case Page::None:
        if (f0 == 0xAC) {
            if (f1 == 0x53)
                what = kEnable;
            else if ((f1 & 0xE0) == 0x80)
                what = "chip erase";
            else if ((f1 & 0xE0) == 0xE0)
                what = "write lock bits";
            else if ((f1 & 0xF0) == 0x10 && info_.fuseCount)
                what = "write fuses";
        } else if (f0 == 0x40) {
            what = "write code byte";
        } else if (f0 == 0xC0 && info_.family == Family::At89Paged) {
            what = "write EEPROM byte";
        } else if (f0 == 0x42 && info_.userRow) {
            what = "write user byte";
        }
        break;
    }
    if (isRead) {
        endFrame(what, readLost_);
        return;
    }
    if (what != kUnknown && what != kEnable && busy()) {
        endFrame(what, true);
        return;
    }
    const std::uint32_t address = static_cast<std::uint32_t>(f1) << 8 | frame_[2];
    if (page_ == Page::CodeWrite || page_ == Page::EepromWrite || page_ == Page::UserWrite) {
        commitPage();
    } else if (f0 == 0xAC && (f1 & 0xE0) == 0x80) {
        erase();
    } else if (f0 == 0xAC && (f1 & 0xE0) == 0xE0) {
        writeLockBits(f1);
    } else if (f0 == 0xAC && (f1 & 0xF0) == 0x10 && info_.fuseCount) {
        keep(state_.fuse[0]);
        state_.fuse[0] = static_cast<std::uint8_t>(0xF0 | (f1 & 0x0F));
        startWrite(info_.fuseWriteUs);
    } else if (f0 == 0x40) {
        writeCode(address, in);
    } else if (f0 == 0xC0 && info_.family == Family::At89Paged) {
        writeEeprom(address, in);
    } else if (f0 == 0x42 && info_.userRow) {
        // User row writes need the User Row Programming fuse (bit 2, 0 = enabled).
        if (frame_[2] < info_.userRow && !(state_.fuse[0] & 0x04)) {
            keep(state_.userRow[frame_[2]]);
            state_.userRow[frame_[2]] = in;
            ++ctx_.stats.bytesProgrammed;
            startWrite(info_.flashWriteUs);
        }
    }
    endFrame(what, false);
}

// ---- memories ---------------------------------------------------------------

std::uint8_t At89Chip::readCode(std::uint32_t address, bool& lost) const {
    if (busy()) {
        if (static_cast<std::int64_t>(address) == pollCode_)
            return static_cast<std::uint8_t>(pollData_ ^ 0x80);
        lost = true;
        return 0xFF;
    }
    if (address >= info_.flashBytes) return 0xFF;
    return readLocked() ? 0x00 : state_.flash[address];
}

std::uint8_t At89Chip::readEeprom(std::uint32_t address, bool& lost) const {
    if (busy()) {
        if (static_cast<std::int64_t>(address) == pollEeprom_)
            return static_cast<std::uint8_t>(pollData_ ^ 0x80);
        lost = true;
        return 0xFF;
    }
    if (address >= info_.eepromBytes) return 0xFF;
    return readLocked() ? 0x00 : state_.eeprom[address];
}

void At89Chip::writeCode(std::uint32_t address, std::uint8_t data) {
    if (programmingLocked() || address >= info_.flashBytes) return;
    std::uint8_t& cell = state_.flash[address];
    keep(cell);
    if (static_cast<std::int64_t>(address) != ctx_.faults.noProgram)
        cell = autoErase() ? data : static_cast<std::uint8_t>(cell & data);
    ++ctx_.stats.bytesProgrammed;
    startWrite(info_.flashWriteUs);
    pollCode_ = address;
    pollEeprom_ = -1;
    pollData_ = data;
}

void At89Chip::writeEeprom(std::uint32_t address, std::uint8_t data) {
    if (programmingLocked() || address >= info_.eepromBytes) return;
    std::uint8_t& cell = state_.eeprom[address];
    keep(cell);
    cell = autoErase() ? data : static_cast<std::uint8_t>(cell & data);
    ++ctx_.stats.bytesProgrammed;
    startWrite(info_.eepromWriteUs);
    pollEeprom_ = address;
    pollCode_ = -1;
    pollData_ = data;
}

void At89Chip::commitPage() {
    pollCode_ = pollEeprom_ = -1;
    const std::uint8_t* data = &frame_[3];
    if (page_ == Page::UserWrite) {
        if (state_.fuse[0] & 0x04) return;
        for (unsigned i = 0; i < pageSize_; ++i) keep(state_.userRow[i]);
        std::copy(data, data + pageSize_, state_.userRow.begin());
        ctx_.stats.bytesProgrammed += pageSize_;
        startWrite(info_.flashWriteUs);
        return;
    }
    if (programmingLocked()) return;
    const bool code = page_ == Page::CodeWrite;
    std::vector<std::uint8_t>& memory = code ? state_.flash : state_.eeprom;
    if (pageBase_ + pageSize_ > memory.size()) return;
    // No auto-erase: a page write only clears bits.
    for (unsigned i = 0; i < pageSize_; ++i) {
        const std::uint32_t at = pageBase_ + i;
        if (code && static_cast<std::int64_t>(at) == ctx_.faults.noProgram) continue;
        keep(memory[at]);
        memory[at] &= data[i];
    }
    ctx_.stats.bytesProgrammed += pageSize_;
    startWrite(code ? info_.flashWriteUs : info_.eepromWriteUs);
}

void At89Chip::erase() {
    for (std::size_t i = 0; i < state_.flash.size(); ++i)
        if (static_cast<std::int64_t>(i) != ctx_.faults.noErase) state_.flash[i] = 0xFF;
    std::fill(state_.eeprom.begin(), state_.eeprom.end(), 0xFF);
    state_.lock = 0xFF;
    pollCode_ = pollEeprom_ = -1;
    startWrite(info_.eraseUs);
}

std::uint8_t At89Chip::lockReadout() const {
    const std::uint8_t lock = state_.lock;
    if (info_.family == Family::At89FourByte && info_.userRow == 0) {
        // AT89S51/52: LB3..LB1 in bits 4..2, 1 = programmed.
        return static_cast<std::uint8_t>((~lock & 7) << 2);
    }
    if (info_.family == Family::At89FourByte) return static_cast<std::uint8_t>(0xFC | (lock & 3));
    return static_cast<std::uint8_t>(0xF8 | (lock & 7));
}

void At89Chip::writeLockBits(std::uint8_t f1) {
    // Lock bits are only ever programmed (cleared); chip erase releases them.
    std::uint8_t clear = 0;
    switch (info_.family) {
    case Family::At89ThreeByte:
        // LB1, LB2, LB3 in bits 7, 6, 5, 0 = program.
        clear = static_cast<std::uint8_t>((~f1 >> 7 & 1) | (~f1 >> 5 & 2) | (~f1 >> 3 & 4));
        break;
    case Family::At89FourByte:
        if (info_.userRow == 0) {
            // AT89S51/52: mode 1..3 in bits 1..0 programs LB1, LB2 or LB3.
            const unsigned mode = f1 & 3u;
            if (mode) clear = static_cast<std::uint8_t>(1u << (mode - 1));
        } else {
            clear = static_cast<std::uint8_t>(~f1 & 3); // LB2, LB1, 0 = program
        }
        break;
    default:
        clear = static_cast<std::uint8_t>(~f1 & 7); // LB3, LB2, LB1, 0 = program
        break;
    }
    keep(state_.lock);
    state_.lock = static_cast<std::uint8_t>(state_.lock & ~clear);
    startWrite(info_.fuseWriteUs);
}

} // namespace kestro::sim
