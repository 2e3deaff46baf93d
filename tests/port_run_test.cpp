// The port backends as a user meets them: the kestro binary with KESTRO_PORT
// set (or not), its exit status, its error line and what reached the port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::runKestro;
using test::RunResult;
using test::TempDir;

constexpr const char* kUnset = "\x01";

struct Refused {
    const char* name;
    const char* setting; // KESTRO_PORT
    const char* line;    // start of the one stderr line
    bool needsNoParport;
};

class BackendRefused : public testing::TestWithParam<Refused> {};

TEST_P(BackendRefused, OneLineThenPortNotFoundAndStatusOne) {
    const Refused& c = GetParam();
    if (c.needsNoParport && std::filesystem::exists("/dev/parport0"))
        GTEST_SKIP() << "this machine has a parallel port";
    const RunResult r = runKestro({"x.bin", "atmega8", "/reset"}, {{"KESTRO_PORT", c.setting}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string tail = "  LPT PORT NOT FOUND..\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("PORT\n"), std::string::npos) << r.out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Settings, BackendRefused, testing::Values(
    Refused{"defaultWithoutParport", kUnset,
            "kestro: /dev/parport0: no such device (no parallel port, or the parport_pc and ppdev "
            "modules are not loaded)\n", true},
    Refused{"unknownValue", "lpt", "kestro: unknown KESTRO_PORT value 'lpt'", false},
    Refused{"pluginMissing", "plugin:/nonexistent/libdlportio.so",
            "kestro: cannot load port plugin /nonexistent/libdlportio.so: ", false}),
    [](const testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });
// clang-format on

// /reset through a DlPortIO stand-in that counts the calls and keeps the
// first ones: every register access goes through the library, at the
// resolved base, and no lock line appears without the unlock driver.
struct Reset {
    const char* name;
    std::vector<std::string> options;
    unsigned base;
    const char* report;
};

// One call as the stand-in writes it: "W378=ff", "R37a".
std::string call(const char* format, unsigned port) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, port);
    return buf;
}

class PluginRun : public testing::TestWithParam<Reset> {};

TEST_P(PluginRun, ResetDrivesThePortThroughTheLibrary) {
    const Reset& c = GetParam();
    TempDir dir;
    const std::string trace = dir.file("trace.txt");
    std::vector<std::string> args = {"x.bin", "atmega8", "/reset"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r =
        runKestro(args, {{"KESTRO_PORT", std::string("plugin:") + KESTRO_FAKE_DLPORTIO},
                         {"KESTRO_FAKE_DLPORTIO_TRACE", trace}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("locked"), std::string::npos);

    std::istringstream t(test::readFile(trace));
    std::string counts;
    std::getline(t, counts);
    // Opening: 1 write + 4 control bit changes; RESET idle, reset driver on;
    // resetCpu: deselect, release, assert, 5000 deselects, release (100
    // writes per reset level); finish: deselect, release, driver off. Each
    // bit change is one read and one write.
    EXPECT_EQ(counts, "reads=5409 writes=5410");
    // The first calls: all data lines high, then the control register.
    std::vector<std::string> calls;
    for (std::string call; t >> call;) calls.push_back(call);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], call("W%x=ff", c.base));
    EXPECT_EQ(calls[1], call("R%x", c.base + 2));
    EXPECT_EQ(calls[2], call("W%x=01", c.base + 2));
    // Nothing but base..base+2.
    for (const std::string& each : calls) {
        const unsigned port = static_cast<unsigned>(std::stoul(each.substr(1), nullptr, 16));
        EXPECT_LE(port - c.base, 2u) << each;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ports, PluginRun, testing::Values(
    Reset{"lpt1",        {},               0x378, "  LPT1 PORT\n"},
    Reset{"lpt2",        {"/lp=2"},        0x278, "  LPT2 PORT\n"},
    Reset{"userAddress", {"/lptaddr=3B0"}, 0x3B0, "  LPT1 PORT\n  USER SET ADDR LPT =3b0(HEX)\n"}),
    [](const testing::TestParamInfo<Reset>& i) { return std::string(i.param.name); });
// clang-format on

TEST(UnlockRun, WithoutTheDriverSaysSoTouchesNoPortAndExitsZero) {
    TempDir dir;
    const std::string trace = dir.file("trace.txt");
    const RunResult r = runKestro({"x.bin", "/unlocklptport", "/lp=2"},
                                  {{"KESTRO_PORT", std::string("plugin:") + KESTRO_FAKE_DLPORTIO},
                                   {"KESTRO_FAKE_DLPORTIO_TRACE", trace}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n  Lpt Nixbar NOT Found\n"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(trace)); // the library was never loaded
}

// The simulator's DlPortIO library behind the plugin backend: what one run
// writes (with the chip's own write times), the next reads back.
TEST(PluginRun, SimulatorLibraryKeepsWhatWasWritten) {
    TempDir dir;
    const std::string image = test::randomBytes(1024, 7);
    test::writeFile(dir.file("in.bin"), image);
    const std::map<std::string, std::string> env = {
        {"KESTRO_PORT", std::string("plugin:") + test::simLibrary()},
        {"KESTRO_SIM", "chip=ATMEGA8,state=" + dir.file("m8.state")}};
    const RunResult w = runKestro({dir.file("in.bin"), "atmega8", "/cwe", "/size=1024"}, env);
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    const RunResult r = runKestro({dir.file("out.bin"), "atmega8", "/cr", "/size=1024"}, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(dir.file("out.bin")), image);
}

} // namespace
} // namespace kestro
