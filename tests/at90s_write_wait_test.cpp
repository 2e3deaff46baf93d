// A byte equal to the chip's data-polling value would read back "correct"
// while the chip is still writing it; the driver then waits the datasheet
// write time (counted for one-microsecond port accesses) before the front
// end's read-back. Other bytes go on at once.
#include <functional>

#include "devices/at90s/At90s.h"
#include "devices/attiny/TinyClassic.h"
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
