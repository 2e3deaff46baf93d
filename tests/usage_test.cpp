// The usage text, byte for byte, against text written by hand: the part
// before the help section (with the sorted device list), one file per
// device with its help, and the closing part.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Usage.h"
#include "engine/SpiChip.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

const std::string kData = std::string(KESTRO_SOURCE_DIR) + "/tests/data/usage/";

// The device list of head.txt: one vector of names per family, in printed order.
std::vector<std::vector<std::string>> familiesFromHead(const std::string& head) {
    const std::string start = "CHIPs:\n" + std::string(70, '-') + "\n";
    const auto from = head.find(start) + start.size();
    const auto to = head.find("               Default : AT89S8252");
    std::istringstream lines(head.substr(from, to - from));
    std::vector<std::vector<std::string>> families(1);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string name;
        bool any = false;
        while (cells >> name) {
            families.back().push_back(name);
            any = true;
        }
        if (!any && !families.back().empty()) families.emplace_back();
    }
    if (families.back().empty()) families.pop_back();
    return families;
}

TEST(Usage, NoArgumentsPrintsTheWholeTextExactly) {
    const std::string head = test::readFile(kData + "head.txt");
    const std::string tail = test::readFile(kData + "tail.txt");
    const auto families = familiesFromHead(head);
    ASSERT_EQ(families.size(), 4u);

    std::string expected = head;
    const std::string example = "E. g.kestro ";
    ASSERT_EQ(expected.rfind(example, 0), 0u);
    expected.replace(0, example.size(), std::string("E. g.") + test::kestroBinary() + " ");
    std::size_t listed = 0;
    for (std::size_t f = 0; f < families.size(); ++f) {
        if (f > 0) expected += std::string(70, '=') + "\n";
        for (const auto& name : families[f]) {
            const std::string help = kData + "help/" + name + ".txt";
            ASSERT_TRUE(std::filesystem::exists(help)) << help;
            expected += test::readFile(help);
            ++listed;
        }
    }
    expected += tail;
    EXPECT_EQ(listed, 81u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kData + "help"),
                            std::filesystem::directory_iterator{}),
              81);

    const auto r = test::runKestro({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(" --- PINWRIGHT V5.9J 07.04.2008 ---\n", 0), 0u);
    const std::string marker = "  No parametrs...\n\n";
    const auto at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::string usage = r.out.substr(at + marker.size());
    EXPECT_TRUE(usage == expected);
    // On a mismatch, name the first line that differs.
    if (usage != expected) {
        std::istringstream got(usage), want(expected);
        std::string g, w;
        for (int line = 1; std::getline(want, w); ++line) {
            if (!std::getline(got, g) || g != w) {
                ADD_FAILURE() << "usage line " << line << ": expected [" << w << "] got [" << g
                              << "]";
                break;
            }
        }
    }
}

// A made-up table, scrambled: eight AT89 names (two full rows, one name a
// prefix of another), two AT90, one ATMEGA and five ATINY.
TEST(Usage, DeviceListSortsEachFamilyInItsOwnSlotsAndEndsItWithOneEmptyLine) {
    const char* const names[] = {"ATINY45",   "AT89S8",    "AT89S53",   "ATMEGA8",
                                 "AT90S2313", "AT89S51",   "ATINY13",   "AT89S8253",
                                 "AT89S4051", "ATINY2313", "AT89S2051", "AT90CAN128",
                                 "AT89S52",   "ATINY25",   "AT89S8252", "ATINY12"};
    std::vector<std::unique_ptr<SPI_CHIP>> chips;
    std::vector<SPI_CHIP*> table;
    for (const char* n : names) {
        chips.push_back(std::make_unique<SPI_CHIP>(n, 1024, 0, 1, 1, 1, 1));
        table.push_back(chips.back().get());
    }
    table.push_back(nullptr);

    orderDeviceList(table.data());
    testing::internal::CaptureStdout();
    printDeviceList(table.data());
    const std::string list = testing::internal::GetCapturedStdout();

    auto cell = [](const std::string& name) {
        return "  " + name + std::string(14 - name.size(), ' ');
    };
    const std::string expected = cell("AT89S2051") + cell("AT89S4051") + cell("AT89S51") +
                                 cell("AT89S52") + "\n" + cell("AT89S53") + cell("AT89S8") +
                                 cell("AT89S8252") + cell("AT89S8253") + "\n" + "\n" +
                                 cell("AT90CAN128") + cell("AT90S2313") + "\n\n" + cell("ATMEGA8") +
                                 "\n\n" + cell("ATINY12") + cell("ATINY13") + cell("ATINY2313") +
                                 cell("ATINY25") + "\n" + cell("ATINY45") + "\n\n";
    EXPECT_EQ(list, expected);

    // Every slot keeps a device of the same family; within a family the slots
    // hold ascending names and listPosition counts 0, 1, 2 ... along them.
    const char* const prefixes[] = {"AT8", "AT9", "ATM", "ATI"};
    std::string last[4];
    int next[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::string name = table[i]->deviceName();
        const int group = table[i]->listGroup();
        ASSERT_TRUE(group >= 0 && group < 4) << name;
        EXPECT_EQ(name.rfind(prefixes[group], 0), 0u) << name;
        EXPECT_EQ(std::string(names[i]).rfind(prefixes[group], 0), 0u) << i;
        EXPECT_LT(last[group], name);
        last[group] = name;
        EXPECT_EQ(table[i]->listPosition(), next[group]++) << name;
    }
    EXPECT_EQ(table.back(), nullptr);
}

} // namespace
} // namespace kestro
