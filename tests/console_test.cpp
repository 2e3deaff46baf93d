// The console: terminal bytes to PC key codes, standard input that is not a
// terminal, the terminal mode and its restoration, stop signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/Console.h"
#include "image/ReplacingFile.h"
#include "port/Host.h"
#include "tests/support/ParamName.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using Codes = std::vector<int>;

struct DecodeCase {
    const char* what;
    std::string bytes;
    Codes codes;
};

class KeyDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoding, GivesPcConsoleCodes) {
    EXPECT_EQ(decodeKeys(GetParam().bytes), GetParam().codes) << GetParam().what;
}

const DecodeCase kDecodeCases[] = {
    {"ordinary keys", "Yy0 ", {'Y', 'y', '0', ' '}},
    {"lone Escape", "\x1b", {0x011B}},
    {"Escape twice", "\x1b\x1b", {0x011B, 0x011B}},
    {"Escape then a key in the same burst", "\x1by", {0x011B, 'y'}},
    {"Backspace as DEL", "\x7f", {0x08}},
    {"F10 xterm, VT220, Linux console", "\x1b[21~", {0x4400}},
    {"F1 and F5 VT220", "\x1b[11~\x1b[15~", {0x3B00, 0x3F00}},
    {"F6..F9 VT220", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~", {0x4000, 0x4100, 0x4200, 0x4300}},
    {"F1..F4 xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"F1..F5 Linux console",
     "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"F11, F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
    {"cursor keys", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
    {"cursor keys, application mode", "\x1bOA\x1bOB\x1bOD\x1bOC", {0x4800, 0x5000, 0x4B00, 0x4D00}},
    {"home, end (xterm)", "\x1b[H\x1b[F\x1bOH\x1bOF", {0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"home, end (VT220, rxvt)", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"insert, delete, page up, page down",
     "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
     {0x5200, 0x5300, 0x4900, 0x5100}},
    {"keys with Shift or Ctrl are no F10",
     "\x1b[21;2~\x1b[1;5A\x1b[1;2P\x1b[21$\x1b[21^",
     {0, 0, 0, 0, 0}},
    {"unknown sequences are one ignored key", "\x1b[99~\x1b[?25h\x1b[3$", {0, 0, 0}},
    {"number out of range", "\x1b[9999999999~", {0}},
    {"sequence and key in one burst", "\x1b[21~y\x1bOPn", {0x4400, 'y', 0x3B00, 'n'}},
    {"unfinished sequence at the end", "\x1b[2", {0x011B, '[', '2'}},
    {"control byte inside a sequence", "\x1b[2\x03", {0x011B, '[', '2', 0x03}},
    {"Escape inside a sequence", "\x1b[\x1b[21~", {0x011B, '[', 0x4400}},
};

INSTANTIATE_TEST_SUITE_P(Console, KeyDecoding, testing::ValuesIn(kDecodeCases),
                         [](const auto& i) { return test::paramName(i.param.what); });

TEST(KeyDecoder, HoldsASequenceSplitAcrossReads) {
    KeyDecoder d;
    for (unsigned char c : std::string("\x1b[2")) d.feed(c);
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.hasKey());
    d.feed('1');
    d.feed('~');
    EXPECT_FALSE(d.pending());
    ASSERT_TRUE(d.hasKey());
    EXPECT_EQ(d.takeKey(), kKeyF10);
    EXPECT_FALSE(d.hasKey());
}

// ---------------------------------------------------------------------------
// Standard input that is not a terminal

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) r = fds[0], w = fds[1];
    }
    ~Pipe() {
        closeWrite();
        if (r >= 0) close(r);
    }
    void put(const std::string& bytes) const {
        ASSERT_EQ(write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWrite() {
        if (w >= 0) close(w);
        w = -1;
    }
};

// A poll between bytes takes only Escape; any other byte is an answer
// written ahead (echo y | kestro ...) and stays for the next prompt.
TEST(StreamKeys, PollsTakeOnlyEscapeAndEndOfInputRefusesConfirmations) {
    Pipe p;
    auto keys = makeStreamKeys(p.r);
    p.put(std::string("y\x1b\0N", 4));
    p.closeWrite();

    EXPECT_FALSE(keys->keyWaiting());
    EXPECT_FALSE(keys->canEverHaveKey()); // a poll never gets past the y
    EXPECT_EQ(keys->readKey(), 'y');
    EXPECT_TRUE(keys->keyWaiting());
    EXPECT_TRUE(keys->canEverHaveKey());
    EXPECT_EQ(keys->readKey(), kKeyEscape);
    EXPECT_FALSE(keys->keyWaiting());
    EXPECT_EQ(keys->readKey(), 0);
    EXPECT_EQ(keys->readKey(), 'N');

    EXPECT_FALSE(keys->keyWaiting());
    EXPECT_FALSE(keys->canEverHaveKey());
    for (int i = 0; i < 3; ++i) { // never blocks, never a yes
        const int code = keys->readKey();
        EXPECT_NE(code, 'Y');
        EXPECT_NE(code, 'y');
        EXPECT_NE(code, kKeyEscape);
    }
}

TEST(StreamKeys, OpenPipeWithoutDataWaitsForLaterKeys) {
    Pipe p;
    auto keys = makeStreamKeys(p.r);
    EXPECT_FALSE(keys->keyWaiting());
    EXPECT_TRUE(keys->canEverHaveKey());
    p.put("Y");
    EXPECT_FALSE(keys->keyWaiting()); // kept for a prompt
    EXPECT_EQ(keys->readKey(), 'Y');
    EXPECT_TRUE(keys->canEverHaveKey());
    p.put("\x1b");
    EXPECT_TRUE(keys->keyWaiting());
    EXPECT_EQ(keys->readKey(), kKeyEscape);
    p.closeWrite();
    EXPECT_FALSE(keys->canEverHaveKey());
}

// The id of the calling thread, for waitUntilBlocked.
pid_t threadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Waits, without a clock, until the thread sleeps in the kernel (a blocking
// read or poll): its state in /proc/self/task/TID/stat turns to S.
void waitUntilBlocked(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (;;) {
        char buf[512] = {};
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return; // no /proc: go on at once
        const ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        const char* end = n > 0 ? std::strrchr(buf, ')') : nullptr;
        if (end == nullptr || end[1] == '\0' || end[2] == 'S') return;
        sched_yield();
    }
}

TEST(StreamKeys, BlockingReadWaitsForTheWriter) {
    Pipe p;
    auto keys = makeStreamKeys(p.r);
    std::thread writer([&p, reader = threadId()] {
        waitUntilBlocked(reader);
        p.put("y");
    });
    EXPECT_EQ(keys->readKey(), 'y');
    writer.join();
}

TEST(StreamKeys, DevNullHasNoKeyEver) {
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    auto keys = makeStreamKeys(fd);
    EXPECT_FALSE(keys->keyWaiting());
    EXPECT_FALSE(keys->canEverHaveKey());
    EXPECT_EQ(keys->readKey(), kNoMoreKeys);
    close(fd);
}

// ---------------------------------------------------------------------------
// The installed console, in a child process each (it changes the process).

// Standard input of the child: a pipe whose writer stays open, so that no key
// comes and none can be ruled out.
void quietPipeAsStdin() {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) _exit(90);
}

// A safety net: a child that hangs is killed and the test fails.
void dieIfHung() {
    alarm(10);
}

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, ReadsAsEscapeAndTheRunExitsWithOne) {
    EXPECT_EXIT(
        {
            dieIfHung();
            quietPipeAsStdin();
            installConsole();
            if (keys().keyWaiting()) _exit(91); // nothing yet
            raise(GetParam());
            if (!keys().keyWaiting()) _exit(92);
            if (keys().readKey() != kKeyEscape) _exit(93);
            if (!escapePressed()) _exit(94); // and every poll after it
            exitProgram(0);                  // a normal end is not one after a signal
        },
        testing::ExitedWithCode(1), "");
}

TEST_P(StopSignal, WakesABlockingKeyRead) {
    EXPECT_EXIT(
        {
            dieIfHung();
            quietPipeAsStdin();
            installConsole();
            const int sig = GetParam();
            std::thread([sig, reader = threadId()] {
                waitUntilBlocked(reader);
                kill(getpid(), sig);
            }).detach();
            _exit(keys().readKey() == kKeyEscape ? 0 : 95);
        },
        testing::ExitedWithCode(0), "");
}

TEST_P(StopSignal, SecondOneEndsTheProcessAtOnce) {
    EXPECT_EXIT(
        {
            dieIfHung();
            quietPipeAsStdin();
            installConsole();
            raise(GetParam());
            raise(GetParam());
            _exit(96);
        },
        testing::ExitedWithCode(1), "");
}

// A second signal ends the process at once, but a read's temporary image
// does not stay behind: an image that stood there is left as it was, a new
// one keeps what was written.
TEST_P(StopSignal, SecondOneLeavesNoTemporaryImage) {
    test::TempDir d;
    const std::string old = d.file("old.bin"), fresh = d.file("new.bin");
    test::writeFile(old, "old bytes");
    EXPECT_EXIT(
        {
            dieIfHung();
            quietPipeAsStdin();
            installConsole();
            ReplacingFile a;
            ReplacingFile b;
            if (!a.open(old.c_str()) || !b.open(fresh.c_str())) _exit(91);
            std::fputs("new", a.stream());
            std::fputs("new", b.stream());
            std::fflush(a.stream());
            std::fflush(b.stream());
            raise(GetParam());
            raise(GetParam());
            _exit(96);
        },
        testing::ExitedWithCode(1), "");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new.bin", "old.bin"}));
    EXPECT_EQ(test::readFile(old), "old bytes");
    EXPECT_EQ(test::readFile(fresh), "new");
}

std::string signalName(const testing::TestParamInfo<int>& p) {
    switch (p.param) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "SIGHUP";
    }
}

INSTANTIATE_TEST_SUITE_P(Console, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         signalName);

// A pseudo-terminal as the child's controlling terminal and standard input.
struct Pty {
    int master = -1;
    std::string slaveName;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slaveName = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    // In the child: a new session with the slave as its terminal.
    void becomeStdin() const {
        if (setsid() < 0) _exit(80);
        const int slave = open(slaveName.c_str(), O_RDWR);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, STDIN_FILENO) < 0)
            _exit(81);
    }
    void type(const std::string& bytes) const {
        if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            _exit(82);
    }
};

bool canonicalWithEcho(int fd) {
    termios t;
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

// Registered before the console, so it runs after the console's own exit
// cleanup: reports a terminal left in raw mode as exit status 70.
void exitSeventyIfTerminalRaw() {
    if (!canonicalWithEcho(STDIN_FILENO)) _exit(70);
}

TEST(ConsoleTerminal, RawForTheRunDecodesKeysAndIsRestoredAtTheEnd) {
    Pty pty;
    ASSERT_FALSE(pty.slaveName.empty());
    EXPECT_EXIT(
        {
            dieIfHung();
            pty.becomeStdin();
            if (!canonicalWithEcho(STDIN_FILENO)) _exit(83);
            std::atexit(exitSeventyIfTerminalRaw);
            installConsole();
            if (canonicalWithEcho(STDIN_FILENO)) _exit(84);
            pty.type("\x1b[21~");
            if (keys().readKey() != kKeyF10) _exit(85);
            pty.type("\x1b"); // a lone Escape, told apart by the gap after it
            if (keys().readKey() != kKeyEscape) _exit(86);
            pty.type("y");
            if (keys().readKey() != 'y') _exit(87);
            if (keys().keyWaiting()) _exit(88);
            exitProgram(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ConsoleTerminal, RestoredAfterAStopSignal) {
    Pty pty;
    ASSERT_FALSE(pty.slaveName.empty());
    EXPECT_EXIT(
        {
            dieIfHung();
            pty.becomeStdin();
            std::atexit(exitSeventyIfTerminalRaw);
            installConsole();
            raise(SIGTERM);
            exitProgram(keys().readKey() == kKeyEscape ? 0 : 89);
        },
        testing::ExitedWithCode(1), "");
}

TEST(ConsoleTerminal, RestoredWhenASecondSignalEndsTheProcess) {
    Pty pty;
    ASSERT_FALSE(pty.slaveName.empty());
    // Held open so that the terminal and its settings outlive the child.
    const int slave = open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_EXIT(
        {
            dieIfHung();
            pty.becomeStdin();
            installConsole();
            raise(SIGINT);
            raise(SIGINT);
            _exit(97);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_TRUE(canonicalWithEcho(slave));
    close(slave);
}

// ---------------------------------------------------------------------------
// The whole program on the simulated target, stopped by a signal.

#ifdef KESTRO_BINARY

namespace {

struct Stopped {
    int status = -1; // exit status, 128 + signal when killed
    std::string out;
};

// Runs kestro with a standard input that stays open (no key ever comes), and
// sends sig once `waitFor` has appeared on its output.
Stopped runAndSignal(const std::vector<std::string>& args, const std::string& port,
                     const std::string& waitFor, int sig) {
    Stopped result;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDERR_FILENO);
        close(in[1]);
        close(out[0]);
        setenv("KESTRO_PORT", port.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(test::kestroBinary())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(test::kestroBinary(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    bool sent = false, ended = false;
    char buf[512];
    // 20 s without output: hung; killed, and the status shows it.
    for (pollfd p{out[0], POLLIN, 0}; poll(&p, 1, 20000) > 0;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            ended = true;
            break;
        }
        result.out.append(buf, static_cast<std::size_t>(n));
        if (!sent && result.out.find(waitFor) != std::string::npos) {
            kill(pid, sig);
            sent = true;
        }
    }
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    close(out[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(ConsoleRun, SignalAtAConfirmationRefusesTheWriteAndExitsWithOne) {
    test::TempDir dir;
    const Stopped r = runAndSignal({"x.bin", "atmega8", "/wfuse=E1"},
                                   "sim:state=" + dir.file("chip.state"), "shure", SIGTERM);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Are you shure ? (Y/N) No write fuse codes !"), std::string::npos)
        << r.out;
}

// Standard output closed by its reader (kestro ... | head): the run ends as
// a stop does, status 1, instead of being killed by SIGPIPE. A read leaves the
// image it would have replaced and no temporary file; a write still saves
// the simulated chip.
TEST(ConsoleRun, ClosedStandardOutputEndsTheRunWithOne) {
    test::TempDir dir;
    const std::string image = dir.file("image.bin");
    // Enough progress lines to fill the pipe: kestro is still printing when
    // its reader goes away.
    const std::string old = test::randomBytes(8000, 4);
    test::writeFile(image, old);
    test::TempDir chip;
    const std::string state = chip.file("chip.state");
    for (const char* mode : {"/cr", "/cwe"}) {
        SCOPED_TRACE(mode);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            quietPipeAsStdin();
            dup2(out[1], STDOUT_FILENO);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            setenv("KESTRO_PORT", ("sim:state=" + state).c_str(), 1);
            setenv("KESTRO_PROGRESS", "all", 1);
            execl(test::kestroBinary(), test::kestroBinary(), image.c_str(), "atmega8", mode,
                  nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        char buf[256];
        for (pollfd p{out[0], POLLIN, 0};
             seen.find("Size ROM") == std::string::npos && poll(&p, 1, 20000) > 0;) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]); // the reader goes away
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(test::readFile(image) == old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_TRUE(std::filesystem::exists(state)) << "the chip was not saved";
        std::filesystem::remove(state);
    }
}

TEST(ConsoleRun, SignalStopsABlankCheckThatWouldNeverEnd) {
    // A byte that chip erase cannot clear, and a standard input that might
    // still bring F10: the check stays on that byte until the signal.
    test::TempDir dir;
    const std::string image = dir.file("image.bin");
    test::writeFile(image, std::string("\xff\x00", 2));
    const std::string state = "sim:state=" + dir.file("chip.state");
    ASSERT_EQ(test::runKestro({image, "at90s8515", "/cw"}, {{"KESTRO_PORT", state}}).status, 0);

    const Stopped r =
        runAndSignal({image, "at90s8515", "/erase"}, state + ",noerase=1", "DATA=00", SIGHUP);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ADR=00001 DATA=00"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ADR=00002"), std::string::npos) << "the check went on";
}

} // namespace

#endif

} // namespace
} // namespace kestro
