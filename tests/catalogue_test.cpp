// The catalogue: one object of the right class per device-index,
// with their memory sizes and page sizes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "devices/Catalogue.h"
#include "devices/at89s/At89s.h"
#include "devices/at89s/At89s2051.h"
#include "devices/at89s/At89s8253.h"
#include "devices/at90s/At90s.h"
#include "devices/attiny/Tiny84.h"
#include "devices/attiny/TinyClassic.h"
#include "devices/attiny/TinyPaged.h"
#include "devices/megaavr/MegaAvr.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

struct Entry {
    const char* name;
    unsigned long code;
    unsigned long eeprom;
    int codeWrite, codeRead, eepromWrite, eepromRead;
    std::type_index type;
};

// The ATtiny25 page buffer holds 16 words and the ATmega168 one 64 words.
// clang-format off
const Entry kCatalogue[] = {
    {"AT89S8252", 8192, 2048, 1, 1, 1, 1, typeid(AT89S8252_)},
    {"AT89S53", 12288, 0, 1, 1, 1, 1, typeid(AT89S53_)},
    {"AT90S8515", 8192, 512, 1, 1, 1, 1, typeid(AT90S8515_)},
    {"AT90S8535", 8192, 512, 1, 1, 1, 1, typeid(AT90S8535_)},
    {"AT90S2313", 2048, 128, 1, 1, 1, 1, typeid(AT90S2313_)},
    {"AT90S2323", 2048, 128, 1, 1, 1, 1, typeid(AT90S2323_)},
    {"AT90S4414", 4096, 256, 1, 1, 1, 1, typeid(AT90S4414_)},
    {"AT90S4434", 4096, 256, 1, 1, 1, 1, typeid(AT90S4434_)},
    {"AT90S1200", 1024, 64, 1, 1, 1, 1, typeid(AT90S1200_)},
    {"ATMEGA103", 131072, 4096, 256, 1, 1, 1, typeid(AT103_)},
    {"ATMEGA603", 65536, 2048, 256, 1, 1, 1, typeid(AT603_)},
    {"ATMEGA161", 16384, 512, 128, 1, 1, 1, typeid(AT161_)},
    {"ATMEGA163", 16384, 512, 128, 1, 1, 1, typeid(AT163_)},
    {"ATINY12", 1024, 64, 1, 1, 1, 1, typeid(TINY12_)},
    {"ATINY15", 1024, 64, 1, 1, 1, 1, typeid(TINY15_)},
    {"ATINY22", 2048, 128, 1, 1, 1, 1, typeid(TINY22_)},
    {"ATMEGA128", 131072, 4096, 256, 1, 1, 1, typeid(AT128_)},
    {"ATMEGA8515", 8192, 512, 64, 1, 1, 1, typeid(ATMEGA8515_)},
    {"ATMEGA8535", 8192, 512, 64, 1, 1, 1, typeid(ATMEGA8535_)},
    {"ATMEGA162", 16384, 512, 128, 1, 1, 1, typeid(AT162_)},
    {"ATMEGA169", 16384, 512, 128, 1, 1, 1, typeid(AT169_)},
    {"ATMEGA323", 32768, 1024, 128, 1, 1, 1, typeid(AT323_)},
    {"ATMEGA32", 32768, 1024, 128, 1, 1, 1, typeid(AT32_)},
    {"ATMEGA64", 65536, 2048, 256, 1, 1, 1, typeid(AT64_)},
    {"ATMEGA16", 16384, 512, 128, 1, 1, 1, typeid(AT16_)},
    {"ATMEGA8", 8192, 512, 64, 1, 1, 1, typeid(AT8_)},
    {"ATINY26", 2048, 128, 32, 1, 1, 1, typeid(ATiny26_)},
    {"AT89S51", 4096, 0, 1, 1, 1, 1, typeid(AT89S51_)},
    {"AT89S52", 8192, 0, 1, 1, 1, 1, typeid(AT89S52_)},
    {"ATINY2313", 2048, 128, 32, 1, 1, 1, typeid(ATI2313_)},
    {"ATMEGA48", 4096, 256, 64, 1, 1, 1, typeid(AT48_)},
    {"ATMEGA88", 8192, 512, 64, 1, 1, 1, typeid(AT88_)},
    {"ATMEGA168", 16384, 512, 128, 1, 1, 1, typeid(AT168_)},
    {"AT90CAN128", 131072, 4096, 256, 1, 1, 1, typeid(AT90CAN128_)},
    {"ATMEGA165", 16384, 512, 128, 1, 1, 1, typeid(AT165_)},
    {"ATMEGA329", 32768, 1024, 128, 1, 1, 1, typeid(AT329_)},
    {"ATMEGA3290", 32768, 1024, 128, 1, 1, 1, typeid(AT3290_)},
    {"ATMEGA649", 65536, 2048, 256, 1, 1, 1, typeid(AT649_)},
    {"ATMEGA6490", 65536, 2048, 256, 1, 1, 1, typeid(AT6490_)},
    {"ATMEGA325", 32768, 1024, 128, 1, 1, 1, typeid(AT325_)},
    {"ATMEGA3250", 32768, 1024, 128, 1, 1, 1, typeid(AT3250_)},
    {"ATMEGA645", 65536, 2048, 256, 1, 1, 1, typeid(AT645_)},
    {"ATMEGA6450", 65536, 2048, 256, 1, 1, 1, typeid(AT6450_)},
    {"AT90PWM2", 8192, 512, 64, 1, 1, 1, typeid(AT90PW2_)},
    {"AT90PWM3", 8192, 512, 64, 1, 1, 1, typeid(AT90PW3_)},
    {"ATINY25", 2048, 128, 32, 1, 1, 1, typeid(ATI25_)},
    {"ATINY45", 4096, 256, 64, 1, 1, 1, typeid(ATI45_)},
    {"ATINY85", 8192, 512, 64, 1, 1, 1, typeid(ATI85_)},
    {"ATINY13", 1024, 64, 32, 1, 1, 1, typeid(ATI13_)},
    {"AT89S2051", 2048, 0, 1, 1, 1, 1, typeid(AT89S2051_)},
    {"AT89S4051", 4096, 0, 1, 1, 1, 1, typeid(AT89S4051_)},
    {"AT89S8253", 12288, 2048, 64, 64, 32, 32, typeid(AT89S8253_)},
    {"ATMEGA1281", 131072, 4096, 256, 1, 1, 1, typeid(ATMEGA1281_)},
    {"ATMEGA2561", 262144, 4096, 256, 1, 1, 1, typeid(ATMEGA2561_)},
    {"ATMEGA1280", 131072, 4096, 256, 1, 1, 1, typeid(ATMEGA1280_)},
    {"ATMEGA2560", 262144, 4096, 256, 1, 1, 1, typeid(ATMEGA2560_)},
    {"ATMEGA640", 65536, 4096, 256, 1, 1, 1, typeid(ATMEGA640_)},
    // Appended after index 56; the first 57 keep their indices.
    {"ATMEGA328P", 32768, 1024, 128, 1, 1, 1, typeid(AT328P_)},
    {"ATMEGA328", 32768, 1024, 128, 1, 1, 1, typeid(AT328_)},
    {"ATMEGA168P", 16384, 512, 128, 1, 1, 1, typeid(AT168P_)},
    {"ATMEGA88P", 8192, 512, 64, 1, 1, 1, typeid(AT88P_)},
    {"ATMEGA48P", 4096, 256, 64, 1, 1, 1, typeid(AT48P_)},
    {"ATMEGA164P", 16384, 512, 128, 1, 1, 1, typeid(AT164P_)},
    {"ATMEGA324P", 32768, 1024, 128, 1, 1, 1, typeid(AT324P_)},
    {"ATMEGA644", 65536, 2048, 256, 1, 1, 1, typeid(AT644_)},
    {"ATMEGA644P", 65536, 2048, 256, 1, 1, 1, typeid(AT644P_)},
    {"ATMEGA1284", 131072, 4096, 256, 1, 1, 1, typeid(AT1284_)},
    {"ATMEGA1284P", 131072, 4096, 256, 1, 1, 1, typeid(AT1284P_)},
    {"ATMEGA32U4", 32768, 1024, 128, 1, 1, 1, typeid(AT32U4_)},
    {"ATMEGA16U2", 16384, 512, 128, 1, 1, 1, typeid(AT16U2_)},
    {"ATMEGA8U2", 8192, 512, 128, 1, 1, 1, typeid(AT8U2_)},
    {"ATINY24", 2048, 128, 32, 1, 1, 1, typeid(ATI24_)},
    {"ATINY44", 4096, 256, 64, 1, 1, 1, typeid(ATI44_)},
    {"ATINY84", 8192, 512, 64, 1, 1, 1, typeid(ATI84_)},
    {"ATINY261", 2048, 128, 32, 1, 1, 1, typeid(ATI261_)},
    {"ATINY461", 4096, 256, 64, 1, 1, 1, typeid(ATI461_)},
    {"ATINY861", 8192, 512, 64, 1, 1, 1, typeid(ATI861_)},
    {"ATINY2313A", 2048, 128, 32, 1, 1, 1, typeid(ATI2313A_)},
    {"ATINY4313", 4096, 256, 64, 1, 1, 1, typeid(ATI4313_)},
    {"ATINY48", 4096, 64, 64, 1, 1, 1, typeid(ATI48_)},
    {"ATINY88", 8192, 64, 64, 1, 1, 1, typeid(ATI88_)},
};
// clang-format on

TEST(Catalogue, EveryIndexHoldsItsDeviceWithItsGeometry) {
    SPI_CHIP** table = deviceTable();
    int n = 0;
    for (const Entry& e : kCatalogue) {
        SPI_CHIP* chip = table[n];
        ASSERT_NE(chip, nullptr) << n;
        EXPECT_STREQ(chip->deviceName(), e.name) << n;
        EXPECT_EQ(std::type_index(typeid(*chip)), e.type) << e.name;
        EXPECT_EQ(chip->codeSize(), e.code) << e.name;
        EXPECT_EQ(chip->eepromSize(), e.eeprom) << e.name;
        EXPECT_EQ(chip->codeWritePage(), e.codeWrite) << e.name;
        EXPECT_EQ(chip->codeReadPage(), e.codeRead) << e.name;
        EXPECT_EQ(chip->eepromWritePage(), e.eepromWrite) << e.name;
        EXPECT_EQ(chip->eepromReadPage(), e.eepromRead) << e.name;
        ++n;
    }
    EXPECT_EQ(n, 81);
    EXPECT_EQ(table[81], nullptr);
}

// The device an argument selects, as the run reports it: names match whole
// and in any case, and so do the names compilers and avrdude use. A part name
// that names nothing stops the run before the port is opened (nullptr).
TEST(Catalogue, SelectionByWholeNameInAnyCase) {
    struct Case {
        const char* argument;
        const char* selected;
    };
    const Case cases[] = {
        {"atiny13", "ATINY13"},
        {"AtInY13", "ATINY13"},
        {"attiny13", "ATINY13"},
        {"atmega6", nullptr},
        {"atmega647", nullptr},
        {"ATMEGA64", "ATMEGA64"},
        {"at89s825", nullptr},
        {"at89s82533", nullptr},
        {"at89s8253", "AT89S8253"},
        {"ATMEGA2561", "ATMEGA2561"},
        {"at90s1200", "AT90S1200"},
        {"atmega328p", "ATMEGA328P"},
        {"atmega328", "ATMEGA328"},
        {"atmega644", "ATMEGA644"},
        {"atmega1284p", "ATMEGA1284P"},
        {"ATmega32u4", "ATMEGA32U4"},
        {"atiny2313a", "ATINY2313A"},
        {"atiny84", "ATINY84"},
        {"attiny85", "ATINY85"},
        {"ATtiny2313A", "ATINY2313A"},
        {"atmega8a", "ATMEGA8"},
        {"ATmega8515L", "ATMEGA8515"},
        {"m8", "ATMEGA8"},
        {"t85", "ATINY85"},
        {"m2560", "ATMEGA2560"},
        {"89s52", "AT89S52"},
        {"m328p", "ATMEGA328P"},
        {"c128", "AT90CAN128"},
        {"8515", "AT90S8515"},
        {"attiny1616", nullptr},
        {"atmega4809", nullptr},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const auto r = test::runKestro({dir.file("x.bin"), c.argument, "/reset"},
                                       {{"KESTRO_PORT", "sim:state=" + dir.file("chip.state")}});
        if (c.selected == nullptr) {
            EXPECT_EQ(r.status, 1) << c.argument << "\n" << r.out;
            EXPECT_EQ(r.out.find("  Chip : "), std::string::npos) << c.argument;
            EXPECT_EQ(
                r.err.rfind(std::string("kestro: no device is named '") + c.argument + "'", 0), 0u)
                << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 0) << c.argument << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("  Chip : " + std::string(c.selected) + "\n"), std::string::npos)
            << c.argument << "\n"
            << r.out;
    }
}

// Other names stand for a device of the table, never shadow one of its names
// and come once; every device has one at least (avrdude's part id).
TEST(Catalogue, OtherNamesOfEveryDevice) {
    SPI_CHIP** table = deviceTable();
    std::set<std::string> names, aliases, covered;
    for (int d = 0; table[d] != nullptr; ++d) names.insert(table[d]->deviceName());
    for (const DeviceAlias& a : deviceAliases()) {
        SCOPED_TRACE(a.name);
        EXPECT_TRUE(names.count(a.device));
        EXPECT_FALSE(names.count(a.name));
        EXPECT_TRUE(aliases.insert(a.name).second);
        EXPECT_STREQ(aliasedDevice(a.name), a.device);
        covered.insert(a.device);
        // Upper case, as arguments are when they are matched.
        for (const char* p = a.name; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z');
    }
    EXPECT_EQ(covered, names);
    // The compilers spell ATtiny with two Ts.
    for (const std::string& n : names) {
        if (n.rfind("ATINY", 0) == 0) {
            EXPECT_STREQ(aliasedDevice(("ATT" + n.substr(2)).c_str()), n.c_str());
        }
    }
    EXPECT_EQ(aliasedDevice("ATMEGA8"), nullptr);
    EXPECT_EQ(aliasedDevice("ATMEGA4809"), nullptr);
}

} // namespace
} // namespace kestro
