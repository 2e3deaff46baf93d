// The kestro binary on the simulated target: images written and read back,
// the blank check, Escape, and the failure table's messages and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::contains;
using test::readFile;
using test::RunResult;
using test::writeFile;

// The end of a run's output, for failure messages.
std::string tail(const std::string& out) {
    return out.size() > 600 ? "..." + out.substr(out.size() - 600) : out;
}

class FrontEnd : public ::testing::Test {
protected:
    // Each test has its own chip state; settings are added after it.
    RunResult run(const std::vector<std::string>& args, const std::string& settings = {}) {
        std::string port = "sim:state=" + dir.file("chip.state");
        if (!settings.empty()) port += "," + settings;
        return test::runKestro(args, {{"KESTRO_PORT", port}});
    }
    test::TempDir dir;
};

TEST_F(FrontEnd, CodeRoundTrips) {
    struct Case {
        const char* device; // as typed
        std::size_t size;
    };
    // AT89S52: byte-wise write and verify by this program; ATmega8: paged write.
    for (const Case& c : {Case{"At89s52", 8192}, Case{"at89s52", 333}, Case{"atmega8", 5000}}) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.size));
        test::TempDir d;
        const std::string port = "sim:state=" + d.file("chip.state");
        const std::string image = d.file("Image.bin"), back = d.file("back.bin");
        const std::string data = test::randomBytes(c.size, static_cast<unsigned>(c.size));
        writeFile(image, data);
        const RunResult w = test::runKestro({image, c.device, "/cwe"}, {{"KESTRO_PORT", port}});
        EXPECT_EQ(w.status, 0) << tail(w.out) << w.err;
        EXPECT_TRUE(contains(w.out, "  size file " + image + " = " + std::to_string(c.size)));
        const RunResult r = test::runKestro(
            {back, c.device, "/cr", "/size=" + std::to_string(c.size)}, {{"KESTRO_PORT", port}});
        EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
        EXPECT_TRUE(contains(r.out, "  CODES READ OPERATION\n"));
        EXPECT_TRUE(contains(r.out, "  size file " + back + " = " + std::to_string(c.size) + "\n"));
        EXPECT_TRUE(readFile(back) == data);
    }
}

TEST_F(FrontEnd, EepromRoundTripOnTheDefaultDevice) {
    // No device named: the AT89S8252, whose EEPROM this program writes byte by byte.
    const std::string data = test::randomBytes(300, 4);
    writeFile(dir.file("ee.bin"), data);
    const RunResult w = run({dir.file("ee.bin"), "/fw"});
    EXPECT_EQ(w.status, 0) << tail(w.out) << w.err;
    EXPECT_TRUE(contains(w.out, "  Chip : AT89S8252\n"));
    EXPECT_TRUE(contains(w.out, "  EEPROM WRITE OPERATION\n"));
    const RunResult r = run({dir.file("back.bin"), "/FR", "/size=300"});
    EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
    EXPECT_TRUE(readFile(dir.file("back.bin")) == data);
    // EEPROM erase leaves it blank.
    const RunResult e = run({"x", "/fc"});
    EXPECT_EQ(e.status, 0) << tail(e.out);
    EXPECT_TRUE(contains(e.out, "  EEPROM ERASE OPERATION\n"));
    EXPECT_TRUE(contains(e.out, "\n  FOUND ERRORS=0\n"));
    run({dir.file("blank.bin"), "/fr", "/size=300"});
    EXPECT_EQ(readFile(dir.file("blank.bin")), std::string(300, '\xFF'));
}

TEST_F(FrontEnd, EraseWithBlankCheck) {
    writeFile(dir.file("in.bin"), test::randomBytes(2000, 2));
    ASSERT_EQ(run({dir.file("in.bin"), "atmega8", "/cw"}).status, 0);
    const RunResult e = run({"x", "atmega8", "/erase"});
    EXPECT_EQ(e.status, 0) << tail(e.out);
    EXPECT_TRUE(contains(e.out, "  CHIP ERASE OPERATION\n"));
    EXPECT_TRUE(contains(e.out, "\n  FOUND ERRORS=0\n"));
    run({dir.file("out.bin"), "atmega8", "/cr"});
    EXPECT_EQ(readFile(dir.file("out.bin")), std::string(8192, '\xFF'));
}

TEST_F(FrontEnd, ByteThatWillNotEraseIsCountedWhenNoKeyCanCome) {
    // Standard input is /dev/null: nobody can press F10, so the check moves on.
    writeFile(dir.file("in.bin"), std::string(64, '\0'));
    ASSERT_EQ(run({dir.file("in.bin"), "atmega8", "/cw"}).status, 0);
    const RunResult e = run({"x", "atmega8", "/erase", "/sizev=64"}, "noerase=0x21");
    EXPECT_EQ(e.status, 2) << tail(e.out);
    EXPECT_TRUE(contains(e.out, "\n  FOUND ERRORS=1\n"));
}

TEST_F(FrontEnd, EscapeStopsAReadAndKeepsWhatWasRead) {
    const RunResult r = run({dir.file("part.bin"), "at89s52", "/cr"}, "key=esc@4000b");
    EXPECT_EQ(r.status, 1) << tail(r.out);
    const auto size = std::filesystem::file_size(dir.file("part.bin"));
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 8192u);
    EXPECT_TRUE(contains(r.out, "  size file " + dir.file("part.bin") + " = " +
                                    std::to_string(size) + "\n"));
}

TEST_F(FrontEnd, FailureTableMessagesAndStatuses) {
    writeFile(dir.file("big.bin"), test::randomBytes(9000, 1));
    writeFile(dir.file("ee3000.bin"), test::randomBytes(3000, 1));
    struct Case {
        const char* name;
        std::vector<std::string> args; // "@" names a file in the temp dir
        std::string settings;
        std::string message;
        int status;
    };
    const std::vector<Case> cases = {
        {"image missing", {"@missing.bin", "at89s52", "/cw"}, "", "FILE OPEN ERR\n", 1},
        {"image is a directory", {"@", "atmega8", "/cr"}, "", "FILE OPEN ERR\n", 1},
        {"full disk", {"/dev/full", "at89s52", "/cr"}, "", "WRITE FILE ERR\n", 1},
        {"no target", {"@x.bin", "atmega8", "/fr"}, "notarget=1", "-- No connection... --\n", 2},
        {"no EEPROM", {"@ee.bin", "at89s52", "/fr"}, "", "Chip have not EEPROM memory..\n", 0},
        {"file larger than the chip, forced",
         {"@big.bin", "at89s52", "/cwe", "/force"},
         "",
         "  WARNING ! SIZE FILE > SIZE CHIP !\n",
         2},
        {"file larger than the EEPROM, forced",
         {"@ee3000.bin", "/fw", "/force"},
         "",
         "  WARNING ! SIZE FILE > SIZE EEPROM !\n",
         2},
        {"a byte that does not verify",
         {"@big.bin", "at89s52", "/cwe", "/size=200"},
         "noprogram=0x40",
         "ERR=1",
         2},
        {"reset", {"@x.bin", "at89s52", "/reset"}, "", "  RESET CPU OPERATION\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
        std::filesystem::remove(dir.file("chip.state"));
        const RunResult r = run(args, c.settings);
        EXPECT_EQ(r.status, c.status) << tail(r.out) << r.err;
        EXPECT_TRUE(contains(r.out, c.message)) << tail(r.out);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("ee.bin")));
}

// Arguments that do not say what to do never cost the user a file: the image
// is compared byte for byte after each, and nothing reaches the port.
TEST_F(FrontEnd, AnImageSurvivesTyposHelpAndUnnamedReads) {
    const std::string image = dir.file("app.bin");
    const std::string data = test::randomBytes(700, 9);
    writeFile(image, data);
    const std::string refusal = "kestro: " + image +
                                " exists and no mode was given: give /cr to read the chip over "
                                "it, or a write (/cw, /cwe, /fw)\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{image, "atmega8", "-cwe"},
         "kestro: '-cwe' is no option (did you mean /cwe?); nothing was done\n"},
        {{image, "atmega8"}, refusal},
        {{image, "atmega8", "/address=100"}, refusal},
        {{image, "--help"},
         "kestro: '--help' is no option (kestro --help prints the usage alone); nothing was "
         "done\n"},
        {{image, "atmega4809", "/cr"},
         "kestro: no device is named 'atmega4809'; the nearest are atmega48, atmega48p, "
         "atmega103; nothing was done\n"},
        {{image, "m8", "/cr", "/lptaddr=20"},
         "kestro: /lptaddr=20 names no parallel port: a port address is hexadecimal, 100 to FFFD, "
         "outside CF6-CFF\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << tail(r.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(contains(r.out, "CABLE TYPE")) << tail(r.out);
        EXPECT_FALSE(std::filesystem::exists(dir.file("chip.state")));
        EXPECT_TRUE(readFile(image) == data);
    }
    // Named, the read goes over the file as it always did.
    const RunResult r = run({image, "m8", "/cr", "/size=16"});
    EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
    EXPECT_EQ(readFile(image), std::string(16, '\xFF'));
}

TEST_F(FrontEnd, HelpAndVersionAlone) {
    const std::filesystem::path stray = "--help";
    ASSERT_FALSE(std::filesystem::exists(stray));
    const RunResult none = test::runKestro({});
    // The general usage text: an empty command line's without the banner and
    // without the devices' own help.
    const std::string dashes(70, '-');
    const std::string helps = "              Individual HELPs\n" + dashes + "\n";
    const std::size_t at = none.out.find("E. g.");
    const std::size_t helpsAt = none.out.find(helps);
    const std::size_t closingAt = none.out.rfind(dashes + "\n\nThe testing has passed");
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(helpsAt, std::string::npos);
    ASSERT_NE(closingAt, std::string::npos);
    const std::string general =
        none.out.substr(at, helpsAt + helps.size() - at) + none.out.substr(closingAt);
    for (const char* arg : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(arg);
        const RunResult r = test::runKestro({arg}, {{"KESTRO_PORT", "sim:notarget=1"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, general);
        EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 250);
        for (const char* option : {"/force", "/format=", "/yes", "/fuses", "KESTRO_PORT", "/cwe",
                                   "/lockcode=", "/lptaddr=", "/unlocklptport"})
            EXPECT_TRUE(contains(r.out, option)) << option;
    }
    EXPECT_FALSE(std::filesystem::exists(stray));
    const RunResult v = test::runKestro({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "kestro " KESTRO_VERSION_TEXT "\n");
    // Not alone, they stop the run.
    const RunResult both = run({dir.file("x.bin"), "--version", "/reset"});
    EXPECT_EQ(both.status, 1) << both.err;
    EXPECT_EQ(both.err,
              "kestro: '--version' is no option (kestro --version prints the version alone); "
              "nothing was done\n");
    EXPECT_FALSE(contains(both.out, "CABLE TYPE"));
}

} // namespace
} // namespace kestro
