// A port backend for unit tests that listens on the own SPI cable's lines
// (SCK D1, MOSI D2, RESET D4, MISO on PE) and records every byte clocked out
// on the rising SCK edges, answering on MISO from a script. It knows nothing
// of instruction sets: tests compare the bytes with the datasheet frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port/PortIo.h"

namespace kestro::test {

class WireRecorder : public PortIo {
public:
    struct Byte {
        std::uint8_t out = 0; // MOSI, MSB first
        std::uint8_t in = 0;  // what MISO carried
        // Data-register writes between the previous byte's last rising edge
        // and this byte's first one (bit-cell tails and heads plus delays).
        unsigned writesBefore = 0;
    };

    // Called at the first rising edge of each byte with the bytes sent so far;
    // returns the byte to put on MISO. Default: 0xFF (an idle pulled-up line).
    std::function<std::uint8_t(const std::vector<std::uint8_t>& sent)> answer;

    bool open(const PortTarget& target, std::string& error) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    std::vector<std::uint8_t> sentBytes() const;
    void clear();

    std::vector<Byte> bytes;
    unsigned reads = 0;
    unsigned writes = 0;
    unsigned strayEdges = 0; // rising edges of an unfinished byte when clear() ran
    std::uint16_t base = 0x378;
    std::uint8_t data = 0;
    std::uint8_t control = 0;
    bool opened = false;

private:
    std::vector<std::uint8_t> sent_; // completed bytes, kept as they finish
    int bitIndex_ = 0;
    std::uint8_t shiftOut_ = 0;
    std::uint8_t misoByte_ = 0xFF;
    bool misoBit_ = true;
    unsigned writesSinceByte_ = 0;
};

} // namespace kestro::test
