#include <gtest/gtest.h>

#include <cstring>

#include "devices/Catalogue.h"

namespace kestro {
namespace {

TEST(Catalogue, HoldsFiftySevenDevicesInIndexOrder) {
    SPI_CHIP** table = deviceTable();
    int n = 0;
    while (table[n] != nullptr) ++n;
    EXPECT_EQ(n, 57);
    EXPECT_STREQ(table[0]->deviceName(), "AT89S8252");
    EXPECT_STREQ(table[25]->deviceName(), "ATMEGA8");
    EXPECT_EQ(table[25]->codeWritePage(), 64);
    EXPECT_STREQ(table[56]->deviceName(), "ATMEGA640");
}

}  // namespace
}  // namespace kestro
