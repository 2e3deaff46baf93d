// How a run ends on the simulated bench: images and simulated chips left as
// they were when a run cannot do what was asked, statuses that say what
// happened, answers and Escape from a pipe, state files kept safe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/RunKestro.h"

namespace kestro::test {
namespace {

class RunOutcome : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, const std::string& settings = {},
                  const std::string& stdinText = {}, const RunOptions& options = {}) {
        std::string port = "sim:state=" + state();
        if (!settings.empty()) port += "," + settings;
        return runKestro(args, {{"KESTRO_PORT", port}}, stdinText, options);
    }
    std::string state() const { return dir.file("chip.state"); }
    std::string image(const std::string& name, std::size_t n, unsigned seed) {
        const std::string path = dir.file(name);
        writeFile(path, randomBytes(n, seed));
        return path;
    }

    TempDir dir;
};

// Without an answer from the target a read has nothing to put in the image:
// an existing one stays as it was, a missing one is not created.
TEST_F(RunOutcome, NoConnectionReadLeavesTheImage) {
    const std::vector<std::vector<std::string>> cases = {
        {"atmega8", "/cr"}, {"atmega8", "/fr"},   {"at89s8253", "/cr"},   {"at89s8253", "/fr"},
        {"at89s52", "/cr"}, {"at89s8252", "/fr"}, {"at89s2051", "/rusp"}, // the user signature row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1]);
        const std::string img = image("kept.bin", 300, 5), before = readFile(img);
        std::vector<std::string> args{img};
        args.insert(args.end(), c.begin(), c.end());
        const RunResult r = run(args, "notarget=1");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.out, "-- No connection... --\n"));
        EXPECT_TRUE(readFile(img) == before);
        EXPECT_TRUE(contains(r.err, "kestro: ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err; // one line

        const std::string fresh = dir.file("fresh.bin");
        args[0] = fresh;
        EXPECT_EQ(run(args, "notarget=1").status, 2);
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }
}

// Escape in the paged loops (page write, its verify, page reads, EEPROM
// pages) stops the run as it does the byte loops: status 1.
TEST_F(RunOutcome, EscapeInPagedLoopsStopsTheRun) {
    struct Case {
        std::string device, mode;
        std::size_t imageBytes;
        std::string when; // bytes shifted into the chip
    };
    const std::vector<Case> cases = {
        {"atmega8", "/cw", 8192, "3000b"},     // loading pages
        {"atmega8", "/cw", 8192, "36000b"},    // verifying
        {"at89s8253", "/cw", 12288, "3000b"},  // page write
        {"at89s8253", "/cw", 12288, "20000b"}, // verify
        {"at89s8253", "/fw", 2048, "1000b"},   // EEPROM pages
        {"at89s8253", "/cr", 0, "1000b"},      // page read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " " + c.mode + " esc@" + c.when);
        std::filesystem::remove(state());
        const std::string img =
            c.imageBytes ? image("in.bin", c.imageBytes, 9) : dir.file("out.bin");
        const RunResult r = run({img, c.device, c.mode}, "key=esc@" + c.when);
        EXPECT_EQ(r.status, 1) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        const RunResult whole = run({img, c.device, c.mode});
        EXPECT_EQ(whole.status, 0);
    }
}

// A write cut short by the end of the memory writes what fits, says why and
// ends with status 2.
// An image that does not fit from its start address is refused before any
// line is driven (the chip keeps every byte); /FORCE writes what fits, with
// the warning, and ends with status 2. The byte loop and the paged writers.
TEST_F(RunOutcome, ImageTooBigIsRefusedAndForceWritesWhatFits) {
    const std::string tooBig = "  WARNING ! SIZE FILE > SIZE CHIP !\n";
    const std::string pastEnd = "  WARNING ! ADDRESS + SIZE > SIZE CHIP !\n";
    struct Case {
        std::vector<std::string> args;
        std::size_t imageBytes;
        std::string warning;
        std::string refusal; // the end of the stderr line without /FORCE
    };
    const std::vector<Case> cases = {
        {{"atmega8", "/cwe"},
         9000,
         tooBig,
         "9000 bytes from 0x0 reach 0x2327, past the end of the 8192-byte code memory of the "
         "ATMEGA8 (0x0 to 0x1FFF): nothing was erased or written (/FORCE writes the 8192 bytes "
         "that fit)\n"},
        {{"atmega8", "/cwe", "/adress=1F80"},
         1000,
         pastEnd,
         "(/FORCE writes the 128 bytes that fit)\n"},
        {{"at89s52", "/cwe", "/adress=1FF0"},
         100,
         pastEnd,
         "(/FORCE writes the 16 bytes that fit)\n"},
        {{"at89s8253", "/cwe"}, 13000, tooBig, "(/FORCE writes the 12288 bytes that fit)\n"},
        {{"at89s8253", "/fw", "/adress=7F0"},
         100,
         pastEnd,
         "of the 2048-byte EEPROM of the "
         "AT89S8253 (0x0 to 0x7FF): nothing was erased or written (/FORCE writes the 16 bytes "
         "that fit)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.imageBytes));
        std::filesystem::remove(state());
        std::vector<std::string> args{image("in.bin", c.imageBytes, 4)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A chip with something on it, to be kept.
        ASSERT_EQ(run({image("seed.bin", 16, 5), c.args[0], c.args[1]}).status, 0);
        const std::string chipBefore = readFile(state());
        const RunResult refused = run(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.err.rfind("kestro: " + args[0] + ": ", 0) == 0 &&
                    refused.err.ends_with(c.refusal))
            << refused.err;
        EXPECT_FALSE(contains(refused.out, "Chip signature")) << "the chip was reached";
        EXPECT_TRUE(readFile(state()) == chipBefore);

        args.push_back("/force");
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.out, c.warning));
        EXPECT_EQ(contains(r.out, tooBig), c.warning == tooBig);
    }
}

// A chip that is not the one named is neither erased nor written, and not
// read over an image; /FORCE goes ahead.
TEST_F(RunOutcome, SignatureMismatchLeavesChipAndImage) {
    const std::string img = image("app.bin", 4000, 21);
    ASSERT_EQ(run({img, "atmega8", "/cwe"}, "chip=ATMEGA8").status, 0);
    const std::string chipBefore = readFile(state());

    for (const auto& mode : std::vector<std::vector<std::string>>{
             {"/cwe"}, {"/fw"}, {"/erase"}, {"/lock"}, {"/wfuse=01"}, {"/fc"}}) {
        SCOPED_TRACE(mode[0]);
        // An EEPROM image that fits the ATmega16's 512 bytes.
        std::vector<std::string> args{mode[0] == "/fw" ? image("ee.bin", 300, 22) : img,
                                      "atmega16"};
        args.insert(args.end(), mode.begin(), mode.end());
        const RunResult r = run(args, "chip=ATMEGA8", "y");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "  Chip signature:\n  1e  93  07\n  Size ROM =16384"));
        EXPECT_TRUE(contains(r.err, "ATmega16") && contains(r.err, "ATmega8")) << r.err;
        EXPECT_TRUE(readFile(state()) == chipBefore);
    }

    const std::string dump = image("dump.bin", 77, 3), dumpBefore = readFile(dump);
    const RunResult read = run({dump, "atmega16", "/cr"}, "chip=ATMEGA8");
    EXPECT_EQ(read.status, 2);
    EXPECT_TRUE(readFile(dump) == dumpBefore);
    EXPECT_TRUE(contains(read.err, "/FORCE")) << read.err;

    // The user signature row read fills the image too; a fuse read, which
    // does not, still says why it ends with 2.
    const std::string row = image("row.bin", 32, 5), rowBefore = readFile(row);
    const std::map<std::string, std::string> at89s4051 = {
        {"KESTRO_PORT", "sim:chip=AT89S4051,state=" + dir.file("4051.state")}};
    const RunResult rowRead = runKestro({row, "at89s2051", "/rusp"}, at89s4051);
    EXPECT_EQ(rowRead.status, 2);
    EXPECT_TRUE(readFile(row) == rowBefore);
    EXPECT_TRUE(contains(rowRead.err, "it is an AT89S4051; nothing was read")) << rowRead.err;
    const RunResult fuses = runKestro({"x", "at89s2051", "/rfuse"}, at89s4051);
    EXPECT_EQ(fuses.status, 2);
    EXPECT_TRUE(contains(fuses.err, "kestro: the chip's signature 1e 43 ff")) << fuses.err;

    const RunResult forcedRead = run({dump, "atmega16", "/cr", "/force"}, "chip=ATMEGA8");
    EXPECT_EQ(readFile(dump).size(), 16384u);
    const RunResult forced = run({img, "atmega16", "/cwe", "/FORCE"}, "chip=ATMEGA8");
    EXPECT_FALSE(readFile(state()) == chipBefore) << forced.err;

    // Nothing answers: the signature reads all ones, or all zeros on a line
    // held low.
    for (const auto& [fault, bytes] :
         {std::pair<std::string, std::string>{"notarget=1", "ff ff ff"},
          {"miso=low,chip=ATMEGA8", "00 00 00"}}) {
        SCOPED_TRACE(fault);
        const RunResult none = run({img, "atmega16", "/cwe"}, fault);
        EXPECT_EQ(none.status, 1);
        EXPECT_TRUE(contains(none.err, bytes) && contains(none.err, "no chip answers")) << none.err;
        EXPECT_FALSE(contains(none.out, "ERASE")) << none.out;
    }
}

// Answers can come from a pipe: polls between bytes take only Escape, so a
// y written ahead reaches the prompt; n, or a pipe that ended, refuses.
TEST_F(RunOutcome, ScriptedAnswersFromAPipe) {
    struct Case {
        std::string input;
        bool pipe;
        bool written;
    };
    const std::vector<Case> cases = {
        {"y\n", true, true}, {"Y", true, true},  {"n\n", true, false},
        {"", true, false},   {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input '" + c.input + "'");
        std::filesystem::remove(state());
        RunOptions o;
        o.stdinPipe = c.pipe;
        const RunResult w = run({"x", "atmega128", "/wfuse=01"}, {}, c.input, o);
        // A write not confirmed is a run that did not do what was asked.
        EXPECT_EQ(w.status, c.written ? 0 : 1) << w.err;
        EXPECT_EQ(contains(w.out, "No write fuse codes"), !c.written) << w.out;
        const RunResult r = run({"x", "atmega128", "/rfuse"});
        EXPECT_EQ(contains(r.out, "CKSEL1   is reset (1)"), c.written) << r.out;
    }

    // Escape from a pipe still stops a run.
    const std::string out = dir.file("out.bin");
    const RunResult esc = run({out, "atmega8", "/cr"}, {}, "\x1b");
    EXPECT_EQ(esc.status, 1);
    EXPECT_LT(readFile(out).size(), 8192u);
}

// The state file: never blocked on, never written through a link, and a
// state that cannot be saved fails the run.
TEST_F(RunOutcome, StateFileFaults) {
    const std::string img = image("in.bin", 2000, 8);

    const std::string fifo = dir.file("fifo.state");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const RunResult f = runKestro({img, "atmega8", "/cwe"}, {{"KESTRO_PORT", "sim:state=" + fifo}});
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(contains(f.err, "not a regular file")) << f.err;

    const RunResult plugin =
        runKestro({img, "atmega8", "/cr"}, {{"KESTRO_PORT", "plugin:" + fifo}});
    EXPECT_EQ(plugin.status, 1);
    EXPECT_TRUE(contains(plugin.err, "not a regular file")) << plugin.err;

    // A link where a careless save would put its temporary file.
    const std::string victim = dir.file("victim.txt");
    writeFile(victim, "precious");
    std::filesystem::create_symlink(victim, state() + ".tmp");
    ASSERT_EQ(run({img, "atmega8", "/cwe"}).status, 0);
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(state() + ".tmp"));
    std::filesystem::remove(state() + ".tmp");
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

    // No room for the state at the end of the run: the chip would be lost.
    const std::string saved = readFile(state());
    RunOptions limited;
    limited.fileSizeLimit = 4096;
    const RunResult full = run({image("other.bin", 2000, 9), "atmega8", "/cwe"}, {}, {}, limited);
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(contains(full.err, "kestro: cannot write simulator state")) << full.err;
    EXPECT_TRUE(readFile(state()) == saved);
}

// One SIGTERM ends a run blocked in a call (here the open of a FIFO image
// that nobody writes).
TEST_F(RunOutcome, OneStopSignalEndsABlockedRun) {
    const std::string fifo = dir.file("image.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string port = "KESTRO_PORT=sim:state=" + state();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        putenv(const_cast<char*>(port.c_str()));
        execl(test::kestroBinary(), test::kestroBinary(), fifo.c_str(), "atmega8", "/cw", nullptr);
        _exit(127);
    }
    // Wait until it sleeps in the open of the FIFO.
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    bool blocked = false;
    for (long spin = 0; spin < 20000000 && !blocked; ++spin) {
        std::ifstream in(wchan);
        std::string what;
        in >> what;
        blocked = what == "wait_for_partner" || what == "fifo_open";
        if (!blocked) sched_yield();
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) FAIL() << "ended before blocking";
    }
    ASSERT_TRUE(blocked);
    kill(pid, SIGTERM);
    int st = 0;
    pid_t done = 0;
    for (long spin = 0; spin < 20000000 && done == 0; ++spin) {
        done = waitpid(pid, &st, WNOHANG);
        if (done == 0) sched_yield();
    }
    if (done == 0) {
        kill(pid, SIGKILL); // a second signal would end it anyway
        waitpid(pid, &st, 0);
        FAIL() << "one SIGTERM did not end the run";
    }
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
}

} // namespace
} // namespace kestro::test
