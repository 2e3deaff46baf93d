#include "devices/megaavr/Mega103.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "devices/DeviceTable.h"
#include "devices/Lockout.h"
#include "devices/at90s/AvrWriteTiming.h"
#include "engine/ArgMatch.h"
#include "image/ImageFile.h"
#include "port/Host.h"

namespace kestro {

namespace {

constexpr unsigned long kBankSpan = 0x1FFFF; // 128 KB: what a 16-bit word address reaches

const char kNoFuseWrite[] = " No write fuse codes !";

} // namespace

AT103_::AT103_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA103]) {
    lead_ = 1;
    bp_ = 3;
    sp_ = 2;
    pp_ = 1;
    powerUpRepeat_ = 20;
    pageSize_ = codeWritePage_;
    pageBuffer_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(pageSize_)]);
    if (!pageBuffer_) exitProgram(1);
    std::memset(pageBuffer_.get(), 0xFF, static_cast<std::size_t>(pageSize_));
    spienLine_ = 1;
    useTexts(kDevATMEGA103);
}

AT103_::~AT103_() = default;

AT603_::AT603_() : SPI_CHIP(kDeviceGeometry[kDevATMEGA603]) {
    spienLine_ = 1;
    useTexts(kDevATMEGA603);
}

// ---- instructions ------------------------------------------------------------

unsigned char AT103_::readLockBits() {
    const unsigned char b = sendFrame(0x58, 0x00, 0x00, 0x00);
    waitReady();
    return b;
}

unsigned char AT103_::readFuseLow() {
    const unsigned char b = sendFrame(0x50, 0x00, 0x00, 0x00);
    waitReady();
    return b;
}

unsigned char AT103_::readFuseHigh() {
    return sendFrame(0x58, 0x08, 0x00, 0x00);
}
unsigned char AT103_::readFuseExtended() {
    return sendFrame(0x50, 0x08, 0x00, 0x00);
}
unsigned char AT103_::readCalibrationByte() {
    return sendFrame(0x38, 0x00, 0x00, 0x00);
}

void AT103_::printCalibrationByte() {
    std::printf("CB=%02x\n", readCalibrationByte());
}

void AT103_::readCalibration() {
    printCalibrationByte();
}

void AT103_::showByte(AvrByte which, unsigned char value) {
    switch (which) {
    case AvrByte::Lock:
        showLockBits(value);
        break;
    case AvrByte::FuseLow:
        showFuseLow(value);
        break;
    case AvrByte::FuseHigh:
        showFuseHigh(value);
        break;
    case AvrByte::FuseExtended:
        showFuseExtended(value);
        break;
    }
}

unsigned char AT103_::readByte(AvrByte which) {
    switch (which) {
    case AvrByte::Lock:
        return readLockBits();
    case AvrByte::FuseLow:
        return readFuseLow();
    case AvrByte::FuseHigh:
        return readFuseHigh();
    case AvrByte::FuseExtended:
        break;
    }
    return readFuseExtended();
}

const char* AT103_::byteName(AvrByte which) const {
    switch (which) {
    case AvrByte::Lock:
        return "lock byte";
    case AvrByte::FuseLow:
        return texts_->fuseHigh ? "low fuse byte" : "fuse byte";
    case AvrByte::FuseHigh:
        return "high fuse byte";
    case AvrByte::FuseExtended:
        break;
    }
    return "extended fuse byte";
}

void AT103_::verifyWritten(AvrByte which, unsigned char stored) {
    const Legend* legend = which == AvrByte::Lock       ? texts_->lock
                           : which == AvrByte::FuseLow  ? texts_->fuseLow
                           : which == AvrByte::FuseHigh ? texts_->fuseHigh
                                                        : texts_->fuseExtended;
    if (!legend) return;
    readBackWritten(byteName(which), stored, legendMask(*legend, "SPIEN"),
                    [this, which] { return readByte(which); });
}

void AT103_::confirmedWrite(AvrByte which, unsigned char shown, const char* refusal,
                            unsigned char b2, unsigned char b3, unsigned char b4, bool wait,
                            int stored) {
    const auto held = static_cast<unsigned char>(stored >= 0 ? stored : b4);
    showByte(which, shown);
    printFuseNotation(byteName(which), held, true);
    if (which != AvrByte::Lock)
        warnLockout(deviceName(),
                    which == AvrByte::FuseLow    ? FuseByte::Low
                    : which == AvrByte::FuseHigh ? FuseByte::High
                                                 : FuseByte::Extended,
                    held);
    if (batch_ != nullptr) {
        batch_->push_back({which, b2, b3, b4, wait, held});
        return;
    }
    if (!confirmWrite()) {
        std::fputs(refusal, stdout);
        std::fflush(stdout);
        return;
    }
    std::fputs(" O.K. - write begin", stdout);
    std::fflush(stdout);
    postFrame(0xAC, b2, b3, b4);
    if (wait) waitReady();
    waitOutFuseWrite(wait);
    verifyWritten(which, held);
}

void AT103_::writeLock(unsigned char code) {
    AT90S8515_::writeLock(code);
    // LB1 and LB2 read back in bits 1 and 2, as they are written.
    verifyWritten(AvrByte::Lock, static_cast<unsigned char>(0xF9 | ((~code & 0x03) << 1)));
}

// The ATmega103/603 fuse byte: SUT0, SUT1 and EESAVE in bits 0, 1 and 3 of the
// instruction's second byte (1011 i1ii); SPIEN cannot be changed serially.
// Bit 4 must be 1: 1010 xxxx there is not the fuse write, and the chip
// would ignore it.
void AT103_::writeFuseLow(unsigned char value) {
    const unsigned char bits = static_cast<unsigned char>(~value & 0x0B);
    spienLine_ = 0;
    confirmedWrite(AvrByte::FuseLow, bits, kNoFuseWrite, static_cast<unsigned char>(0xB4 | bits),
                   0x00, 0x00, true, 0xF4 | bits);
    spienLine_ = 1;
}

// Not on the chips of this branch; kept harmless for groups that lack them.
void AT103_::writeFuseHigh(unsigned char) {}
void AT103_::writeFuseExtended(unsigned char) {}

// ---- legends and help ----------------------------------------------------------

void AT103_::showFuseLow(unsigned char value) {
    printLegend(spienLine_ ? *texts_->fuseLow : kFuse103Write, value);
}

void AT103_::showLockBits(unsigned char value) {
    printLegend(*texts_->lock, value);
}

void AT103_::showFuseHigh(unsigned char value) {
    if (texts_->fuseHigh) printLegend(*texts_->fuseHigh, value);
}

void AT103_::showFuseExtended(unsigned char value) {
    if (texts_->fuseExtended) printLegend(*texts_->fuseExtended, value);
}

void AT103_::individualHelp() {
    printHelp(deviceName(), *texts_->help);
}

// ---- extended options ----------------------------------------------------------

void AT103_::showRead(AvrByte which) {
    const unsigned char value = readByte(which);
    showByte(which, value);
    printFuseNotation(byteName(which), value, false);
}

int AT103_::runWriteBatch(int argc, char** argv, const OptionGroup& group, const int (&found)[8],
                          int count) {
    std::vector<PendingWrite> pending;
    printExtendHeader(deviceName());
    batch_ = &pending;
    for (int n = 0; n < count; ++n) {
        const int i = found[n];
        std::uint32_t value = 0;
        scanExtOptions(argc, argv, &group.options[i], 1, value);
        const GroupEntry& entry = group.entries[i];
        if (entry.heading) std::fputs(entry.heading, stdout);
        std::fflush(stdout);
        const auto v = static_cast<unsigned char>(value & 0xFF);
        if (entry.action == ExtAction::kWriteFuseLow) writeFuseLow(v);
        if (entry.action == ExtAction::kWriteFuseHigh) writeFuseHigh(v);
        if (entry.action == ExtAction::kWriteFuseExtended) writeFuseExtended(v);
    }
    batch_ = nullptr;
    if (pending.empty()) return group.options[found[0]].kind;
    if (!confirmWrite()) {
        std::fputs(kNoFuseWrite, stdout);
        std::fflush(stdout);
        return group.options[found[0]].kind;
    }
    std::fputs(" O.K. - write begin", stdout);
    std::fflush(stdout);
    for (const PendingWrite& w : pending) {
        postFrame(0xAC, w.b2, w.b3, w.b4);
        if (w.wait) waitReady();
        waitOutFuseWrite(w.wait);
        verifyWritten(w.which, w.held);
    }
    std::fflush(stdout);
    return group.options[found[0]].kind;
}

int AT103_::runOptionGroup(int argc, char** argv, const OptionGroup& group) {
    // Several fuse bytes written in one run go under one confirmation.
    if (ArgProbe::active() == nullptr) {
        int found[8] = {};
        int count = 0;
        for (int i = 0; i < group.count && i < 8; ++i) {
            const GroupEntry& e = group.entries[i];
            const bool write = e.action == ExtAction::kWriteFuseLow ||
                               e.action == ExtAction::kWriteFuseHigh ||
                               e.action == ExtAction::kWriteFuseExtended;
            std::uint32_t v = 0;
            if (write && scanExtOptions(argc, argv, &group.options[i], 1, v) != 0)
                found[count++] = i;
        }
        if (count > 1) return runWriteBatch(argc, argv, group, found, count);
    }
    std::uint32_t value = 0;
    const int kind = scanExtOptions(argc, argv, group.options, group.count, value);
    if (kind == 0) return 0;
    int i = 0;
    while (group.options[i].kind != kind) ++i;
    const GroupEntry& entry = group.entries[i];
    printExtendHeader(deviceName());
    if (entry.heading) std::fputs(entry.heading, stdout);
    std::fflush(stdout);
    const auto v = static_cast<unsigned char>(value & 0xFF);
    switch (entry.action) {
    case ExtAction::kReadLock:
        showRead(AvrByte::Lock);
        break;
    case ExtAction::kReadFuseLow:
        showRead(AvrByte::FuseLow);
        break;
    case ExtAction::kWriteFuseLow:
        writeFuseLow(v);
        break;
    case ExtAction::kReadFuseHigh:
        showRead(AvrByte::FuseHigh);
        break;
    case ExtAction::kWriteFuseHigh:
        writeFuseHigh(v);
        break;
    case ExtAction::kReadFuseExtended:
        showRead(AvrByte::FuseExtended);
        break;
    case ExtAction::kWriteFuseExtended:
        writeFuseExtended(v);
        break;
    case ExtAction::kReadCalibration:
        readCalibration();
        break;
    }
    std::fflush(stdout);
    return kind;
}

int AT103_::extendedOperation(int argc, char** argv) {
    return runOptionGroup(argc, argv, optionGroup(OptionGroupId::k103));
}

// ---- paged code write ------------------------------------------------------------

void AT103_::loadExtendedAddress(unsigned char) {}

void AT103_::loadPageByte(int index, unsigned char data) {
    // Counted pulses; clock-timed, the chip takes the loads back to back.
    if (!clockTimed())
        for (int i = 0; i < loadPulses_; ++i) mosiLow();
    const unsigned wordMask = ((static_cast<unsigned>(pageSize_) - 1) & 0xFF) >> 1;
    postFrame((index & 1) ? 0x48 : 0x40, 0x00,
              static_cast<unsigned char>((static_cast<unsigned>(index) >> 1) & wordMask), data);
    waitReady();
}

void AT103_::writePage(unsigned long pageBase) {
    const unsigned char* page = pageBuffer_.get();
    bool blank = true;
    for (int i = 0; i < pageSize_ && blank; ++i) blank = page[i] == 0xFF;
    // An all-0xFF page stays as the erase left it.
    if (!blank) {
        for (int i = 0; i < pageSize_; ++i) loadPageByte(i, page[i]);
        const int pulses = clockTimed() ? 0 : pageWritePulses_;
        for (int i = 0; i < pulses; ++i) mosiLow();
        const auto high = static_cast<unsigned char>((pageBase >> 9) & 0xFF);
        const auto low = static_cast<unsigned char>((pageBase >> 1) & 0xFF);
        postFrame(0x4C, high, low, pageWriteEcho_ ? low : 0x00);
        const std::uint64_t started = writeStart();
        waitReady();
        for (int i = 0; i < pulses; ++i) mosiLow();
        waitOutPageWrite(started);
    }
    showPageWritten(pageBase);
}

void AT103_::waitOutPageWrite(std::uint64_t started) {
    // A polled chip was seen ready, unless two time-outs ended polling.
    if (pollsReady_ && pollLimit_ != 0) return;
    // The pulses after the instruction already cover two port accesses each
    // (one microsecond apiece on the fastest ports); wait out the rest.
    const unsigned covered = clockTimed() ? 0 : 2u * static_cast<unsigned>(pageWritePulses_);
    const unsigned needed = writeTiming_->flash.writeUs;
    waitWriteTimeFrom(started, needed, needed > covered ? (needed - covered + 19) / 20 : 0);
}

void AT103_::writeCodeByte(unsigned long address, unsigned char data) {
    const unsigned long a17 = address & kBankSpan;
    const unsigned long mask = static_cast<unsigned long>(pageSize_) - 1;
    const auto bank = static_cast<std::uint8_t>((address >> 17) & 0xFF);
    if (firstByte_ == 0 && ((a17 & ~mask) != pageBase_ || bank != pageBank_)) {
        loadExtendedAddress(pageBank_);
        writePage(pageBase_);
        firstByte_ = 1;
    }
    if (firstByte_ == 1) {
        firstByte_ = 0;
        std::memset(pageBuffer_.get(), 0xFF, static_cast<std::size_t>(pageSize_));
        pageBase_ = static_cast<std::uint32_t>(a17 & ~mask);
        pageBank_ = bank;
    }
    pageBuffer_[a17 & mask] = data;
}

void AT103_::flushPage() {
    // A write that collected nothing (an empty image) has no page to commit.
    if (firstByte_ == 0) {
        loadExtendedAddress(pageBank_);
        writePage(pageBase_);
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void AT103_::writeCodePaged(int eraseFirst) {
    std::fputs("  CODES PAGES-WRITE OPERATION\n", stdout);
    std::fflush(stdout);
    unsigned long start = 0, size = 0;
    int mode = 0;
    getJob(start, size, mode);
    std::uint32_t fileBytes = 0;
    fileSize(fileName(), fileBytes);
    CASHR reader;
    if (reader.open(fileName(), kImageBuffer) != 0) {
        std::fputs("FILE OPEN ERR\n", stdout);
        finish();
        exitProgram(1);
    }
    std::fputs("\n", stdout);
    printSizeLine(fileName(), fileBytes);
    reader.reset();

    unsigned long count = size;
    if (codeSize() < count || count == 0) count = codeSize();
    if (fileBytes < count) count = fileBytes;
    // Past its last byte the chip wraps round to its first page: stop at the end.
    const unsigned long room = start < codeSize() ? codeSize() - start : 0;
    const bool cut = count > room;
    if (cut) count = room;
    if (codeSize() < fileBytes)
        std::fputs("  WARNING ! SIZE FILE > SIZE CHIP !\n", stdout);
    else if (cut)
        std::fputs("  WARNING ! ADDRESS + SIZE > SIZE CHIP !\n", stdout);
    // Bytes meant to go that do not fit: the chip will not hold the image.
    if ((size != 0 && size < fileBytes ? size : fileBytes) > count) noteRunError();
    if (verifySize() == 0) setVerifySize(count);
    pageSize_ = codeWritePage();
    std::fflush(stdout);

    auto nextByte = [&](unsigned char& byte) {
        if (reader.get(byte) != 0) {
            std::fputs("READ FILE ERR\n", stdout);
            finish();
            exitProgram(1);
        }
    };

    if (eraseFirst) {
        chipErase();
        std::fputs("  ERASE CHIP\n", stdout);
        std::fflush(stdout);
        // Clock-timed, chipErase() has waited out the datasheet's erase time.
        startDeadline(clockTimed() ? 0 : 2);
        while (!deadlineReached()) {
        }
    }

    firstByte_ = 1;
    unsigned long address = start;
    for (unsigned long n = 0; n < count; ++n) {
        unsigned char byte = 0;
        nextByte(byte);
        writeCodeByte(address, byte);
        ++address;
        if (escapeStopsRun()) return; // the collected page and the verify are dropped
    }
    flushPage();

    std::fputs("  VERIFY CHIP\n", stdout);
    std::fflush(stdout);
    // Clock-timed, the last page write has been waited out.
    startDeadline(clockTimed() ? 0 : 2);
    while (!deadlineReached()) {
    }

    address = start;
    reader.reset();
    reader.seek(0);
    unsigned long errors = 0;
    // On a byte link the reads go in runs; the lines read byte by byte.
    std::uint8_t run[kReadRun];
    const bool runs = byteLink() != nullptr;
    for (unsigned long n = 0; n < count; ++n) {
        unsigned char byte = 0;
        nextByte(byte);
        if (runs && n % kReadRun == 0) {
            const unsigned long left = count - n;
            readRun(&SPI_CHIP::readCodeByte, address, left < kReadRun ? left : kReadRun, run);
        }
        const int r = runs ? run[n % kReadRun] : readCodeByte(address);
        if ((r & 0xFF) != byte) ++errors;
        showVerifyProgress(address, byte, r, errors);
        ++address;
        if (escapeStopsRun()) break;
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (errors != 0) noteRunError();
}

} // namespace kestro
