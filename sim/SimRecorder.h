// What the simulator writes down for a person: the instruction trace (one
// line per frame) and a value-change dump of the programming lines that
// GTKWave opens. Only used when trace=/vcd= is set; the plain path never
// formats text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/SimChip.h"

namespace kestro::sim {

class TraceWriter final : public FrameSink {
public:
    TraceWriter() = default;
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    bool open(const std::string& path, const char* chip, const char* cable, std::string& error);
    void frame(std::uint64_t timeNs, const std::uint8_t* in, const std::uint8_t* out, int count,
               const char* what, bool lost) override;
    bool close();

private:
    std::FILE* file_ = nullptr;
};

// Levels seen at the target: SCK, MOSI, MISO, RESET (0, 1, or z when no one
// drives it), and the cable's buffer enable.
struct PinLevels {
    bool sck = false;
    bool mosi = false;
    bool miso = true;
    char reset = 'z';
    bool enable = false;
};

class VcdWriter {
public:
    VcdWriter() = default;
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    bool open(const std::string& path, const char* chip, const char* cable, std::string& error);
    void change(std::uint64_t timeNs, const PinLevels& now);
    bool close(std::uint64_t timeNs);

private:
    std::FILE* file_ = nullptr;
    PinLevels last_;
    std::uint64_t lastTime_ = 0;
    bool started_ = false;
};

} // namespace kestro::sim
