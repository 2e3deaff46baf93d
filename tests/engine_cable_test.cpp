// Cable line maps and the bit-level transfer, checked register access by
// register access on a recording port.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/SpiChip.h"
#include "tests/support/RecordingPort.h"

namespace kestro {
namespace {

using test::InstalledPort;
using test::PortAccess;
using test::RecordingPort;

constexpr std::uint16_t kBase = 0x378;

class TestChip : public SPI_CHIP {
public:
    TestChip() : SPI_CHIP("TEST", 8192, 512, 1, 1, 1, 1) {}
    void setCounts(int lead, int bp, int sp, int pp) {
        lead_ = lead;
        bp_ = bp;
        sp_ = sp;
        pp_ = pp;
    }
};

// ---- line maps ---------------------------------------------------------------

// What one line operation does to the registers, as "D+n" / "D-n" (data bit n
// set / cleared) or "C+n" / "C-n" (control), one token per write. Each write
// must be the second half of a read-modify-write of one register. Two runs,
// from all-low and from all-high registers, make every set and clear visible.
std::string lineEffect(int cable, const std::function<void(SPI_CHIP&)>& op) {
    std::vector<std::vector<PortAccess>> runs;
    for (std::uint8_t start : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        InstalledPort<RecordingPort> port;
        TestChip chip;
        chip.setCable(cable);
        port->data = start;
        port->control = start;
        op(chip);
        runs.push_back(port->log);
    }
    if (runs[0].size() != runs[1].size() || runs[0].size() % 2 != 0) return "bad access pattern";
    std::string out;
    for (std::size_t i = 0; i < runs[0].size(); i += 2) {
        const PortAccess& r = runs[0][i];
        const PortAccess& w = runs[0][i + 1];
        const PortAccess& r1 = runs[1][i];
        const PortAccess& w1 = runs[1][i + 1];
        if (r.write || !w.write || r.port != w.port || r1.port != r.port || w1.port != r.port)
            return "not a read-modify-write";
        const char reg = r.port == kBase ? 'D' : r.port == kBase + 2 ? 'C' : '?';
        const unsigned set = static_cast<unsigned>(w.value & ~r.value);
        const unsigned cleared = static_cast<unsigned>(r1.value & ~w1.value);
        const unsigned changed = set | cleared;
        if ((set != 0) == (cleared != 0) || (changed & (changed - 1)) != 0 ||
            (w.value ^ r.value) != set || (w1.value ^ r1.value) != cleared)
            return "not a single-bit change";
        int bit = 0;
        while (!((changed >> bit) & 1)) ++bit;
        if (!out.empty()) out += ' ';
        out += reg;
        out += set ? '+' : '-';
        out += static_cast<char>('0' + bit);
    }
    return out;
}

struct CableCase {
    int cable;
    const char* sckHigh;
    const char* sckLow;
    const char* mosiHigh;
    const char* mosiLow;
    const char* resetHigh;
    const char* resetLow;
    const char* select;
    const char* deselect;
    const char* driverOn;
    const char* driverOff;
    int misoBit;       // status bit carrying MISO
    bool misoInverted; // BUSY: the port hardware inverts it
};

class CableLines : public testing::TestWithParam<CableCase> {};

TEST_P(CableLines, EachLineOperationTouchesItsOwnBits) {
    const CableCase& c = GetParam();
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::sckHigh), c.sckHigh);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::sckLow), c.sckLow);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::mosiHigh), c.mosiHigh);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::mosiLow), c.mosiLow);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::resetLineHigh), c.resetHigh);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::resetLineLow), c.resetLow);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::select), c.select);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::deselect), c.deselect);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::resetDriverOn), c.driverOn);
    EXPECT_EQ(lineEffect(c.cable, &SPI_CHIP::resetDriverOff), c.driverOff);
}

TEST_P(CableLines, MisoIsOneStatusReadOfOnePin) {
    const CableCase& c = GetParam();
    InstalledPort<RecordingPort> port;
    TestChip chip;
    chip.setCable(c.cable);
    const auto pin = static_cast<std::uint8_t>(1u << c.misoBit);
    for (std::uint8_t status : {pin, static_cast<std::uint8_t>(~pin)}) {
        port->status = status;
        port->clear();
        const int expected = ((status & pin) != 0) != c.misoInverted ? 1 : 0;
        EXPECT_EQ(chip.misoRead(), expected) << "status " << int(status);
        ASSERT_EQ(port->log.size(), 1u);
        EXPECT_FALSE(port->log[0].write);
        EXPECT_EQ(port->log[0].port, kBase + 1);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FourCables, CableLines, testing::Values(
    //         SCK hi  SCK lo  MOSI hi MOSI lo RESET hi RESET lo select       deselect     drv on  drv off MISO
    CableCase{0, "D+1", "D-1", "D+2", "D-2", "D+4", "D-4", "D-3",       "D+3",       "D-0", "D+0", 5, false},
    CableCase{1, "D+0", "D-0", "D+6", "D-6", "D+1", "D-1", "C+1",       "C-1",       "",    "",    7, true},
    CableCase{2, "D+4", "D-4", "D+5", "D-5", "D+7", "D-7", "D-3 D-2",   "D+3 D+2",   "",    "",    6, false},
    CableCase{3, "D+1", "D-1", "D+0", "D-0", "D+2", "D-2", "D-3 D+4",   "D+3 D+4",   "",    "",    4, false}),
    [](const auto& i) {
        const int c = i.param.cable;
        return std::string(c == 0 ? "Spi" : c == 1 ? "Altera" : c == 2 ? "Atmel" : "Xilinx");
    });
// clang-format on

// The counted line writes: `delay` units of ten MOSI-low writes and the reset
// levels held 100 x reset delay writes, each on the selected cable's own line.
struct Counted {
    const char* name;
    int cable;
    std::function<void(SPI_CHIP&)> run;
    std::uint8_t before, after; // data register
    int writes;
};

class CountedWrites : public testing::TestWithParam<Counted> {};

TEST_P(CountedWrites, RepeatOneLineOperation) {
    const Counted& c = GetParam();
    InstalledPort<RecordingPort> port;
    TestChip chip;
    chip.setCable(c.cable);
    port->data = c.before;
    c.run(chip);
    ASSERT_EQ(port->log.size(), 2u * static_cast<std::size_t>(c.writes));
    for (std::size_t i = 0; i < port->log.size(); i += 2) {
        EXPECT_FALSE(port->log[i].write);
        EXPECT_TRUE(port->log[i + 1].write);
        EXPECT_EQ(port->log[i + 1].port, kBase);
        EXPECT_EQ(port->log[i + 1].value, c.after) << "write " << i / 2;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, CountedWrites, testing::Values(
    Counted{"delayZero",         0, [](SPI_CHIP& s) { s.delay(0); },                            0xFF, 0xFF, 0},
    Counted{"delayTwoAtmel",     2, [](SPI_CHIP& s) { s.delay(2); },                            0xFF, 0xDF, 20},
    Counted{"delayOneXilinx",    3, [](SPI_CHIP& s) { s.delay(1); },                            0xFF, 0xFE, 10},
    Counted{"assertThreeXilinx", 3, [](SPI_CHIP& s) { s.setResetDelay(3); s.assertReset(); },  0x00, 0x04, 300},
    Counted{"releaseOneAltera",  1, [](SPI_CHIP& s) { s.setResetDelay(1); s.releaseReset(); }, 0xFF, 0xFD, 100},
    Counted{"releaseClampedSpi", 0, [](SPI_CHIP& s) { s.setResetDelay(0); s.releaseReset(); }, 0xFF, 0xEF, 100}),
    [](const testing::TestParamInfo<Counted>& i) { return std::string(i.param.name); });
// clang-format on

// ---- bit cells ----------------------------------------------------------------

// The SPI cable's SCK (D1) and MOSI (D2) after each write, as "sck mosi"
// digits, and "S" for a status read, run-length encoded: "00*5 01*5 11*5 S*3".
// Reads of the data register belong to the read-modify-writes and are checked
// to come in pairs with the writes.
std::string cellTrace(const std::vector<PortAccess>& log) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const PortAccess& a = log[i];
        if (!a.write && a.port == kBase + 1) {
            tokens.push_back("S");
        } else if (!a.write && a.port == kBase) {
            if (i + 1 >= log.size() || !log[i + 1].write || log[i + 1].port != kBase)
                return "unpaired read";
        } else if (a.write && a.port == kBase) {
            if (i == 0 || log[i - 1].write || log[i - 1].port != kBase) return "write without read";
            tokens.push_back(
                std::string{char('0' + ((a.value >> 1) & 1)), char('0' + ((a.value >> 2) & 1))});
        } else {
            return "stray access";
        }
    }
    std::string out;
    for (std::size_t i = 0; i < tokens.size();) {
        std::size_t j = i;
        while (j < tokens.size() && tokens[j] == tokens[i]) ++j;
        if (!out.empty()) out += ' ';
        out += tokens[i] + "*" + std::to_string(j - i);
        i = j;
    }
    return out;
}

std::string runs(std::initializer_list<std::pair<const char*, int>> parts) {
    std::string out;
    for (const auto& [token, n] : parts) {
        if (n == 0) continue;
        if (!out.empty()) out += ' ';
        out += std::string(token) + "*" + std::to_string(n);
    }
    return out;
}

struct Counts {
    int lead, bp, sp, pp;
};

class BitCell : public testing::TestWithParam<Counts> {};

TEST_P(BitCell, WritesEachPhaseItsCountAndSamplesThreeTimesBeforeSckFalls) {
    const Counts k = GetParam();
    InstalledPort<RecordingPort> port;
    TestChip chip;
    chip.setCounts(k.lead, k.bp, k.sp, k.pp);

    port->data = 0x00; // SCK and MOSI low
    chip.sendBit(1);
    EXPECT_EQ(cellTrace(port->log),
              runs({{"00", k.lead}, {"01", k.bp}, {"11", k.sp}, {"S", 3}, {"01", k.pp}}));
    EXPECT_EQ(port->writes(), static_cast<std::size_t>(k.lead + k.bp + k.sp + k.pp));
    EXPECT_EQ(port->reads(), port->writes() + 3);

    port->data = 0x06; // SCK and MOSI high
    port->clear();
    chip.sendBit(0);
    EXPECT_EQ(cellTrace(port->log),
              runs({{"01", k.lead}, {"00", k.bp}, {"10", k.sp}, {"S", 3}, {"00", k.pp}}));
}

INSTANTIATE_TEST_SUITE_P(Counts, BitCell,
                         testing::Values(Counts{5, 5, 5, 5}, Counts{1, 3, 2, 1}, Counts{3, 1, 4, 2},
                                         Counts{0, 0, 0, 0}),
                         [](const auto& i) {
                             const Counts& k = i.param;
                             return "Lead" + std::to_string(k.lead) + "Bp" + std::to_string(k.bp) +
                                    "Sp" + std::to_string(k.sp) + "Pp" + std::to_string(k.pp);
                         });

TEST(BitCell, ByteCostsEightCellsOfPortOperations) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    chip.transferByte(0x5A);
    EXPECT_EQ(port->writes(), 8u * 20u);
    EXPECT_EQ(port->reads(), 8u * 23u);
    chip.setCounts(1, 3, 2, 1);
    port->clear();
    chip.transferByte(0x5A);
    EXPECT_EQ(port->writes(), 8u * 7u);
    EXPECT_EQ(port->reads(), 8u * 10u);
}

// ---- sampling -------------------------------------------------------------------

struct Vote {
    bool a, b, c;
    int bit;
};

class MajorityVote : public testing::TestWithParam<Vote> {};

TEST_P(MajorityVote, TwoOfThreeSamplesDecide) {
    const Vote v = GetParam();
    InstalledPort<RecordingPort> port;
    TestChip chip;
    for (bool s : {v.a, v.b, v.c}) port->statusQueue.push_back(s ? 0x20 : 0x00); // PE
    EXPECT_EQ(chip.sendBit(0), v.bit);
    EXPECT_TRUE(port->statusQueue.empty());
}

INSTANTIATE_TEST_SUITE_P(AllSamples, MajorityVote,
                         testing::Values(Vote{0, 0, 0, 0}, Vote{1, 0, 0, 0}, Vote{0, 1, 0, 0},
                                         Vote{0, 0, 1, 0}, Vote{1, 1, 0, 1}, Vote{1, 0, 1, 1},
                                         Vote{0, 1, 1, 1}, Vote{1, 1, 1, 1}),
                         [](const auto& i) {
                             const Vote& v = i.param;
                             return "Samples" + std::to_string(v.a) + std::to_string(v.b) +
                                    std::to_string(v.c);
                         });

TEST(TransferByte, SendsAndReceivesMostSignificantBitFirst) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    // MISO carries 0x96, each bit held for its three samples.
    for (int i = 7; i >= 0; --i)
        for (int s = 0; s < 3; ++s) port->statusQueue.push_back(((0x96 >> i) & 1) ? 0x20 : 0x00);
    EXPECT_EQ(chip.transferByte(0xA5), 0x96);

    // MOSI (D2) at each rising SCK (D1) edge.
    std::string mosi;
    bool sck = false;
    for (const PortAccess& a : port->log) {
        if (!a.write || a.port != kBase) continue;
        const bool now = (a.value >> 1) & 1;
        if (now && !sck) mosi += ((a.value >> 2) & 1) ? '1' : '0';
        sck = now;
    }
    EXPECT_EQ(mosi, "10100101");
}

TEST(TransferByte, StuckMisoGivesAllOnesOrAllZeros) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    port->status = 0xFF;
    EXPECT_EQ(chip.transferByte(0x00), 0xFF);
    port->status = 0x00;
    EXPECT_EQ(chip.transferByte(0xFF), 0x00);
}

TEST(SckPulse, ClocksOneBitWithoutSampling) {
    InstalledPort<RecordingPort> port;
    TestChip chip;
    chip.sckPulse();
    EXPECT_EQ(cellTrace(port->log), "00*5 01*5 11*5 01*5 00*5");
}

} // namespace
} // namespace kestro
