#include "sim/FtdiSim.h"

#include <cstdlib>
#include <utility>

namespace kestro {

namespace {

std::uint8_t bit(int n) {
    return static_cast<std::uint8_t>(1u << n);
}

} // namespace

FtdiSim::FtdiSim(sim::SimSettings settings, const FtdiOptions& options)
    : options_(options), bench_(std::move(settings)) {}

FtdiSim::~FtdiSim() {
    stop();
}

// The bench is at the first port's address whatever the program opened.
bool FtdiSim::start(const PortTarget& target, std::string& error) {
    stop();
    PortTarget bench = target;
    bench.base = 0x378;
    if (!bench_.start(bench, error)) return false;
    roundTrips_ = 0;
    psCarry_ = 0;
    pins_ = outputs_ = 0;
    drive(0, 0);
    return true;
}

void FtdiSim::stop() {
    if (!bench_.running()) return;
    close();
    bench_.stop();
}

bool FtdiSim::open(const Select&, std::string& error) {
    if (!bench_.running()) {
        error = "the simulated bench is not running";
        return false;
    }
    close();
    open_ = true;
    mode_ = Mode::Reset;
    divisor_ = 0;
    divideBy5_ = true;
    answers_.clear();
    return true;
}

void FtdiSim::close() {
    if (!open_) return;
    open_ = false;
    drive(0, 0); // every pin an input again
}

void FtdiSim::roundTrip() {
    ++roundTrips_;
    bench_.transaction(kRoundTripNs);
}

void FtdiSim::wait(std::uint64_t ps) {
    psCarry_ += ps;
    bench_.addTime(psCarry_ / 1000u);
    psCarry_ %= 1000u;
}

// The adapter's pins as the chip sees them through the bench's SPI cable.
void FtdiSim::drive(std::uint8_t value, std::uint8_t outputs) {
    pins_ = value;
    outputs_ = outputs;
    const auto level = [&](int pin) { return (outputs & value & bit(pin)) != 0; };
    const bool clocking = (outputs & (bit(options_.sck) | bit(options_.mosi))) != 0;
    std::uint8_t data = 0;
    if (!(outputs & bit(options_.reset))) data |= LinkBench::kGateOff;
    if (!clocking) data |= LinkBench::kBufferOff;
    if (level(options_.sck)) data |= LinkBench::kSck;
    if (level(options_.mosi)) data |= LinkBench::kMosi;
    if (level(options_.reset)) data |= LinkBench::kReset;
    bench_.drive(data);
}

// Every pin as the chip reads it: outputs read back, MISO from the target,
// other inputs pulled high.
std::uint8_t FtdiSim::pinLevels() {
    std::uint8_t v = static_cast<std::uint8_t>((pins_ & outputs_) | ~outputs_);
    if (!(outputs_ & bit(options_.miso)) && !bench_.misoHigh())
        v = static_cast<std::uint8_t>(v & ~bit(options_.miso));
    return v;
}

bool FtdiSim::setBitmode(std::uint8_t outputs, Mode mode) {
    if (!open_) return fail("the adapter is not open");
    roundTrip();
    mode_ = mode;
    answers_.clear();
    // MPSSE starts with every pin an input; bit-bang drives the mask.
    drive(pins_, mode == Mode::SyncBitBang ? outputs : 0);
    return true;
}

bool FtdiSim::setBaudrate(std::uint32_t baud) {
    if (!open_) return fail("the adapter is not open");
    if (baud == 0) return fail("Silly baudrate <= 0.");
    roundTrip();
    // The pins change at 16 times the chip's baud rate, which libftdi sets
    // to 4 times the one asked for in bit-bang mode.
    statePs_ = 1000000000000ull / (64ull * baud);
    return true;
}

bool FtdiSim::exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in, std::size_t m) {
    if (!open_) return fail("the adapter is not open");
    roundTrip();
    if (mode_ == Mode::Mpsse) {
        runMpsse(out, n);
    } else if (mode_ == Mode::SyncBitBang) {
        // Each byte: the pins are read, then the byte's state is set and
        // held for one tick of the baud clock.
        for (std::size_t k = 0; k < n; ++k) {
            answers_.push_back(pinLevels());
            drive(out[k], outputs_);
            wait(statePs_);
        }
    } else {
        return fail("the adapter is in serial mode");
    }
    if (answers_.size() < m) {
        answers_.clear();
        return fail("USB read timed out");
    }
    for (std::size_t k = 0; k < m; ++k) {
        in[k] = answers_.front();
        answers_.pop_front();
    }
    return true;
}

bool FtdiSim::fail(const char* why) {
    error_ = why;
    return false;
}

// The MPSSE command set the links use (FTDI AN_108); anything else is
// answered FA and the command, as the chip does.
void FtdiSim::runMpsse(const std::uint8_t* cmd, std::size_t n) {
    std::size_t i = 0;
    const auto have = [&](std::size_t k) { return i + k <= n; };
    while (i < n) {
        const std::uint8_t op = cmd[i++];
        if ((op & 0xC0) == 0 && (op & 0x30) != 0) {
            // Clocking: 0x10 writes, 0x20 reads, 0x02 counts bits, 0x08 LSB
            // first, 0x01 writes on the falling edge, 0x04 reads on it.
            const bool bits = (op & 0x02) != 0;
            if (!have(bits ? 1 : 2)) break;
            std::size_t count = bits ? cmd[i] + 1u : (cmd[i] | (cmd[i + 1] << 8)) + 1u;
            i += bits ? 1 : 2;
            const std::size_t dataBytes = (op & 0x10) ? (bits ? 1 : count) : 0;
            if (!have(dataBytes)) break;
            clock(op, (op & 0x10) ? cmd + i : nullptr, bits ? count : count * 8);
            i += dataBytes;
            continue;
        }
        switch (op) {
        case 0x80:
            if (!have(2)) return;
            drive(cmd[i], cmd[i + 1]);
            i += 2;
            break;
        case 0x82: // the high byte: nothing of the bench's there
            if (!have(2)) return;
            i += 2;
            break;
        case 0x81:
            answers_.push_back(pinLevels());
            break;
        case 0x83:
            answers_.push_back(0xFF);
            break;
        case 0x86:
            if (!have(2)) return;
            divisor_ = cmd[i] | (cmd[i + 1] << 8);
            i += 2;
            break;
        case 0x8A:
        case 0x8B:
            divideBy5_ = op == 0x8B;
            break;
        case 0x84:
        case 0x85:
        case 0x87:
        case 0x8C:
        case 0x8D:
        case 0x96:
        case 0x97:
            break;
        default:
            answers_.push_back(0xFA);
            answers_.push_back(op);
            break;
        }
    }
}

// SCK idles low on the bench. A bit written on the falling edge is on MOSI
// before the rising one; one written on the rising edge changes just after
// the chip took the old level.
void FtdiSim::clock(std::uint8_t op, const std::uint8_t* data, std::size_t bitCount) {
    const std::uint64_t base = divideBy5_ ? 12000000u : 60000000u;
    const std::uint64_t halfPs = (divisor_ + 1ull) * 1000000000000ull / base;
    const bool lsbFirst = (op & 0x08) != 0, writeOnFall = (op & 0x01) != 0;
    const bool readOnFall = (op & 0x04) != 0, writes = (op & 0x10) != 0, reads = (op & 0x20) != 0;
    const std::uint8_t sck = bit(options_.sck), mosi = bit(options_.mosi);
    std::uint8_t got = 0;
    for (std::size_t b = 0; b < bitCount; ++b) {
        const std::size_t inByte = b % 8;
        bool level = (pins_ & mosi) != 0;
        if (writes) {
            const std::uint8_t byte = data[b / 8];
            level = ((byte >> (lsbFirst ? inByte : 7 - inByte)) & 1) != 0;
        }
        const auto withMosi = [&](std::uint8_t p) {
            return static_cast<std::uint8_t>(level ? p | mosi : p & ~mosi);
        };
        if (writeOnFall) drive(withMosi(pins_), outputs_);
        wait(halfPs);
        bool sample = false;
        drive(static_cast<std::uint8_t>(pins_ | sck), outputs_);
        if (!writeOnFall) drive(withMosi(pins_), outputs_);
        if (!readOnFall) sample = bench_.misoHigh();
        wait(halfPs);
        if (readOnFall) sample = bench_.misoHigh();
        drive(static_cast<std::uint8_t>(pins_ & ~sck), outputs_);
        got = lsbFirst ? static_cast<std::uint8_t>((got >> 1) | (sample ? 0x80 : 0))
                       : static_cast<std::uint8_t>((got << 1) | (sample ? 1 : 0));
        if (reads && (inByte == 7 || b + 1 == bitCount)) {
            answers_.push_back(got);
            got = 0;
        }
    }
}

std::unique_ptr<FtdiSim> makeFtdiSim(const FtdiOptions& options, std::string& error) {
    sim::SimSettings settings;
    const char* text = std::getenv("KESTRO_SIM");
    if (text && !sim::parseSimSettings(text, sim::SettingsFor::Backend, settings, error)) {
        error = "KESTRO_SIM: " + error;
        return nullptr;
    }
    return std::make_unique<FtdiSim>(std::move(settings), options);
}

} // namespace kestro
