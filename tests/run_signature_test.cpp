// The signature check: every device's expected bytes as the facts give them,
// and a chip that is another known device stopped before its erase.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/Signatures.h"
#include "tests/support/RunKestro.h"

namespace kestro::test {
namespace {

// Every catalogue device whose chip reports a signature is checked against
// the bytes of the chip facts; the AT89S8252, AT89S53 and AT89S8253 drivers
// read none, so there is nothing to compare.
TEST(RunSignature, EveryDeviceExpectsTheSignatureOfTheFacts) {
    std::ifstream in(std::string(KESTRO_SOURCE_DIR) + "/tests/data/sim/targets.tsv");
    ASSERT_TRUE(in) << "chip facts";
    std::string line;
    std::getline(in, line); // header
    int rows = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
        ASSERT_GE(f.size(), 4u) << line;
        SCOPED_TRACE(f[0]);
        ++rows;
        const DeviceSignature* s = signatureOf(f[0].c_str());
        if (f[0] == "AT89S8252" || f[0] == "AT89S53" || f[0] == "AT89S8253") {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->part, f[1]);
        char hex[12];
        std::snprintf(hex, sizeof hex, "%02x %02x %02x", s->bytes[0], s->bytes[1], s->bytes[2]);
        EXPECT_EQ(hex, f[3]);
    }
    EXPECT_EQ(rows, kDeviceCount);
}

// A chip that is another device stops a write before the erase, naming both
// (and every device that shares the bytes); the chip keeps what it held.
TEST(RunSignature, AnotherKnownChipIsNotErased) {
    struct Case {
        std::string chip, named, expected, found;
    };
    const std::vector<Case> cases = {
        {"ATMEGA328P", "atmega168", "ATmega168", "it is an ATmega328P"},
        {"ATMEGA8", "atiny84", "ATtiny84", "it is an ATmega8"},
        {"ATINY2313A", "atmega8", "ATmega8", "it is an ATtiny2313 or ATtiny2313A"},
        {"AT90PWM3", "atmega1284p", "ATmega1284P", "it is an AT90PWM2 or AT90PWM3"},
    };
    TempDir dir;
    const std::string img = dir.file("app.bin");
    writeFile(img, randomBytes(1000, 7));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip + " named " + c.named);
        const std::string state = dir.file(c.chip + ".state");
        const std::string port = "sim:state=" + state + ",chip=" + c.chip;
        // What the chip holds before: an image written under its own name.
        const std::string own = c.chip == "ATINY2313A" ? "atiny2313a" : c.chip;
        ASSERT_EQ(runKestro({img, own, "/cwe"}, {{"KESTRO_PORT", port}}).status, 0);
        const std::string before = readFile(state);

        const RunResult r = runKestro({img, c.named, "/cwe"}, {{"KESTRO_PORT", port}});
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(contains(r.out, "ERASE")) << r.out;
        EXPECT_TRUE(contains(r.err, "is not the " + c.expected + "'s")) << r.err;
        EXPECT_TRUE(contains(r.err, c.found)) << r.err;
        EXPECT_TRUE(readFile(state) == before);
    }
}

} // namespace
} // namespace kestro::test
