#include "port/FtdiLink.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kestro {

namespace {

// MPSSE commands (FTDI AN_108).
constexpr std::uint8_t kSetLowPins = 0x80;      // value, direction of ADBUS0..7
constexpr std::uint8_t kSetDivisor = 0x86;      // low, high
constexpr std::uint8_t kSendImmediate = 0x87;   // flush the answers to the host
constexpr std::uint8_t kDivideBy5Off = 0x8A;    // 60 MHz base clock (H chips)
constexpr std::uint8_t kThreePhaseOff = 0x8D;   // data held for a half period only
constexpr std::uint8_t kAdaptiveOff = 0x97;     // no RTCK handshake
constexpr std::uint8_t kLoopbackOff = 0x85;     // TDI/TDO not joined inside
constexpr std::uint8_t kBytesOutInMode0 = 0x31; // MSB first, out on -ve, in on +ve
constexpr std::uint8_t kBadCommandEcho = 0xFA;
constexpr std::uint8_t kProbeCommand = 0xAB;  // no such command: answered FA AB
constexpr std::size_t kMpsseMaxBytes = 65536; // one clock command's length field

// Bit-bang: at most this many pin states (64 KB) in one round trip, so that
// a 256-byte page of loads with its write instruction (2052 frame bytes)
// goes in one; the read runs alongside, so the chip's small buffers bound
// nothing.
constexpr std::size_t kSyncMaxStates = 64 * 1024 + 1;

std::uint8_t bit(int n) {
    return static_cast<std::uint8_t>(1u << n);
}

class FtdiBusBase : public SpiBus {
public:
    FtdiBusBase(const FtdiOptions& options, std::unique_ptr<FtdiDevice> device)
        : options_(options), device_(std::move(device)) {}
    ~FtdiBusBase() override = default;

    std::uint64_t transactions() const override { return transactions_; }

    // The pins the link drove go back to inputs before the adapter goes.
    void close() override {
        if (!open_) return;
        if (driven_) {
            releasePins();
            driven_ = false;
        }
        closeDevice();
    }

protected:
    // MPSSE: every pin an input by command; bit-bang: by the mode's mask.
    virtual void releasePins() = 0;

    bool exchange(const std::uint8_t* out, std::size_t n, std::uint8_t* in, std::size_t m) {
        ++transactions_;
        return device_->exchange(out, n, in, m);
    }
    bool setBitmode(std::uint8_t outputs, FtdiDevice::Mode mode) {
        ++transactions_;
        return device_->setBitmode(outputs, mode);
    }
    bool openDevice(FtdiDevice::Mode mode, std::uint8_t outputs, std::string& error) {
        if (!device_->open(options_.select, error)) return false;
        open_ = true;
        if (!setBitmode(0, FtdiDevice::Mode::Reset) || !setBitmode(outputs, mode)) {
            error = "the FTDI adapter refused its " +
                    std::string(mode == FtdiDevice::Mode::Mpsse ? "MPSSE" : "bit-bang") +
                    " mode: " + device_->error();
            closeDevice();
            return false;
        }
        return true;
    }
    void closeDevice() {
        if (!open_) return;
        open_ = false;
        setBitmode(0, FtdiDevice::Mode::Reset);
        device_->close();
    }

    FtdiOptions options_;
    std::unique_ptr<FtdiDevice> device_;
    std::uint64_t transactions_ = 0;
    bool open_ = false;
    bool driven_ = false;
    bool resetHigh_ = false;
};

// SPI mode 0 through the MPSSE: SCK on ADBUS0, MOSI ADBUS1, MISO ADBUS2,
// RESET on a GPIO of the low byte.
class MpsseBus final : public FtdiBusBase {
public:
    using FtdiBusBase::FtdiBusBase;
    ~MpsseBus() override { close(); }

    bool open(std::string& error) override {
        if (open_) return true;
        if (!openDevice(FtdiDevice::Mode::Mpsse, 0, error)) return false;
        // An adapter without MPSSE (an FT232R) answers nothing here.
        const std::uint8_t setup[] = {
            kDivideBy5Off, kAdaptiveOff,  kThreePhaseOff, kLoopbackOff, kSetLowPins, 0, 0,
            kProbeCommand, kSendImmediate};
        std::uint8_t echo[2] = {};
        if (!exchange(setup, sizeof setup, echo, 2) || echo[0] != kBadCommandEcho ||
            echo[1] != kProbeCommand) {
            error = "the FTDI adapter has no MPSSE engine (mode=syncbb is for FT232R and FT230X)";
            closeDevice();
            return false;
        }
        divisorSent_ = false;
        return true;
    }

    void releasePins() override {
        const std::uint8_t release[] = {kSetLowPins, 0, 0};
        exchange(release, sizeof release, nullptr, 0);
    }

    std::uint32_t setSckHz(std::uint32_t hz) override {
        constexpr std::uint32_t half = kMpsseBaseHz / 2;
        if (hz == 0 || static_cast<std::uint64_t>(hz) * 65536u < half) return 0;
        const std::uint32_t divisor = std::min<std::uint32_t>((half + hz - 1) / hz - 1, 65535u);
        if (divisor != divisor_) divisorSent_ = false;
        divisor_ = divisor;
        return half / (divisor + 1);
    }

    bool setReset(bool high) override {
        resetHigh_ = high;
        std::vector<std::uint8_t> cmd;
        pins(cmd);
        driven_ = true;
        return exchange(cmd.data(), cmd.size(), nullptr, 0);
    }

    bool transfer(const std::uint8_t* out, std::uint8_t* in, std::size_t n) override {
        std::vector<std::uint8_t> answers;
        if (!in) {
            answers.resize(n);
            in = answers.data();
        }
        // One clock command per 64 KB, all of them in one round trip.
        std::vector<std::uint8_t> cmd;
        cmd.reserve(n + 3 * (n / kMpsseMaxBytes + 1) + 8);
        if (!divisorSent_) pins(cmd);
        for (std::size_t at = 0; at < n; at += kMpsseMaxBytes) {
            const std::size_t len = std::min(n - at, kMpsseMaxBytes);
            cmd.push_back(kBytesOutInMode0);
            cmd.push_back(static_cast<std::uint8_t>((len - 1) & 0xFF));
            cmd.push_back(static_cast<std::uint8_t>((len - 1) >> 8));
            cmd.insert(cmd.end(), out + at, out + at + len);
        }
        cmd.push_back(kSendImmediate);
        return exchange(cmd.data(), cmd.size(), in, n);
    }

private:
    // The clock divisor if it changed, then the pins: SCK and MOSI low,
    // RESET at its level, all three driven.
    void pins(std::vector<std::uint8_t>& cmd) {
        if (!divisorSent_) {
            cmd.insert(cmd.end(), {kSetDivisor, static_cast<std::uint8_t>(divisor_ & 0xFF),
                                   static_cast<std::uint8_t>(divisor_ >> 8)});
            divisorSent_ = true;
        }
        const std::uint8_t reset = bit(options_.reset);
        const std::uint8_t outputs = bit(options_.sck) | bit(options_.mosi) | reset;
        cmd.insert(cmd.end(), {kSetLowPins, resetHigh_ ? reset : std::uint8_t{0}, outputs});
    }

    std::uint32_t divisor_ = 29; // 1 MHz until told
    bool divisorSent_ = false;
};

// Synchronous bit-bang: each SCK cycle is two pin states (MOSI with SCK low,
// then SCK high); the chip reads every pin just before it sets the next
// state, so MISO in the high phase comes back with the state after it.
class SyncBitBangBus final : public FtdiBusBase {
public:
    using FtdiBusBase::FtdiBusBase;
    ~SyncBitBangBus() override { close(); }

    bool open(std::string& error) override {
        if (open_) return true;
        if (!openDevice(FtdiDevice::Mode::SyncBitBang, 0, error)) return false;
        baudSent_ = false;
        return true;
    }

    void releasePins() override { setBitmode(0, FtdiDevice::Mode::SyncBitBang); }

    std::uint32_t setSckHz(std::uint32_t hz) override {
        // The baud generator's slowest: 3 MHz / 16384, after libftdi's 4.
        constexpr std::uint32_t minBaud = 46;
        const std::uint64_t states =
            std::min<std::uint64_t>(2u * static_cast<std::uint64_t>(hz), kSyncBitBangMaxStates);
        const auto baud = static_cast<std::uint32_t>(states / 64u);
        if (baud < minBaud) return 0;
        if (baud != baud_) baudSent_ = false;
        baud_ = baud;
        return baud * 32u;
    }

    bool setReset(bool high) override {
        resetHigh_ = high;
        if (!applyBaud()) return false;
        if (!driven_) {
            const std::uint8_t outputs =
                bit(options_.sck) | bit(options_.mosi) | bit(options_.reset);
            if (!setBitmode(outputs, FtdiDevice::Mode::SyncBitBang)) return false;
            driven_ = true;
        }
        const std::uint8_t state = idle();
        std::uint8_t sample = 0;
        return exchange(&state, 1, &sample, 1);
    }

    bool transfer(const std::uint8_t* out, std::uint8_t* in, std::size_t n) override {
        if (!applyBaud()) return false;
        const std::size_t perRound = (kSyncMaxStates - 1) / 16;
        std::vector<std::uint8_t> states, samples;
        for (std::size_t at = 0; at < n; at += perRound) {
            const std::size_t len = std::min(n - at, perRound);
            states.clear();
            const std::uint8_t low = idle();
            std::uint8_t mosi = 0;
            for (std::size_t i = 0; i < len; ++i) {
                for (int b = 7; b >= 0; --b) {
                    mosi = ((out[at + i] >> b) & 1) ? bit(options_.mosi) : 0;
                    states.push_back(low | mosi);
                    states.push_back(low | mosi | bit(options_.sck));
                }
            }
            states.push_back(low | mosi); // SCK low again; its sample is the last bit's
            samples.resize(states.size());
            if (!exchange(states.data(), states.size(), samples.data(), samples.size()))
                return false;
            for (std::size_t i = 0; i < len; ++i) {
                std::uint8_t v = 0;
                for (int b = 0; b < 8; ++b) {
                    const bool miso = (samples[16 * i + 2 * b + 2] & bit(options_.miso)) != 0;
                    v = static_cast<std::uint8_t>((v << 1) | (miso ? 1 : 0));
                }
                if (in) in[at + i] = v;
            }
        }
        return true;
    }

private:
    std::uint8_t idle() const { return resetHigh_ ? bit(options_.reset) : 0; }
    bool applyBaud() {
        if (baudSent_) return true;
        ++transactions_;
        if (!device_->setBaudrate(baud_)) return false;
        baudSent_ = true;
        return true;
    }

    std::uint32_t baud_ = 500000 / 64; // 250 kHz SCK until told
    bool baudSent_ = false;
};

bool parseNumber(std::string_view text, unsigned base, unsigned long max, unsigned long& out) {
    if (text.empty()) return false;
    const auto r =
        std::from_chars(text.data(), text.data() + text.size(), out, static_cast<int>(base));
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && out <= max;
}

// Pin roles in the order of pins=: SCK, MOSI, MISO, RESET.
constexpr const char* kPinNames[4] = {"sck", "mosi", "miso", "reset"};

bool parsePin(std::string_view item, int (&pins)[4], std::string& error) {
    const auto colon = item.find(':');
    const std::string_view name = item.substr(0, colon);
    unsigned long n = 0;
    int role = -1;
    for (int i = 0; i < 4; ++i)
        if (name == kPinNames[i]) role = i;
    if (role < 0 || colon == std::string_view::npos ||
        !parseNumber(item.substr(colon + 1), 10, 7, n)) {
        error = "KESTRO_PORT=ftdi: bad pin '" + std::string(item) +
                "' (pins=sck:N,mosi:N,miso:N,reset:N with N 0..7)";
        return false;
    }
    pins[role] = static_cast<int>(n);
    return true;
}

} // namespace

bool parseFtdiOptions(std::string_view text, FtdiOptions& out, std::string& error) {
    out = FtdiOptions{};
    bool modeSet = false, devSet = false, inPins = false;
    int pins[4] = {-1, -1, -1, -1};
    std::size_t pos = 0;
    while (pos <= text.size() && !text.empty()) {
        const std::size_t end = std::min(text.find(',', pos), text.size());
        const std::string_view item = text.substr(pos, end - pos);
        pos = end + 1;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos && inPins) {
            if (!parsePin(item, pins, error)) return false;
            continue;
        }
        inPins = false;
        const std::string_view key = item.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        unsigned long n = 0;
        if (key == "mode" && (value == "mpsse" || value == "syncbb")) {
            out.mode = value == "mpsse" ? FtdiOptions::Mode::Mpsse : FtdiOptions::Mode::SyncBitBang;
            modeSet = true;
        } else if (key == "dev" && value == "sim") {
            out.sim = devSet = true;
        } else if (key == "dev") {
            const auto colon = value.find(':');
            unsigned long vid = 0, pid = 0;
            if (colon == std::string_view::npos ||
                !parseNumber(value.substr(0, colon), 16, 0xFFFF, vid) ||
                !parseNumber(value.substr(colon + 1), 16, 0xFFFF, pid)) {
                error = "KESTRO_PORT=ftdi: dev=VID:PID in hexadecimal (0403:6014) or dev=sim, "
                        "not '" +
                        std::string(value) + "'";
                return false;
            }
            out.select.vid = static_cast<std::uint16_t>(vid);
            out.select.pid = static_cast<std::uint16_t>(pid);
            devSet = true;
        } else if (key == "serial" && !value.empty()) {
            out.select.serial = std::string(value);
        } else if (key == "index" && parseNumber(value, 10, 255, n)) {
            out.select.index = static_cast<unsigned>(n);
        } else if (key == "interface" && value.size() == 1 &&
                   ((value[0] >= 'A' && value[0] <= 'D') || (value[0] >= 'a' && value[0] <= 'd'))) {
            out.select.channel = (value[0] & 0x1F); // A/a 1 .. D/d 4
        } else if (key == "pins" && eq != std::string_view::npos) {
            if (!parsePin(value, pins, error)) return false;
            inPins = true;
        } else {
            error = "KESTRO_PORT=ftdi: bad setting '" + std::string(item) +
                    "' (mode=mpsse|syncbb, dev=VID:PID|sim, serial=, index=, interface=A..D, "
                    "pins=sck:N,mosi:N,miso:N,reset:N)";
            return false;
        }
    }
    if (!modeSet) {
        error = "KESTRO_PORT=ftdi: needs mode=mpsse (FT232H, FT2232H, FT4232H) or mode=syncbb "
                "(FT232R, FT230X)";
        return false;
    }
    const bool mpsse = out.mode == FtdiOptions::Mode::Mpsse;
    if (!devSet) {
        out.select.vid = 0x0403;
        out.select.pid = mpsse ? 0x6014 : 0x6001;
    }
    // MPSSE: SCK, MOSI and MISO are the engine's ADBUS0..2. Bit-bang: the
    // wiring of an Arduino's FT232R ICSP pads (CTS MISO, DSR SCK, DCD MOSI,
    // RI RESET).
    int* roles[4] = {&out.sck, &out.mosi, &out.miso, &out.reset};
    const int defaults[2][4] = {{0, 1, 2, 3}, {5, 6, 3, 7}};
    for (int i = 0; i < 4; ++i) *roles[i] = pins[i] >= 0 ? pins[i] : defaults[mpsse ? 0 : 1][i];
    for (int i = 0; i < 4; ++i)
        for (int k = i + 1; k < 4; ++k)
            if (*roles[i] == *roles[k]) {
                error = std::string("KESTRO_PORT=ftdi: ") + kPinNames[i] + " and " + kPinNames[k] +
                        " on the same pin";
                return false;
            }
    if (mpsse && (out.sck != 0 || out.mosi != 1 || out.miso != 2)) {
        error = "KESTRO_PORT=ftdi: the MPSSE has SCK, MOSI and MISO on ADBUS0, 1 and 2; "
                "only reset: can move";
        return false;
    }
    return true;
}

std::unique_ptr<SpiBus> makeFtdiBus(const FtdiOptions& options,
                                    std::unique_ptr<FtdiDevice> device) {
    if (options.mode == FtdiOptions::Mode::Mpsse)
        return std::make_unique<MpsseBus>(options, std::move(device));
    return std::make_unique<SyncBitBangBus>(options, std::move(device));
}

} // namespace kestro
