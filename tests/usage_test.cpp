// The usage text, byte for byte, against text written by hand: the part
// before the help section (with the sorted device list), one file per
// device with its help, and the closing part.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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
    expected.replace(0, example.size(), std::string("E. g.") + KESTRO_BINARY + " ");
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
    EXPECT_EQ(listed, 57u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kData + "help"),
                            std::filesystem::directory_iterator{}),
              57);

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

} // namespace
} // namespace kestro
