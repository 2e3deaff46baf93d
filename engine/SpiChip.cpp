#include "engine/SpiChip.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "engine/CableMap.h"
#include "port/PortIo.h"

namespace kestro {

SPI_CHIP::SPI_CHIP(const char* name, int romSize, int eepromSize, int codeWritePage,
                   int codeReadPage, int eepromWritePage, int eepromReadPage)
    : name_(name), eepromSize_(eepromSize), romSize_(romSize),
      verifySize_(static_cast<unsigned long>(romSize)), codeWritePage_(codeWritePage),
      codeReadPage_(codeReadPage), eepromWritePage_(eepromWritePage),
      eepromReadPage_(eepromReadPage) {
    if (!fileName_.valid()) exitProgram(1);
}

SPI_CHIP::~SPI_CHIP() = default;

// ---- cable lines -----------------------------------------------------------

namespace {

// The port part is taken once per call (it is a virtual base: each
// conversion from the device costs a look-up), and the step by reference.
inline void apply(LPTPORTS_& port, const LineStep& step) {
    switch (step.kind) {
    case LineStep::kNone:
        break;
    case LineStep::kSetData:
        port.setData(step.bit);
        break;
    case LineStep::kClearData:
        port.clearData(step.bit);
        break;
    case LineStep::kSetControl1:
        port.setControl1();
        break;
    case LineStep::kClearControl1:
        port.clearControl1();
        break;
    }
}

inline void repeat(LPTPORTS_& port, const LineStep& step, int times) {
    for (int i = 0; i < times; ++i) apply(port, step);
}

inline int misoLevel(LPTPORTS_& port, MisoPin pin) {
    switch (pin) {
    case MisoPin::kPaper:
        return port.testPaper();
    case MisoPin::kBusy:
        return port.testBusy();
    case MisoPin::kAck:
        return port.testAck();
    case MisoPin::kSelect:
        return port.testSelect();
    }
    return 0;
}

} // namespace

// On a byte link the hardware drives SCK and MOSI itself; RESET is its own
// line, and the buffer lines do not exist.
void SPI_CHIP::sckHigh() {
    if (bus_) return;
    if (sckPhaseNs_) return timedSck(true);
    apply(*this, cableMap(cable_).sckHigh);
}
void SPI_CHIP::sckLow() {
    if (bus_) return;
    if (sckPhaseNs_) return timedSck(false);
    apply(*this, cableMap(cable_).sckLow);
}
void SPI_CHIP::mosiHigh() {
    if (bus_) return;
    apply(*this, cableMap(cable_).mosiHigh);
}
void SPI_CHIP::mosiLow() {
    if (bus_) return;
    apply(*this, cableMap(cable_).mosiLow);
}
void SPI_CHIP::resetLineHigh() {
    if (bus_) {
        resetLevel(true);
        return;
    }
    apply(*this, cableMap(cable_).resetHigh);
}
void SPI_CHIP::resetLineLow() {
    if (bus_) {
        resetLevel(false);
        return;
    }
    apply(*this, cableMap(cable_).resetLow);
}
void SPI_CHIP::resetDriverOn() {
    if (bus_) return;
    apply(*this, cableMap(cable_).driverOn);
}
void SPI_CHIP::resetDriverOff() {
    if (bus_) return;
    apply(*this, cableMap(cable_).driverOff);
}

void SPI_CHIP::select() {
    if (bus_) return;
    const CableMap& m = cableMap(cable_);
    apply(*this, m.select[0]);
    apply(*this, m.select[1]);
}

void SPI_CHIP::deselect() {
    if (bus_) return;
    const CableMap& m = cableMap(cable_);
    apply(*this, m.deselect[0]);
    apply(*this, m.deselect[1]);
}

int SPI_CHIP::misoRead() {
    if (bus_) return 1;
    return misoLevel(*this, cableMap(cable_).miso);
}

// ---- bit-level transfer ----------------------------------------------------

namespace {
template <class Cell>
unsigned char shiftByte(unsigned char out, Cell cell) {
    unsigned char in = 0;
    for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
        if (cell((out & mask) != 0)) in = static_cast<unsigned char>(in | mask);
    }
    return in;
}
} // namespace

// Held to a floor, the first write of an SCK level waits, if need be, until
// the phase before it has lasted the floor.
template <bool Floored>
void SPI_CHIP::sckLevel(const LineStep& step, int times) {
    if constexpr (!Floored) {
        repeat(*this, step, times);
    } else {
        if (times <= 0) return;
        Clock& c = clock();
        c.waitUntilNanos(sckEdgeOk_);
        apply(*this, step);
        sckEdgeOk_ = c.monotonicNanos() + floorNs_;
        repeat(*this, step, times - 1);
    }
}

// The cable's lines and the port part are looked up once per bit: each
// toggle below is one port read and write, and a run makes millions of them.
// Held to a floor, the cell makes the same port operations.
template <bool Floored>
int SPI_CHIP::countedBit(int bit) {
    const CableMap& m = cableMap(cable_);
    LPTPORTS_& port = *this;
    repeat(port, m.sckLow, lead_);
    repeat(port, bit ? m.mosiHigh : m.mosiLow, bp_);
    sckLevel<Floored>(m.sckHigh, sp_);
    // Three samples in a row at the end of the high phase; majority wins.
    int ones = (misoLevel(port, m.miso) != 0);
    ones += (misoLevel(port, m.miso) != 0);
    ones += (misoLevel(port, m.miso) != 0);
    sckLevel<Floored>(m.sckLow, pp_);
    return ones >= 2 ? 1 : 0;
}

int SPI_CHIP::sendBit(int bit) {
    if (sckPhaseNs_) return timedBit(bit);
    return floorNs_ ? countedBit<true>(bit) : countedBit<false>(bit);
}

// The kind of cell is chosen once per byte, not per bit.
unsigned char SPI_CHIP::transferByte(unsigned char out) {
    if (bus_) return exchange(&out, nullptr, 1);
    if (sckPhaseNs_) return shiftByte(out, [this](int b) { return timedBit(b); });
    if (floorNs_) return shiftByte(out, [this](int b) { return countedBit<true>(b); });
    return shiftByte(out, [this](int b) { return countedBit<false>(b); });
}

void SPI_CHIP::sckPulse() {
    // A byte link clocks whole bytes only: it resynchronises by RESET.
    if (bus_) return;
    const CableMap& m = cableMap(cable_);
    LPTPORTS_& port = *this;
    if (sckPhaseNs_) {
        timedBit(1);
        timedSck(false);
        apply(port, m.mosiLow);
        return;
    }
    repeat(port, m.sckLow, lead_);
    repeat(port, m.mosiHigh, bp_);
    if (floorNs_) {
        sckLevel<true>(m.sckHigh, sp_);
        sckLevel<true>(m.sckLow, pp_);
    } else {
        sckLevel<false>(m.sckHigh, sp_);
        sckLevel<false>(m.sckLow, pp_);
    }
    repeat(port, m.mosiLow, bp_);
}

// ---- clock-timed bit cells -------------------------------------------------

// One bit in three port operations: SCK low with MOSI set (one write), SCK
// high (one write), MISO read once just after the rising edge, where the
// chip's output has been valid since the falling edge. Each phase lasts at
// least the SCK phase, from the clock read after the write that starts it to
// the one before the write that ends it. SCK stays high after the bit: the
// next bit's first write brings it down.
int SPI_CHIP::timedBit(int bit) {
    static_assert(sckAndMosiOnData(), "a clock-timed bit writes SCK and MOSI as data bits");
    const CableMap& m = cableMap(cable_);
    Clock& c = clock();
    const auto sck = static_cast<std::uint8_t>(1u << m.sckHigh.bit);
    const auto mosi = static_cast<std::uint8_t>(1u << m.mosiHigh.bit);
    const std::uint8_t was = dataLatch();
    std::uint8_t low = static_cast<std::uint8_t>(was & ~sck);
    low = static_cast<std::uint8_t>(bit ? low | mosi : low & ~mosi);
    if (low != was) {
        if (was & sck) c.waitUntilNanos(sckEdgeOk_);
        writeData(low);
        // A new MOSI level also needs its setup time before the rising edge.
        const std::uint64_t t = c.monotonicNanos() + sckPhaseNs_;
        if (t > sckEdgeOk_) sckEdgeOk_ = t;
    }
    c.waitUntilNanos(sckEdgeOk_);
    writeData(static_cast<std::uint8_t>(low | sck));
    sckEdgeOk_ = c.monotonicNanos() + sckPhaseNs_;
    return misoLevel(*this, m.miso) != 0 ? 1 : 0;
}

void SPI_CHIP::timedSck(bool high) {
    const auto sck = static_cast<std::uint8_t>(1u << cableMap(cable_).sckHigh.bit);
    const std::uint8_t was = dataLatch();
    const auto now = static_cast<std::uint8_t>(high ? was | sck : was & ~sck);
    if (now == was) return;
    Clock& c = clock();
    c.waitUntilNanos(sckEdgeOk_);
    writeData(now);
    sckEdgeOk_ = c.monotonicNanos() + sckPhaseNs_;
}

// ---- counted bit cells held to a floor ---------------------------------------

// The power-up's RESET writes, timed: if the shortest phase of a counted cell
// lasts less than one and a half times the floor on this port, the cells are
// held to it.
void SPI_CHIP::calibrateFloor(std::uint64_t startNs, std::uint64_t accesses) {
    floorNs_ = 0;
    if (accesses == 0) return;
    const std::uint64_t elapsed = clock().monotonicNanos() - startNs;
    // Accesses of the shortest phase: the high phase of sckPulse (two per
    // line write) or the low phase of a cell.
    const int high = 2 * sp_;
    const int low = 2 * (pp_ + lead_ + bp_);
    const auto shortest = static_cast<std::uint64_t>(high < low ? high : low);
    const std::uint32_t floor = countedFloorNs(sckFamily());
    if (2u * elapsed * shortest < 3u * std::uint64_t{floor} * accesses) floorNs_ = floor;
}

void SPI_CHIP::delay(unsigned n) {
    // Clock-timed, instructions follow each other as the datasheet allows,
    // and writes are waited out on the clock.
    if (sckPhaseNs_) return;
    const LineStep& mosiLow = cableMap(cable_).mosiLow;
    LPTPORTS_& port = *this;
    for (unsigned i = 0; i < n; ++i) repeat(port, mosiLow, 10);
}

void SPI_CHIP::waitWriteTime(std::uint32_t us, unsigned counted) {
    waitWriteTimeFrom(writeStart(), us, counted);
}

std::uint64_t SPI_CHIP::writeStart() {
    flushLink();
    return clock().monotonicMicros();
}

void SPI_CHIP::waitWriteTimeFrom(std::uint64_t startMicros, std::uint32_t us, unsigned counted) {
    flushLink();
    if (sckPhaseNs_) {
        sckLow();
        clock().waitUntilNanos((startMicros + us) * 1000u);
        return;
    }
    delay(counted);
    // Port operations between the clock reads keep the lines quiet and let
    // a virtual clock move on.
    Clock& c = clock();
    while (c.monotonicMicros() - startMicros < us) delay(1);
}

// 64-bit count: 100 x a large /DELAYRESET= must not wrap round to a short pulse.
void SPI_CHIP::assertReset() {
    const std::uint64_t n = 100u * std::uint64_t{resetDelay_};
    for (std::uint64_t i = 0; i < n; ++i) resetLineHigh();
}

void SPI_CHIP::releaseReset() {
    const std::uint64_t n = 100u * std::uint64_t{resetDelay_};
    for (std::uint64_t i = 0; i < n; ++i) resetLineLow();
}

// ---- the byte link ---------------------------------------------------------

namespace {
// Instructions whose answers nobody reads wait in the batch up to this many
// bytes (16 pages of 256 loads would be 16 KB).
constexpr std::size_t kBatchBytes = 4096;
} // namespace

// What waits in the batch is dropped; RESET is released if the link still
// takes it (a second failure on the way out ends the run at once).
void SPI_CHIP::linkFailed() {
    tx_.clear();
    rx_.clear();
    sent_ = 0;
    collecting_ = false;
    if (!linkFailing_) {
        linkFailing_ = true;
        std::fprintf(stderr, "kestro: the link to the chip failed\n");
        finish();
    }
    exitProgram(1);
}

// The port backend decides: a byte link clocks SCK itself, at the rate a
// request names or, without one, the one the counted cells are held to.
void SPI_CHIP::openByteLink() {
    bus_ = portIo().byteLink();
    if (!bus_) return;
    tx_.clear();
    rx_.clear();
    sent_ = 0;
    resetDriven_ = -1;
    if (!sckPhaseNs_) sckPhaseNs_ = countedFloorNs(sckFamily());
    const auto hz = static_cast<std::uint32_t>(1000000000u / (2u * std::uint64_t{sckPhaseNs_}));
    if (bus_->setSckHz(hz) == 0) {
        std::fprintf(stderr, "kestro: the link cannot clock SCK as slowly as %u Hz\n", hz);
        bus_ = nullptr;
        exitProgram(1);
    }
}

// Between two RESET writes a byte link has no line writes to take time:
// the pulse is timed, far above the two chip clocks (or 24 crystal periods)
// the datasheets ask for.
void SPI_CHIP::resetPulseGap() {
    if (bus_) waitWriteTime(kResetGapUs, 0);
}

void SPI_CHIP::resetLevel(bool high) {
    flushLink();
    if (resetDriven_ == (high ? 1 : 0)) return;
    if (!bus_->setReset(high)) linkFailed();
    resetDriven_ = high ? 1 : 0;
}

void SPI_CHIP::sendBatch() {
    if (!bus_ || sent_ == tx_.size()) return;
    rx_.resize(tx_.size());
    if (!bus_->transfer(tx_.data() + sent_, rx_.data() + sent_, tx_.size() - sent_)) linkFailed();
    sent_ = tx_.size();
    flushedNs_ = clock().monotonicNanos();
}

void SPI_CHIP::flushLink() {
    sendBatch();
    if (collecting_) return;
    tx_.clear();
    rx_.clear();
    sent_ = 0;
}

void SPI_CHIP::post(const std::uint8_t* out, std::size_t n) {
    if (!bus_) {
        for (std::size_t i = 0; i < n; ++i) transferByte(out[i]);
        return;
    }
    tx_.insert(tx_.end(), out, out + n);
    if (tx_.size() - sent_ >= kBatchBytes) flushLink();
}

unsigned char SPI_CHIP::exchange(const std::uint8_t* out, std::uint8_t* in, std::size_t n) {
    if (n == 0) return 0;
    if (!bus_) {
        unsigned char last = 0;
        for (std::size_t i = 0; i < n; ++i) {
            last = transferByte(out[i]);
            if (in) in[i] = last;
        }
        return last;
    }
    const std::size_t at = tx_.size();
    tx_.insert(tx_.end(), out, out + n);
    // Inside a read run the answers are read once the run has gone.
    if (collecting_ && !answerNow_) return 0;
    sendBatch();
    if (in)
        std::copy(rx_.begin() + static_cast<std::ptrdiff_t>(at),
                  rx_.begin() + static_cast<std::ptrdiff_t>(at + n), in);
    const unsigned char last = rx_[at + n - 1];
    if (!collecting_) flushLink();
    return last;
}

void SPI_CHIP::readRun(ReadByte read, unsigned long first, std::size_t n, std::uint8_t* out) {
    if (!bus_) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>((this->*read)(first + i) & 0xFF);
        return;
    }
    flushLink();
    collecting_ = true;
    answerAt_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        (this->*read)(first + i);
        answerAt_.push_back(tx_.empty() ? 0 : tx_.size() - 1);
    }
    collecting_ = false;
    sendBatch();
    for (std::size_t i = 0; i < n; ++i) out[i] = rx_.empty() ? 0xFF : rx_[answerAt_[i]];
    flushLink();
}

// ---- connect, power-up, reset ----------------------------------------------

int SPI_CHIP::connect() {
    // The chip echoes the 0x53 of Programming Enable in the third byte once
    // its framing is in step. Out of step, the datasheets of the older AVRs
    // resynchronise with one extra SCK pulse (it shifts the chip's framing by
    // a bit), the later ones with a RESET pulse. A chip that is in step but
    // whose answer is lost (MISO stuck, another device on the bus) decodes
    // the shifted attempts as instructions: a run of kSckResyncAttempts of
    // them forms no write of any AVR (the 20th can form C0 00 35 8A, an
    // EEPROM write), so a RESET pulse, which ends programming mode, comes
    // before that.
    const bool byReset = resyncByReset_ || bus_ != nullptr;
    const unsigned perSeries = byReset ? 1u : kSckResyncAttempts;
    const unsigned series = byReset ? kResetResyncAttempts : 5u;
    unsigned attempts = 0;
    for (unsigned s = 0; s < series; ++s) {
        if (s != 0) waitWriteTime(20000, 2000); // after RESET, 20 ms before Programming Enable
        for (unsigned a = 0; a < perSeries; ++a) {
            if (a != 0) sckPulse();
            const std::uint8_t enable[4] = {0xAC, 0x53, 0x00, 0x00};
            std::uint8_t answer[4] = {};
            exchange(enable, answer, 4);
            const unsigned char echo = answer[2];
            ++attempts;
            if (echo == 0x53) {
                std::printf("  Connect series=%u\n", attempts);
                std::fflush(stdout);
                return 0;
            }
        }
        // A reset pulse: out of programming mode, the framing starts afresh.
        releaseReset();
        sckLow();
        mosiLow();
        resetPulseGap();
        assertReset();
        if (sckPhaseNs_) waitWriteTime(powerUpWaitUs(sckFamily()), 0);
    }
    std::printf("  Connect series=%u\n", attempts);
    std::fflush(stdout);
    return 1;
}

void SPI_CHIP::beginProgramming() {
    powerUp();
    connected_ = connect() == 0;
    if (!connected_) {
        std::fputs("-- No connection... --\n", stdout);
        std::fflush(stdout);
        noteRunError();
    }
}

void SPI_CHIP::powerUp() {
    if (sckPhaseNs_) return timedPowerUp();
    if (active_ == 1) {
        checkEscape();
        const std::uint64_t started = clock().monotonicNanos();
        for (int i = 0; i < powerUpRepeat_; ++i) assertReset();
        calibrateFloor(started, 2u * 100u * std::uint64_t{resetDelay_} *
                                    static_cast<std::uint64_t>(powerUpRepeat_));
        checkEscape();
        for (int i = 0; i < lead_; ++i) sckLow();
        checkEscape();
        for (int i = 0; i < bp_; ++i) mosiLow();
        checkEscape();
        for (int i = 0; i < powerUpRepeat_; ++i) select();
        checkEscape();
        for (int i = 0; i < powerUpRepeat_; ++i) releaseReset();
        for (int unit = 0; unit < initialDelay_; ++unit) {
            for (int r = 0; r < 50; ++r) {
                sckLow();
                sckLow();
                checkEscape();
                sckLow();
                sckLow();
            }
        }
        for (int i = 0; i < powerUpRepeat_; ++i) assertReset();
    }
    startDeadline(2);
    while (!deadlineReached()) checkEscape();
}

// The same steps once each, and the datasheet's wait in place of the
// seconds: RESET at its programming level with SCK low for the power-up time.
void SPI_CHIP::timedPowerUp() {
    if (active_ == 1) {
        checkEscape();
        assertReset();
        sckLow();
        mosiLow();
        select();
        releaseReset();
        resetPulseGap();
        // A unit of /DI= is 200 line writes, 400 accesses of a microsecond.
        for (int unit = 0; unit < initialDelay_; ++unit) {
            checkEscape();
            waitWriteTime(400, 0);
        }
        assertReset();
    }
    waitWriteTime(powerUpWaitUs(sckFamily()), 0);
    checkEscape();
}

void SPI_CHIP::resetCpu() {
    if (active_ != 1) return;
    // The own cable drives RESET through a gate of its own and pulses with
    // the target disconnected. On the others RESET passes through the
    // buffer, so the pulse needs the buffer enabled; the target is
    // disconnected once it runs again.
    const bool throughBuffer = cableMap(cable_).resetThroughBuffer;
    auto hold = [&] {
        if (throughBuffer)
            select();
        else
            deselect();
    };
    hold();
    releaseReset();
    assertReset();
    // The pulse lasts what 5000 line writes take on a port; a byte link has
    // no line writes, so the clock times it.
    if (bus_)
        waitWriteTime(kResetCpuPulseUs, 0);
    else
        for (int i = 0; i < 5000; ++i) hold();
    releaseReset();
    if (throughBuffer) deselect();
}

int SPI_CHIP::openPort(int lptNumber) {
    active_ = 1;
    sckPhaseNs_ = requestedPhaseNs(sckRequest_, sckFamily());
    sckEdgeOk_ = 0;
    setTargetName(name_);
    const int r = openLpt(lptNumber);
    if (r == 1 || r == 0) openByteLink();
    if (r == 1 || r == 0) {
        std::printf("  LPT%d PORT\n", lptNumber);
        if (userAddressSet()) std::printf("  USER SET ADDR LPT =%x(HEX)\n", baseAddress());
        if (r == 1) std::printf("  LPT-port is locked (by LptNixbar.sys)!\n");
        std::fflush(stdout);
    } else if (r == -1) {
        std::printf("  LPT PORT NOT FOUND..\n");
        exitProgram(1);
    } else {
        std::printf("  UNNNOWN LPT ERROR..\n");
        exitProgram(1);
    }
    if (resetHigh_ == 0)
        resetLineHigh();
    else
        resetLineLow();
    resetDriverOn();
    return 0;
}

void SPI_CHIP::finish() {
    if (active_ != 1) return;
    flushLink();
    if (sckPhaseNs_) sckLow();
    deselect();
    releaseReset();
    resetDriverOff();
}

// ---- deadlines, Escape -----------------------------------------------------

void SPI_CHIP::startDeadline(unsigned seconds) {
    deadline_.start(seconds);
}
int SPI_CHIP::deadlineReached() {
    return deadline_.reached() ? 1 : 0;
}

void SPI_CHIP::checkEscape() {
    if (escapePressed()) {
        std::printf("  Escape pressed!\n");
        finish();
        exitProgram(1);
    }
}

// ---- settings and job ------------------------------------------------------

void SPI_CHIP::setInitialDelay(int n) {
    if (n != 0xFFFF) initialDelay_ = n;
}
void SPI_CHIP::setResetDelay(unsigned n) {
    resetDelay_ = n ? n : 1;
}
void SPI_CHIP::setBeforePulse(int n) {
    bp_ = n;
}
void SPI_CHIP::setPulseWidth(int n) {
    sp_ = n;
}
void SPI_CHIP::setAfterPulse(int n) {
    pp_ = n;
}

void SPI_CHIP::setJob(const char* fileName, unsigned long startAddress, unsigned long size,
                      int mode) {
    fileName_.assign(fileName);
    startAddress_ = startAddress;
    size_ = size;
    mode_ = mode;
}

void SPI_CHIP::getJob(unsigned long& startAddress, unsigned long& size, int& mode) const {
    startAddress = startAddress_;
    size = size_;
    mode = mode_;
}

// ---- the AT89S8252 serial format (the default device) ----------------------

namespace {
unsigned char highByte(unsigned long address) {
    // Address bits 12..8 go to bits 7..3; higher bits drop out.
    return static_cast<unsigned char>(((address >> 8) << 3) & 0xFF);
}
} // namespace

int SPI_CHIP::readCodeByte(unsigned long address) {
    if (bus_) {
        const std::uint8_t f[3] = {static_cast<std::uint8_t>(highByte(address) | 0x01),
                                   static_cast<std::uint8_t>(address & 0xFF), 0x00};
        return exchange(f, nullptr, 3);
    }
    delay(8);
    transferByte(static_cast<unsigned char>(highByte(address) | 0x01));
    delay(4);
    transferByte(static_cast<unsigned char>(address & 0xFF));
    delay(4);
    return transferByte(0x00);
}

void SPI_CHIP::writeCodeByte(unsigned long address, unsigned char data) {
    if (bus_) {
        const std::uint8_t f[3] = {static_cast<std::uint8_t>(highByte(address) | 0x02),
                                   static_cast<std::uint8_t>(address & 0xFF), data};
        return post(f, 3);
    }
    delay(8);
    transferByte(static_cast<unsigned char>(highByte(address) | 0x02));
    delay(4);
    transferByte(static_cast<unsigned char>(address & 0xFF));
    delay(4);
    transferByte(data);
}

int SPI_CHIP::readEepromByte(unsigned long address) {
    if (bus_) {
        const std::uint8_t f[3] = {static_cast<std::uint8_t>(highByte(address) | 0x05),
                                   static_cast<std::uint8_t>(address & 0xFF), 0x00};
        return exchange(f, nullptr, 3);
    }
    delay(8);
    transferByte(static_cast<unsigned char>(highByte(address) | 0x05));
    delay(4);
    transferByte(static_cast<unsigned char>(address & 0xFF));
    delay(4);
    return transferByte(0x00);
}

void SPI_CHIP::writeEepromByte(unsigned long address, unsigned char data) {
    if (bus_) {
        const std::uint8_t f[3] = {static_cast<std::uint8_t>(highByte(address) | 0x06),
                                   static_cast<std::uint8_t>(address & 0xFF), data};
        return post(f, 3);
    }
    delay(8);
    transferByte(static_cast<unsigned char>(highByte(address) | 0x06));
    delay(8);
    transferByte(static_cast<unsigned char>(address & 0xFF));
    delay(8);
    transferByte(data);
}

void SPI_CHIP::chipErase() {
    if (bus_) {
        const std::uint8_t f[3] = {0xAC, 0x04, 0x00};
        return post(f, 3);
    }
    delay(8);
    transferByte(0xAC);
    delay(8);
    transferByte(0x04);
    delay(8);
    transferByte(0x00);
}

void SPI_CHIP::writeLock(unsigned char code) {
    // Code bit 0 is LB3, bit 1 LB2, bit 2 LB1; the chip takes them inverted
    // in instruction bits 7..5.
    if (bus_) {
        const std::uint8_t f[3] = {0xAC, static_cast<std::uint8_t>(((~code & 7u) << 5) | 0x07),
                                   0x00};
        return post(f, 3);
    }
    delay(8);
    transferByte(0xAC);
    delay(8);
    transferByte(static_cast<unsigned char>(((~code & 7u) << 5) | 0x07));
    delay(8);
    transferByte(0x00);
}

int SPI_CHIP::readSignatureByte(int, unsigned char&) {
    return -1;
}
int SPI_CHIP::extendedOperation(int, char**) {
    return 0;
}

void SPI_CHIP::individualHelp() {
    std::printf("\n -- Individual help %s NOT READY --\n\n", name_);
}

void SPI_CHIP::writeCodePaged(int) {}
void SPI_CHIP::readCodePaged() {}
void SPI_CHIP::eraseEepromPaged() {}
void SPI_CHIP::readEepromPaged() {}
void SPI_CHIP::writeEepromPaged() {}

// ---- status polling --------------------------------------------------------

int SPI_CHIP::waitReady() {
    return 0;
}

namespace {
constexpr std::uint64_t kPollPauseNs = 50000;
} // namespace

int SPI_CHIP::pollStatus() {
    if (pollLimit_ == 0) return 0;
    // Clock-timed: only a write is waited for, and the three seconds are
    // counted on the monotonic clock.
    if (sckPhaseNs_ && !writePending_) return 0;
    Clock& c = clock();
    // A byte link polls once the datasheet's write time has passed: each
    // poll is a transfer of its own.
    flushLink();
    if (bus_ && expectUs_) c.waitUntilNanos(flushedNs_ + std::uint64_t{expectUs_} * 1000u);
    std::uint64_t timedDeadline = 0;
    if (sckPhaseNs_)
        timedDeadline = c.monotonicNanos() + 3000000000ull;
    else
        startDeadline(3);
    // The poll count bounds a counted wait only: clock-timed polls are so
    // quick that 5000 of them would end long before a stuck chip's deadline.
    for (unsigned polls = 0; sckPhaseNs_ || polls < pollLimit_; ++polls) {
        if (sckPhaseNs_ ? c.monotonicNanos() >= timedDeadline : deadlineReached() != 0) {
            if (pollTimeouts_ == 0) {
                pollTimeouts_ = 1;
                std::printf("\n  ERROR: T-OUT POLLING CHIP STATUS !\n");
            } else if (pollTimeouts_ == 1) {
                pollLimit_ = 0;
                pollTimeouts_ = 2;
                std::printf("\n  ERROR: T-OUT POLLING CHIP STATUS - POLLING IS TERMINATED\n");
            }
            std::fflush(stdout);
            noteRunError();
            return 1;
        }
        // Poll RDY/BSY: bit 0 of the fourth byte is 0 when the chip is ready.
        const std::uint8_t poll[4] = {0xF0, 0x00, 0x00, 0x00};
        answerNow_ = true;
        const unsigned char status = exchange(poll, nullptr, 4);
        answerNow_ = false;
        if ((status & 1) == 0) {
            writePending_ = false;
            return 0;
        }
        // Clock-timed, a poll takes a few microseconds: a pause keeps the
        // writes of milliseconds from costing hundreds of them.
        if (sckPhaseNs_) c.waitUntilNanos(c.monotonicNanos() + kPollPauseNs);
    }
    return 0;
}

unsigned long SPI_CHIP::nextAddress(unsigned long value) {
    return value + 1;
}

// ---- progress lines --------------------------------------------------------

namespace {
// Page index of an address; a page size below 1 counts as byte pages.
unsigned long pageIndex(unsigned long address, int pageSize) {
    return address / static_cast<unsigned long>(pageSize > 0 ? pageSize : 1);
}
} // namespace

void SPI_CHIP::showVerifyProgress(unsigned long address, int written, int read,
                                  unsigned long errors) {
    std::printf("  ADR=%05lx WR=%02x RD=%02x ERR=%lu%c", address, written & 0xFF, read & 0xFF,
                errors, 13);
    flushProgress();
}

void SPI_CHIP::showDataProgress(unsigned long address, int data) {
    std::printf("  ADR=%05lx DATA=%02x%c", address, data & 0xFF, 13);
    flushProgress();
}

void SPI_CHIP::showEepromPageWritten(unsigned long address, int pageSize) {
    std::printf("  WROTE EEPROM PAGE =%03lx%c", pageIndex(address, pageSize), 13);
    flushProgress();
}

void SPI_CHIP::showPageWritten(unsigned long address) {
    std::printf("  WROTE PAGE =%03lx%c", pageIndex(address, codeWritePage_), 13);
    flushProgress();
}

void SPI_CHIP::showPageRead(unsigned long address) {
    std::printf("  READ PAGE =%03lx%c", pageIndex(address, codeReadPage_), 13);
    flushProgress();
}

} // namespace kestro
