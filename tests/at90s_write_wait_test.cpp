// A byte equal to the chip's data-polling value would read back "correct"
// while the chip is still writing it; the driver then waits the datasheet
// write time (counted for one-microsecond port accesses, and on the clock;
// the fixture's clock leaves the counted part) before the front end's
// read-back. Other bytes go on at once.
#include <functional>

#include "devices/at90s/At90s.h"
#include "devices/attiny/TinyClassic.h"
#include "devices/megaavr/MegaAvr.h"
#include "tests/avr_classic_wire.h"

namespace kestro::test::classic {
namespace {

enum class Memory { kFlash, kEeprom };

struct WaitCase {
    const char* name;
    std::function<SPI_CHIP&(AvrWireTest&)> make;
    Memory memory;
    std::uint8_t data;
    unsigned extraLineWrites; // write time in us / 2: each line write is a read and a write
};

class WriteWait : public AvrWireTest, public ::testing::WithParamInterface<WaitCase> {
public:
    template <class Device>
    static std::function<SPI_CHIP&(AvrWireTest&)> device() {
        return
            [](AvrWireTest& t) -> SPI_CHIP& { return static_cast<WriteWait&>(t).make<Device>(); };
    }

    // Line writes between the write frame and the read-back that follows it.
    unsigned gapAfterWrite(SPI_CHIP& chip, Memory memory, std::uint8_t data) {
        rec->clear();
        if (memory == Memory::kFlash) {
            chip.writeCodeByte(0x41, data);
            chip.readCodeByte(0x41);
        } else {
            chip.writeEepromByte(0x41, data);
            chip.readEepromByte(0x41);
        }
        EXPECT_EQ(rec->bytes.size(), 8u);
        return rec->bytes.at(4).writesBefore;
    }
};

TEST_P(WriteWait, WaitsTheWriteTimeOnlyForThePollingValue) {
    const WaitCase& c = GetParam();
    SPI_CHIP& chip = c.make(*this);
    const unsigned plain = gapAfterWrite(chip, c.memory, 0x5A);
    EXPECT_EQ(gapAfterWrite(chip, c.memory, c.data), plain + c.extraLineWrites);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Classic, WriteWait, ::testing::Values(
    WaitCase{"At90s8515Flash7F", WriteWait::device<AT90S8515_>(), Memory::kFlash, 0x7F, 2000},
    WaitCase{"At90s8515FlashFFNoWait", WriteWait::device<AT90S8515_>(), Memory::kFlash, 0xFF, 0},
    WaitCase{"At90s8515Eeprom80", WriteWait::device<AT90S8515_>(), Memory::kEeprom, 0x80, 2000},
    WaitCase{"At90s8515Eeprom7F", WriteWait::device<AT90S8515_>(), Memory::kEeprom, 0x7F, 2000},
    WaitCase{"At90s8515EepromFFNoWait", WriteWait::device<AT90S8515_>(), Memory::kEeprom, 0xFF, 0},
    WaitCase{"At90s4414Flash7F", WriteWait::device<AT90S4414_>(), Memory::kFlash, 0x7F, 4500},
    WaitCase{"At90s2313Eeprom80", WriteWait::device<AT90S2313_>(), Memory::kEeprom, 0x80, 2000},
    WaitCase{"At90s1200FlashFF", WriteWait::device<AT90S1200_>(), Memory::kFlash, 0xFF, 2000},
    WaitCase{"At90s8535FlashFF", WriteWait::device<AT90S8535_>(), Memory::kFlash, 0xFF, 4500},
    WaitCase{"At90s8535Eeprom00", WriteWait::device<AT90S8535_>(), Memory::kEeprom, 0x00, 4500},
    WaitCase{"At90s2323Eeprom00", WriteWait::device<AT90S2323_>(), Memory::kEeprom, 0x00, 4500},
    WaitCase{"Tiny12FlashFF", WriteWait::device<TINY12_>(), Memory::kFlash, 0xFF, 2250},
    WaitCase{"Tiny12EepromFF", WriteWait::device<TINY12_>(), Memory::kEeprom, 0xFF, 4500},
    WaitCase{"Tiny15EepromFF", WriteWait::device<TINY15_>(), Memory::kEeprom, 0xFF, 4100},
    WaitCase{"Tiny22Eeprom00", WriteWait::device<TINY22_>(), Memory::kEeprom, 0x00, 4500}),
    [](const ::testing::TestParamInfo<WaitCase>& c) { return std::string(c.param.name); });
// clang-format on

} // namespace
} // namespace kestro::test::classic

namespace kestro::test::classic {
namespace {

// The megaAVR EEPROM byte write is the classic one. A chip that is polled
// for RDY/BSY has finished the write when the poll says so: no extra wait.
// Once two time-outs switched polling off, the write time is waited out.
class MegaEepromWait : public AvrWireTest {
public:
    // Line writes before the read-back instruction that follows a write.
    unsigned gapBeforeReadBack(SPI_CHIP& chip, std::uint8_t data) {
        rec->clear();
        chip.writeEepromByte(0x41, data);
        chip.readEepromByte(0x41);
        for (const auto& b : rec->bytes)
            if (b.out == 0xA0) return b.writesBefore;
        ADD_FAILURE() << "no read-back";
        return 0;
    }
};

TEST_F(MegaEepromWait, PolledChipGoesOnWhenReady) {
    auto& chip = make<AT162_>();
    answerFourth(0x00); // every poll: ready
    EXPECT_EQ(gapBeforeReadBack(chip, 0xFF), gapBeforeReadBack(chip, 0x5A));
}

TEST_F(MegaEepromWait, UnpolledChipWaitsOutAPollingValue) {
    auto& chip = make<AT8_>();
    // ATmega8 EEPROM: 9 ms, at two port accesses per line write.
    EXPECT_EQ(gapBeforeReadBack(chip, 0xFF), gapBeforeReadBack(chip, 0x5A) + 4500);
}

TEST_F(MegaEepromWait, PolledChipWaitsOnceTheTimeOutsEndedPolling) {
    auto& chip = make<AT162_>();
    answerFourth(0xFF); // every poll: busy
    std::uint64_t now = 1'700'000'000'000'000ull;
    struct Stepping : Clock {
        std::uint64_t& t;
        explicit Stepping(std::uint64_t& ref) : t(ref) {}
        std::uint64_t nowMicros() override { return t += 500'000; }
    } clock(now);
    setClock(&clock);
    ::testing::internal::CaptureStdout();
    chip.pollStatus();
    chip.pollStatus(); // the second time-out ends polling
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(gapBeforeReadBack(chip, 0xFF), gapBeforeReadBack(chip, 0x5A) + 4500);
    setClock(nullptr);
    clearRunErrors();
}

} // namespace
} // namespace kestro::test::classic
