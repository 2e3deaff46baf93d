// The AVR programming-enable handshake against a chip that is in step but
// whose answer never arrives (MISO stuck or glitching): the attempts, shifted
// by the resynchronising SCK pulses, must never form a write instruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "devices/Catalogue.h"
#include "port/Host.h"
#include "sim/ChipTable.h"
#include "tests/support/AvrRig.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

// The bits the chip clocks in on the SPI cable (SCK D1 rising, MOSI D2), cut
// where RESET (D4) changes: a RESET pulse ends programming mode and starts
// the framing afresh.
class BitDecoder final : public test::RecordingPort {
public:
    BitDecoder() { logging = false; }
    void write(std::uint16_t port, std::uint8_t value) override {
        const std::uint8_t before = data;
        RecordingPort::write(port, value);
        if (port != base) return;
        if (((before ^ value) & 0x10) != 0) segments.emplace_back();
        if ((value & 0x02) != 0 && (before & 0x02) == 0)
            segments.back().push_back((value & 0x04) != 0 ? '1' : '0');
    }
    std::vector<std::string> segments{1};
};

std::string patternBits(const char* pattern) {
    std::string bits;
    for (const char* p = pattern; *p != '\0'; ++p)
        if (*p != '.' && *p != '-') bits += *p;
    return bits;
}

bool fits(const std::string& frame, const std::string& pattern) {
    for (std::size_t i = 0; i < 32; ++i)
        if ((pattern[i] == '0' || pattern[i] == '1') && pattern[i] != frame[i]) return false;
    return true;
}

// The chip's write instructions (anything that changes a flash, EEPROM,
// fuse or lock cell), by instruction set.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> writeInstructions() {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
    for (const sim::InstructionRow& r : sim::instructionRows()) {
        const std::string op = r.op;
        if (op.find("write") != std::string::npos || op == "chip_erase")
            out[r.set].emplace_back(op, patternBits(r.pattern));
    }
    return out;
}

// Every frame the chip can take from one segment, whatever bit of it its
// framing starts at: nothing is decoded before a Programming Enable lands on
// a frame boundary, everything after it is.
std::string firstWrite(const std::string& bits,
                       const std::vector<std::pair<std::string, std::string>>& writes) {
    for (std::size_t phase = 0; phase < 32; ++phase) {
        bool enabled = false;
        for (std::size_t at = phase; at + 32 <= bits.size(); at += 32) {
            const std::string frame = bits.substr(at, 32);
            if (!enabled) {
                enabled = frame.compare(0, 16, "1010110001010011") == 0;
                continue;
            }
            for (const auto& [op, pattern] : writes)
                if (fits(frame, pattern)) return op + " at bit " + std::to_string(at);
        }
    }
    return {};
}

TEST(AvrHandshake, NoShiftOfTheAttemptsFormsAWriteOnAnyAvr) {
    const auto writes = writeInstructions();
    test::SteppingClock clock;
    setClock(&clock);
    SPI_CHIP** table = deviceTable();
    int checked = 0;
    for (const sim::ChipInfo& chip : sim::chipTable()) {
        if (sim::isAt89(chip.family)) continue;
        SPI_CHIP* device = nullptr;
        for (SPI_CHIP** d = table; *d != nullptr; ++d)
            if (std::string((*d)->deviceName()) == chip.name) device = *d;
        ASSERT_NE(device, nullptr) << chip.name;
        ASSERT_TRUE(writes.count(chip.instructionSet)) << chip.name;

        test::InstalledPort<BitDecoder> port; // MISO reads low: no echo ever
        device->setCable(0);
        device->setResetDelay(1);
        testing::internal::CaptureStdout();
        device->openPort(1);
        device->assertReset();
        port->segments.assign(1, {});
        EXPECT_EQ(device->connect(), 1) << chip.name;
        testing::internal::GetCapturedStdout();
        std::size_t bits = 0;
        for (const std::string& s : port->segments) {
            EXPECT_EQ(firstWrite(s, writes.at(chip.instructionSet)), "") << chip.name;
            bits += s.size();
        }
        EXPECT_GE(bits, 32u * 32u) << chip.name << ": fewer than 32 attempts";
        ++checked;
    }
    setClock(nullptr);
    EXPECT_EQ(checked, 74);
}

// The simulated chip with its answer lost: every memory cell is as it was,
// whatever the family's way of resynchronising.
class AvrHandshakeOnTheBench
    : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(AvrHandshakeOnTheBench, ALostAnswerWritesNothing) {
    const auto [device, fault] = GetParam();
    test::TempDir dir;
    const std::string state = dir.file("chip.state"), out = dir.file("out.bin");
    const auto run = [&](const std::string& settings, const char* mode) {
        return test::runKestro({out, device, mode},
                               {{"KESTRO_PORT", "sim:state=" + state + settings}});
    };
    // A blank chip: any flash, EEPROM, fuse or lock write shows in its state.
    const test::RunResult fill = run("", "/cr");
    ASSERT_EQ(fill.status, 0) << fill.out << fill.err;
    const std::string before = test::readFile(state);
    ASSERT_FALSE(before.empty());

    run(std::string(",") + fault, "/cr");
    EXPECT_TRUE(test::readFile(state) == before) << device << " " << fault;
}

INSTANTIATE_TEST_SUITE_P(
    Families, AvrHandshakeOnTheBench,
    ::testing::Combine(::testing::Values("at90s8515", "at90s2313", "at90s1200", "at90s2323",
                                         "atiny12", "atiny15", "atiny22", "atmega103", "atmega161",
                                         "atmega163", "atmega323", "atmega8515", "atmega128",
                                         "atmega8", "atmega162", "atmega48", "atmega328p",
                                         "atmega2560", "atiny26", "atiny2313", "atiny13", "atiny84",
                                         "atiny861", "at90pwm2", "atmega16u2"),
                       ::testing::Values("miso=high", "miso=low", "glitch=2")),
    [](const auto& p) {
        std::string name = std::string(std::get<0>(p.param)) + "_" + std::get<1>(p.param);
        for (char& c : name)
            if (c == '=') c = '_';
        return name;
    });

} // namespace
} // namespace kestro
