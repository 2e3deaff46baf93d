// Jobs that cannot be what the user meant stop before the port is opened,
// and files that are not plain images are written where they stand: the
// kestro binary on the simulated target, each case with its status, the line
// that says why, and the image's bytes before and after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/ImageJob.h"
#include "image/IntelHex.h"
#include "image/ReplacingFile.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::contains;
using test::readFile;
using test::RunResult;
using test::TempDir;
using test::writeFile;

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// An ELF header of the given type and machine, without program headers.
std::string elfHeader(unsigned type, unsigned machine) {
    std::string h(52, '\0');
    h.replace(0, 4,
              "\x7F"
              "ELF");
    h[4] = 1; // 32-bit
    h[5] = 1; // little-endian
    h[6] = 1;
    h[16] = static_cast<char>(type);
    h[18] = static_cast<char>(machine);
    h[20] = 1;
    h[40] = 52;
    h[42] = 32;
    return h;
}

std::string hexOf(const std::string& bytes, std::uint32_t base = 0) {
    return writeIntelHex(base, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

class ImageGuard : public ::testing::Test {
protected:
    std::string port(const std::string& settings = {}) const {
        return "sim:state=" + chip.file("chip.state") + (settings.empty() ? "" : "," + settings);
    }
    RunResult run(const std::vector<std::string>& args, const std::string& stdinText = {}) {
        return test::runKestro(args, {{"KESTRO_PORT", port()}}, stdinText);
    }
    // The first n bytes of code memory (or EEPROM), read back raw.
    std::string memory(const std::string& device, std::size_t n, bool eeprom = false) {
        const std::string back = chip.file("back.bin");
        const RunResult r =
            run({back, device, eeprom ? "/fr" : "/cr", "/size=" + std::to_string(n)});
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(back);
    }
    TempDir chip; // the simulator's state, apart from the images
    TempDir dir;
};

// Each refused before any line is driven: status 1, one stderr line, the
// image as it was, the chip as it was.
TEST_F(ImageGuard, JobsThatCannotBeMeantStopBeforeThePort) {
    const std::string big = test::randomBytes(9000, 1);
    writeFile(dir.file("empty.bin"), "");
    writeFile(dir.file("endonly.hex"), ":00000001FF\n");
    writeFile(dir.file("big.bin"), big);
    writeFile(dir.file("big.hex"), hexOf(big));
    writeFile(dir.file("ee600.bin"), test::randomBytes(600, 2));
    writeFile(dir.file("arm.bin"), elfHeader(2, 40));
    writeFile(dir.file("main.o"), elfHeader(1, 83));
    writeFile(dir.file("badsum.bin"), ":0100000011EF\n:00000001FF\n");
    writeFile(dir.file("nosrecend.dat"), "S1050000112233\n");
    writeFile(dir.file("app.bin"), test::randomBytes(100, 3));
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(run({dir.file("app.bin"), "atmega8", "/cwe"}).status, 0);
    const std::string chipBefore = readFile(chip.file("chip.state"));
    struct Case {
        std::vector<std::string> args; // "@" names a file in the image folder
        std::string err;               // part of the one stderr line
        bool fileOpenErr = false;      // "FILE OPEN ERR" on stdout too
    };
    const std::vector<Case> cases = {
        {{"@empty.bin", "atmega8", "/cwe"}, "empty.bin holds no bytes: nothing was erased"},
        {{"/dev/null", "atmega8", "/cw"}, "/dev/null holds no bytes: nothing was erased"},
        {{"@empty.bin", "atmega8", "/fw"}, "holds no bytes"},
        {{"@endonly.hex", "atmega8", "/cwe"}, "holds no data for this memory"},
        {{"@big.bin", "atmega8", "/cwe"},
         "9000 bytes from 0x0 reach 0x2327, past the end of the 8192-byte code memory of the "
         "ATMEGA8 (0x0 to 0x1FFF): nothing was erased or written (/FORCE writes the 8192 bytes "
         "that fit)"},
        {{"@big.hex", "atmega8", "/cw"}, "9000 bytes from 0x0 reach 0x2327, past the end"},
        {{"@ee600.bin", "atmega8", "/fw"},
         "600 bytes from 0x0 reach 0x257, past the end of the 512-byte EEPROM"},
        {{"@app.bin", "atmega8", "/cw", "/adress=2000", "/force"},
         "100 bytes from 0x2000 reach 0x2063, past the end of the 8192-byte code memory of the "
         "ATMEGA8 (0x0 to 0x1FFF): nothing was erased or written\n"},
        {{"@arm.bin", "atmega8", "/cwe"},
         "not a valid ELF file: offset 0x12: not an AVR executable (ELF machine 40) (/format=raw "
         "takes it as bytes)"},
        {{"@main.o", "atmega8", "/cwe"}, "not a valid ELF file: offset 0x10: not an executable"},
        {{"@badsum.bin", "atmega8", "/cwe"},
         "not a valid Intel HEX file: line 1: checksum EF, the record needs EE"},
        {{"@nosrecend.dat", "atmega8", "/cwe"}, "not a valid S-record file: line 1: checksum 33"},
        {{"@missing.bin", "atmega8", "/cwe"}, "missing.bin: No such file or directory", true},
        {{"@folder", "atmega8", "/cw"}, "folder: Is a directory", true},
        {{"@folder", "atmega8", "/cr"}, "folder: Is a directory", true},
        {{"@nofolder/dump.bin", "atmega8", "/cr"}, "dump.bin: No such file or directory", true},
        {{"@app.bin", "atmega8", "/cr", "/adress=2000"},
         "the start address 0x2000 (/ADRESS=2000) is past the end of the 8192-byte code memory "
         "of the ATMEGA8 (0x0 to 0x1FFF): nothing to read"},
        {{"@app.bin", "atmega8", "/fr", "/adress=200"}, "past the end of the 512-byte EEPROM"},
        // A read nobody asked for: never into a device, a pipe or "-".
        {{"/dev/null", "atmega8"}, "exists and no mode was given"},
        {{"@fifo", "atmega8"}, "exists and no mode was given"},
        {{"-", "atmega8"}, "exists and no mode was given"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
        std::string trace;
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const std::string before = readFile(dir.file("app.bin"));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        // With "-" the program's own texts are on stderr too.
        const std::string lines = c.args[0] == "-" ? r.err.substr(r.err.find("kestro: ")) : r.err;
        EXPECT_TRUE(lines.rfind("kestro: ", 0) == 0 && contains(lines, c.err)) << r.err;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << r.err;
        EXPECT_EQ(contains(r.out, "FILE OPEN ERR\n"), c.fileOpenErr) << r.out;
        EXPECT_FALSE(contains(r.out, "Chip signature")) << "the chip was reached";
        EXPECT_TRUE(readFile(dir.file("app.bin")) == before);
        EXPECT_TRUE(readFile(chip.file("chip.state")) == chipBefore);
    }
    EXPECT_EQ(filesIn(dir.path()).size(), 12u) << "a file was made";
}

// A read nobody asked for never goes into a block device: looked at by name
// only, nothing is opened (the test skips where the machine has none).
TEST(ImageGuardDevices, BlockDevicesHoldData) {
    int seen = 0;
    for (const char* name : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1", "/dev/xvda"}) {
        struct stat st {};
        if (::stat(name, &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        ++seen;
        EXPECT_TRUE(imageHoldsData(name)) << name;
    }
    if (seen == 0) GTEST_SKIP() << "no block device to look at";
}

// What the content says decides: a HEX or S-record file with blank lines
// before its first record is that format whatever its name; a raw image whose
// first byte happens to be ':' or 'S' is raw; /FORCE writes what fits.
TEST_F(ImageGuard, FilesAreTakenForWhatTheyHold) {
    const std::string data = test::randomBytes(200, 5);
    struct Case {
        const char* name;
        std::string content;
        std::string expected; // the first bytes of flash afterwards
        std::vector<std::string> extra;
        int status;
    };
    const std::vector<Case> cases = {
        {"blank.bin", "\n\r\n" + hexOf(data), data, {}, 0},
        {"blank.hex", "\n" + hexOf(data), data, {}, 0},
        {"blank.dat", "\n\nS1050000AABB95\nS9030000FC\n", "\xAA\xBB", {}, 0},
        {"colon.bin", ":" + data, ":" + data, {}, 0},
        {"ess.bin", "S1" + data, "S1" + data, {}, 0},
        {"hextext.bin", hexOf(data), hexOf(data).substr(0, 64), {"/format=raw"}, 0},
        {"big.bin", data + std::string(8192, '\x5A'), data, {"/force"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(chip.file("chip.state"));
        const std::string image = dir.file(c.name);
        writeFile(image, c.content);
        std::vector<std::string> args{image, "atmega8", "/cwe"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(memory("atmega8", c.expected.size()) == c.expected);
        EXPECT_TRUE(readFile(image) == c.content);
    }
}

// "-": standard input for a write, standard output for a read; the
// program's own texts then go to standard error, and standard output holds
// exactly the image bytes.
TEST_F(ImageGuard, DashIsStandardInputAndOutput) {
    const std::string data = test::randomBytes(300, 6);
    for (const std::string& input : {data, hexOf(data, 0x40)}) {
        std::filesystem::remove(chip.file("chip.state"));
        const RunResult w = run({"-", "atmega8", "/cwe"}, input);
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_TRUE(w.out.empty()) << w.out;
        EXPECT_TRUE(contains(w.err, "  size file - = 300\n")) << w.err;
        const std::size_t base = input == data ? 0 : 0x40;
        EXPECT_TRUE(memory("atmega8", base + 300).substr(base) == data);
    }
    const RunResult r = run({"-", "atmega8", "/cr", "/adress=40", "/size=300"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == data);
    EXPECT_TRUE(contains(r.err, "  size file - = 300\n")) << r.err;
    const RunResult hex = run({"-", "atmega8", "/cr", "/adress=40", "/size=300", "/format=ihex"});
    EXPECT_TRUE(hex.out == hexOf(data, 0x40));
    // Nothing to read from a terminal-less empty input.
    EXPECT_EQ(run({"-", "atmega8", "/cw"}).status, 1);
}

// One HEX image on standard input feeds both memories: the code at 0, the
// EEPROM at 0x810000 as avr-objcopy lays it out.
TEST_F(ImageGuard, DashFeedsBothMemoriesOfOneImage) {
    const std::string code = test::randomBytes(200, 7), eeprom = test::randomBytes(40, 8);
    std::string both = hexOf(code);
    both.erase(both.rfind(":00000001FF"));
    both += hexOf(eeprom, 0x810000);
    const RunResult w = run({"-", "atmega8", "/cw", "/fw", "/yes"}, both);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_TRUE(memory("atmega8", code.size()) == code);
    EXPECT_TRUE(memory("atmega8", eeprom.size(), true) == eeprom);
}

// A chip without EEPROM takes the code of a HEX image and says it has no
// EEPROM, as for /fw alone: the image is not called raw.
TEST_F(ImageGuard, BothMemoriesOnAChipWithoutEepromWriteTheCode) {
    const std::string code = test::randomBytes(100, 9);
    writeFile(dir.file("code.hex"), hexOf(code));
    const RunResult w = run({dir.file("code.hex"), "at89s51", "/cw", "/fw", "/yes"});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_FALSE(contains(w.err, "raw image")) << w.err;
    EXPECT_TRUE(contains(w.out, "Chip have not EEPROM memory")) << w.out;
    EXPECT_TRUE(memory("at89s51", code.size()) == code);
}

// The process's own streams are written where they stand: a log that
// standard output is appended to keeps what it held.
TEST_F(ImageGuard, StandardOutputByNameIsWrittenInPlace) {
    const std::string data = test::randomBytes(64, 7);
    writeFile(dir.file("app.bin"), data);
    ASSERT_EQ(run({dir.file("app.bin"), "atmega8", "/cwe"}).status, 0);
    const std::string log = dir.file("log.txt");
    for (const std::string& name : {std::string("/dev/stdout"), std::string("/dev/fd/1")}) {
        SCOPED_TRACE(name);
        writeFile(log, "earlier lines\n");
        const std::string command = "KESTRO_PORT=" + port() + " " + test::kestroBinary() + " " +
                                    name + " atmega8 /cr /size=64 >> " + log + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        const std::string got = readFile(log);
        EXPECT_EQ(got.rfind("earlier lines\n", 0), 0u) << "the log was replaced";
        EXPECT_TRUE(contains(got, data));
    }
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"app.bin", "log.txt"}));
    // A character device named for a read is written, never replaced.
    EXPECT_EQ(run({"/dev/null", "atmega8", "/cr"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A device that takes no more (a full disk) fails the read, and says why.
    if (::stat("/dev/full", &st) == 0) {
        const RunResult full = run({"/dev/full", "atmega8", "/cr"});
        EXPECT_EQ(full.status, 1);
        EXPECT_TRUE(contains(full.out, "WRITE FILE ERR"));
        EXPECT_TRUE(contains(full.err, "kestro: /dev/full: No space left on device")) << full.err;
    }
}

// A hard-linked image keeps its links: a complete read rewrites the file
// itself, a stopped one leaves it as it was. A name too long for a
// temporary name beside it is read into all the same.
TEST_F(ImageGuard, LinkedAndLongNamedImagesAreReadInto) {
    const std::string data = test::randomBytes(500, 8);
    writeFile(dir.file("app.bin"), data);
    ASSERT_EQ(run({dir.file("app.bin"), "atmega8", "/cwe"}).status, 0);

    const std::string image = dir.file("dump.bin"), link = dir.file("link.bin");
    const std::string old(900, '\x11');
    writeFile(image, old);
    ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
    const RunResult stopped =
        test::runKestro({image, "atmega8", "/cr"}, {{"KESTRO_PORT", port("key=esc@2000b")}});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_TRUE(readFile(link) == old);
    EXPECT_EQ(run({image, "atmega8", "/cr", "/size=500"}).status, 0);
    EXPECT_TRUE(readFile(link) == data);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(image.c_str(), &a), 0);
    ASSERT_EQ(::stat(link.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);

    for (const std::size_t length : {249u, 255u}) {
        const std::string longName = dir.file(std::string(length - 4, 'n') + ".bin");
        EXPECT_EQ(run({longName, "atmega8", "/cr", "/size=500"}).status, 0) << length;
        EXPECT_TRUE(readFile(longName) == data);
        EXPECT_EQ(run({longName, "atmega8", "/cr", "/size=10"}).status, 0);
        EXPECT_TRUE(readFile(longName) == data.substr(0, 10));
    }
    EXPECT_EQ(filesIn(dir.path()).size(), 5u) << "a temporary file stayed";
}

// As the user who runs kestro: a read-only image and a folder that takes no
// new file refuse the read as a plain open for writing would.
TEST(ImageGuardRights, ReadOnlyImagesAreNotReplaced) {
    TempDir d;
    std::filesystem::permissions(d.path(), std::filesystem::perms::all);
    const std::string image = d.file("ro.bin");
    writeFile(image, "keep");
    ::chmod(image.c_str(), 0444);
    std::filesystem::create_directory(d.file("closed"));
    ::chmod(d.file("closed").c_str(), 0555);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
            ReplacingFile f;
            if (ReplacingFile::writable(image.c_str()) || errno != EACCES) _exit(91);
            if (f.open(image.c_str()) || errno != EACCES) _exit(92);
            const std::string fresh = d.file("closed/new.bin");
            if (ReplacingFile::writable(fresh.c_str()) || errno != EACCES) _exit(93);
            if (!ReplacingFile::writable(d.file("new.bin").c_str())) _exit(94);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(image), "keep");
}

// A kestro run with standard input from a pipe and one output stream (the
// other to /dev/null) into another.
struct Child {
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // what it prints on the chosen stream
};

Child spawn(const std::vector<std::string>& args, const std::string& port, bool watchStderr) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(in[0], 0);
        dup2(watchStderr ? devnull : out[1], 1);
        dup2(watchStderr ? out[1] : devnull, 2);
        for (int fd : {in[0], in[1], out[0], out[1], devnull}) close(fd);
        setenv("KESTRO_PORT", port.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(test::kestroBinary())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(test::kestroBinary(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    return {pid, in[1], out[0]};
}

// Reads the child's stream until text has appeared (true) or it ends.
bool waitFor(const Child& c, const std::string& text, std::string& seen) {
    char buf[256];
    for (pollfd pf{c.out, POLLIN, 0}; !contains(seen, text) && poll(&pf, 1, 20000) > 0;) {
        const ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return contains(seen, text);
}

int finish(Child& c) {
    close(c.in);
    char buf[256];
    while (read(c.out, buf, sizeof buf) > 0) {
    }
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Two runs on one simulated chip: the second waits for the first (and says
// so) instead of loading the chip the first is about to change.
TEST_F(ImageGuard, RunsSharingAChipStateTakeTurns) {
    // A fuse write that waits at its confirmation with the chip loaded.
    Child first = spawn({"x", "atmega8", "/wfuse=1e"}, port(), false);
    std::string firstOut, secondErr;
    ASSERT_TRUE(waitFor(first, "shure", firstOut)) << firstOut;

    const std::string ee = test::randomBytes(100, 9);
    writeFile(dir.file("ee.bin"), ee);
    Child second = spawn({dir.file("ee.bin"), "atmega8", "/fw"}, port(), true);
    EXPECT_TRUE(waitFor(second, "\n", secondErr));
    EXPECT_EQ(secondErr, "kestro: simulator state " + chip.file("chip.state") +
                             " is in use by another run: waiting for it\n");
    ASSERT_EQ(write(first.in, "y", 1), 1);
    EXPECT_EQ(finish(first), 0);
    EXPECT_EQ(finish(second), 0);
    // Both runs' writes are on the chip.
    EXPECT_TRUE(memory("atmega8", 100, true) == ee);
    const RunResult fuse = run({"x", "atmega8", "/rfuse"});
    EXPECT_TRUE(contains(fuse.err, "low fuse byte = E1")) << fuse.err;
}

} // namespace
} // namespace kestro
