// A tiny bit-banging programmer for pin-level tests of the simulator. It
// knows the cable wiring and the datasheet instruction bytes, nothing of
// kestro's device classes: what the chip answers is checked against the
// datasheets, not against the programmer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port/PortIo.h"

namespace kestro::test {

class SimWire {
public:
    // cable 0: own SPI cable (D1 SCK, D2 MOSI, D3 /SELECT, D4 RESET, D0 /RESET
    // ENABLE, MISO on PE); cable 2: ATMEL STK200 (D4 SCK, D5 MOSI, D7 RESET,
    // D2 and D3 buffer enables, MISO on ACK).
    explicit SimWire(PortIo& port, int cable = 0, std::uint16_t base = 0x378);

    void select();   // enable the buffer (and the RESET driver)
    void deselect(); // buffer off, RESET driver off: the target runs
    void resetLine(bool high);
    // AVR: RESET low with SCK low; 8051: RESET high.
    void enterProgramming(bool activeHigh = false);

    std::uint8_t transfer(std::uint8_t out); // 8 bit cells, 3 MISO samples each
    std::array<std::uint8_t, 4> frame(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                      std::uint8_t d);
    std::vector<std::uint8_t> bytes(const std::vector<std::uint8_t>& out);
    void sckPulse(); // one clock without sampling
    bool misoHigh();

    // AVR Programming Enable, up to `attempts` tries with an SCK pulse between
    // them; returns the attempt that saw 0x53 echoed (0: never).
    int avrEnable(int attempts = 1);
    void idle(unsigned writes); // port writes that change nothing on the lines

    std::uint8_t data() const { return data_; }

    // Holds each SCK phase to `ns` of the bench's virtual time, as a
    // programmer that respects the chip's clock does: `now` reads the time,
    // `pass` lets time go by. 0: edges come as fast as the port writes them.
    void holdSckPhases(std::uint64_t ns, std::function<std::uint64_t()> now,
                       std::function<void(std::uint64_t)> pass) {
        phaseNs_ = ns;
        now_ = std::move(now);
        pass_ = std::move(pass);
    }

private:
    void put(int bit, bool level);
    PortIo& port_;
    std::uint16_t base_;
    int sck_, mosi_, reset_;
    std::uint8_t misoMask_;
    bool misoInverted_;
    std::uint8_t data_ = 0xFF;
    int cable_;
    std::uint64_t phaseNs_ = 0;
    std::uint64_t lastEdgeNs_ = 0;
    std::function<std::uint64_t()> now_;
    std::function<void(std::uint64_t)> pass_;
};

} // namespace kestro::test
