// Progress lines into a pipe: at most about ten a second, each loop's last
// line kept, every other line untouched; KESTRO_PROGRESS=all keeps them all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "app/ProgressLog.h"
#include "tests/support/RunKestro.h"

namespace kestro::test {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(RunProgress, FilterKeepsTenASecondAndTheLastOfEachLoop) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string>> writes; // ms, text
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a line each 40 ms, then the loop's end",
         {{0, "A0\r"}, {40, "A1\r"}, {80, "A2\r"}, {120, "A3\r"}, {160, "A4\r"}, {170, "\n"}},
         "A0\rA3\rA4\r\n"},
        {"the last line of a loop comes before the next line",
         {{0, "A0\r"}, {10, "A1\r"}, {20, "  size file x = 2\n"}},
         "A0\rA1\r  size file x = 2\n"},
        {"other lines are never held or dropped",
         {{0, "one\n"}, {1, "two\n"}, {2, "\n"}, {3, "three\n"}},
         "one\ntwo\n\nthree\n"},
        {"one write holding many lines",
         {{0, "a\rb\rc\r\n  FOUND ERRORS=0\n"}},
         "a\rc\r\n  FOUND ERRORS=0\n"},
        {"a prompt goes out at once, after the held line",
         {{0, "P0\r"}, {10, "P1\r"}, {20, " Are you shure ? (Y/N)"}, {30, "y\n"}},
         "P0\rP1\r Are you shure ? (Y/N)y\n"},
        {"a line printed in two parts is kept whole",
         {{0, "A0\r"}, {10, "  AD"}, {11, "R=1\r"}, {12, "A2\r"}, {13, "\n"}},
         "A0\r  ADR=1\rA2\r\n"},
        {"the end of the output brings the held line", {{0, "A0\r"}, {5, "A1\r"}}, "A0\rA1\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressFilter f;
        std::string out;
        for (const auto& [ms, text] : c.writes) f.write(text.data(), text.size(), ms * 1000, out);
        f.finish(out);
        EXPECT_EQ(out, c.expected);
    }
}

// The whole run through a pipe: the simulated ATmega8 read (8 KiB in about
// nine seconds of the chip's clock) leaves ten lines a second instead of one
// per byte, ending on the last address; the other lines are those of a run
// that prints every line.
TEST(RunProgress, AReadIntoAPipeLogsAFewLinesEndingOnTheLastAddress) {
    TempDir dir;
    const std::string port = "sim:state=" + dir.file("chip.state");
    const std::vector<std::string> args{dir.file("flash.bin"), "atmega8", "/cr"};

    const RunResult all = runKestro(args, {{"KESTRO_PORT", port}});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(count(all.out, "  ADR="), 8192u);

    const RunResult log = runKestro(args, {{"KESTRO_PORT", port}, {"KESTRO_PROGRESS", "\x01"}});
    ASSERT_EQ(log.status, 0) << log.err;
    const std::size_t lines = count(log.out, "  ADR=");
    EXPECT_GE(lines, 2u);
    EXPECT_LT(lines, 400u);
    EXPECT_NE(log.out.find("  ADR=01fff DATA=ff\r  size file "), std::string::npos);

    // Without the progress lines both runs printed the same.
    auto others = [](const std::string& out) {
        std::string kept;
        std::size_t at = 0;
        while (at < out.size()) {
            std::size_t end = out.find_first_of("\r\n", at);
            if (end == std::string::npos) end = out.size() - 1;
            if (out[end] == '\n') kept.append(out, at, end + 1 - at);
            at = end + 1;
        }
        return kept;
    };
    EXPECT_EQ(others(log.out), others(all.out));
}

// On a terminal every progress line goes out, as it always did.
TEST(RunProgress, OnATerminalEveryLine) {
    TempDir dir;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Held open here too, so that the terminal does not hang up before the
    // child has opened it.
    const int tty = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    const std::string port = "KESTRO_PORT=sim:state=" + dir.file("chip.state");
    const std::string image = dir.file("flash.bin");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(tty, 1);
        dup2(null, 2);
        char* envp[] = {const_cast<char*>(port.c_str()), nullptr};
        execle(test::kestroBinary(), test::kestroBinary(), image.c_str(), "atmega8", "/cr", nullptr,
               envp);
        _exit(127);
    }
    std::string out;
    char buf[65536];
    int status = 0;
    for (bool ended = false;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ended ? 0 : 100) > 0) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                continue;
            }
        }
        if (ended) break;
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    ::close(tty);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(count(out, "  ADR="), 8192u);
}

} // namespace
} // namespace kestro::test
