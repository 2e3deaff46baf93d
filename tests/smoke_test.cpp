#include <gtest/gtest.h>

#include <cstring>

#include "devices/Catalogue.h"

namespace kestro {
namespace {

TEST(Catalogue, HoldsEightyOneDevicesInIndexOrder) {
    SPI_CHIP** table = deviceTable();
    int n = 0;
    while (table[n] != nullptr) ++n;
    EXPECT_EQ(n, 81);
    EXPECT_STREQ(table[0]->deviceName(), "AT89S8252");
    EXPECT_STREQ(table[25]->deviceName(), "ATMEGA8");
    EXPECT_EQ(table[25]->codeWritePage(), 64);
    EXPECT_STREQ(table[56]->deviceName(), "ATMEGA640");
    EXPECT_STREQ(table[57]->deviceName(), "ATMEGA328P");
    EXPECT_STREQ(table[80]->deviceName(), "ATINY88");
}

} // namespace
} // namespace kestro

#include "port/PortIo.h"
#include "tests/support/RunKestro.h"
#include "tests/support/WireRecorder.h"

namespace kestro {
namespace {

TEST(Smoke, NoArgumentsPrintsUsageAndExitsZero) {
    const auto r = test::runKestro({});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  No parametrs..."), std::string::npos);
}

TEST(Smoke, BaseReadCodeByteFrameOnTheWire) {
    auto* rec = new test::WireRecorder;
    auto previous = setPortIo(std::unique_ptr<PortIo>(rec));
    SPI_CHIP chip("TEST", 8192, 0, 1, 1, 1, 1);
    chip.openPort(1);
    rec->clear();
    chip.readCodeByte(0x2345);
    EXPECT_EQ(rec->sentBytes(), (std::vector<std::uint8_t>{0x19, 0x45, 0x00}));
    setPortIo(std::move(previous));
}

} // namespace
} // namespace kestro
