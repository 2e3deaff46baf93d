// The kestro binary on the simulated target with the files compilers
// produce: avr-gcc's .hex, .elf and .eep, SDCC's .ihx, sparse images, files
// that are refused before the port is opened, pipes, and reads that leave an
// existing image as it was when they do not complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/ImageData.h"
#include "image/IntelHex.h"
#include "image/SRecord.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::contains;
using test::readFile;
using test::RunResult;
using test::TempDir;
using test::writeFile;

std::string tail(const std::string& out) {
    return out.size() > 600 ? "..." + out.substr(out.size() - 600) : out;
}

// The memory a HEX or S-record file describes, from address 0 up to its
// last byte (0xFF below its first), or "error: ...".
std::string memoryOf(const std::string& path) {
    const std::string t = readFile(path);
    const std::vector<std::uint8_t> text(t.begin(), t.end());
    std::vector<Segment> segments;
    FlatImage flat;
    std::string error;
    const bool ok = (!t.empty() && t[0] == 'S') ? parseSRecords(text, segments, error)
                                                : parseIntelHex(text, segments, error);
    if (!ok || !flatten(segments, flat, error)) return "error: " + error;
    return std::string(flat.base, '\xFF') + std::string(flat.bytes.begin(), flat.bytes.end());
}

std::set<std::string> filesIn(const TempDir& d) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        names.insert(e.path().filename().string());
    return names;
}

class ImageRun : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, const std::string& settings = {}) {
        std::string port = "sim:state=" + chip.file("chip.state");
        if (!settings.empty()) port += "," + settings;
        return test::runKestro(args, {{"KESTRO_PORT", port}});
    }
    // The first n bytes of code memory, read back raw.
    std::string code(const std::string& device, std::size_t n) {
        const std::string back = chip.file("back.bin");
        const RunResult r = run({back, device, "/cr", "/size=" + std::to_string(n)});
        EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
        return readFile(back);
    }
    TempDir chip; // the simulator's state, apart from the images
    TempDir dir;
};

// A small program with initialised data (copied from flash) and EEPROM
// contents, built by avr-gcc the way its users build.
const char kAvrProgram[] = R"(#include <avr/io.h>
#include <avr/eeprom.h>
uint8_t EEMEM settings[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
volatile uint8_t counter = 42;
int main(void) {
    DDRB = 1;
    for (;;) {
        PORTB ^= 1;
        counter += eeprom_read_byte(&settings[counter % 6]);
    }
}
)";

struct AvrBuild {
    std::string elf, hex, eep, code, eeprom; // code and eeprom: the raw bytes
};

bool buildAvr(const std::string& mcu, const TempDir& d, AvrBuild& b) {
    if (std::system("avr-gcc --version >/dev/null 2>&1") != 0) return false;
    const std::string base = d.file(mcu);
    writeFile(base + ".c", kAvrProgram);
    b = {base + ".elf", base + ".hex", base + ".eep", base + ".code", base + ".eeprom"};
    const std::string cmd = "avr-gcc -mmcu=" + mcu + " -Os -o " + b.elf + " " + base + ".c" +
                            " && avr-objcopy -O ihex -R .eeprom " + b.elf + " " + b.hex +
                            " && avr-objcopy -O ihex -j .eeprom --change-section-lma .eeprom=0 " +
                            b.elf + " " + b.eep + " && avr-objcopy -O binary -R .eeprom " + b.elf +
                            " " + b.code +
                            " && avr-objcopy -O binary -j .eeprom --change-section-lma .eeprom=0 " +
                            b.elf + " " + b.eeprom;
    return std::system(cmd.c_str()) == 0;
}

TEST_F(ImageRun, AvrGccOutputProgramsAndReadsBack) {
    struct Target {
        const char* mcu;
        const char* device;
        std::size_t codeSize;
    };
    for (const Target& t :
         {Target{"atmega8", "atmega8", 8192}, Target{"attiny85", "atiny85", 8192}}) {
        SCOPED_TRACE(t.mcu);
        std::filesystem::remove(chip.file("chip.state"));
        AvrBuild b;
        if (!buildAvr(t.mcu, dir, b)) GTEST_SKIP() << "avr-gcc and avr-libc are not installed";
        const std::string program = readFile(b.code), eeprom = readFile(b.eeprom);
        ASSERT_GT(program.size(), 64u);
        ASSERT_EQ(eeprom.size(), 6u);
        const std::string blank(t.codeSize, '\xFF');
        std::string expected = blank;
        expected.replace(0, program.size(), program);

        for (const std::string& image : {b.hex, b.elf}) {
            SCOPED_TRACE(image);
            // Something else in the chip first, so that the write must replace it.
            writeFile(dir.file("other.bin"), test::randomBytes(t.codeSize, 1));
            ASSERT_EQ(run({dir.file("other.bin"), t.device, "/cwe"}).status, 0);
            const RunResult w = run({image, t.device, "/cwe"});
            EXPECT_EQ(w.status, 0) << tail(w.out) << w.err;
            EXPECT_TRUE(contains(w.out, "  size file " + image + " = " +
                                            std::to_string(program.size()) + "\n"));
            const std::string back = dir.file("back.hex");
            const RunResult r = run({back, t.device, "/cr"});
            EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
            EXPECT_TRUE(
                contains(r.out, "  size file " + back + " = " + std::to_string(t.codeSize)));
            EXPECT_TRUE(memoryOf(back) == expected);
        }

        for (const std::string& image : {b.eep, b.elf}) {
            SCOPED_TRACE(image);
            ASSERT_EQ(run({"x", t.device, "/fc"}).status, 0);
            const RunResult w = run({image, t.device, "/fw"});
            EXPECT_EQ(w.status, 0) << tail(w.out) << w.err;
            const std::string back = dir.file("back.eep");
            EXPECT_EQ(run({back, t.device, "/fr", "/size=16"}).status, 0);
            EXPECT_EQ(readFile(back).substr(0, 12), ":10000000123");
            EXPECT_TRUE(memoryOf(back) == eeprom + std::string(10, '\xFF'));
        }
    }
}

TEST_F(ImageRun, SdccIhxIntoAnAt89s52) {
    const std::string ihx = std::string(KESTRO_SOURCE_DIR) + "/tests/data/images/blink-sdcc.ihx";
    const std::string expected = memoryOf(ihx);
    ASSERT_EQ(expected.size(), 0xA4u);
    writeFile(dir.file("other.bin"), test::randomBytes(512, 2));
    ASSERT_EQ(run({dir.file("other.bin"), "at89s52", "/cwe"}).status, 0);
    const RunResult w = run({ihx, "AT89S52", "/cwe"});
    EXPECT_EQ(w.status, 0) << tail(w.out) << w.err;
    EXPECT_TRUE(contains(w.out, "  size file " + ihx + " = 164\n"));
    EXPECT_TRUE(code("at89s52", 512) == expected + std::string(512 - 0xA4, '\xFF'));
}

// A sparse image on the byte-wise families: it starts at its lowest address
// and its gap is written as 0xFF, so the verify covers every byte between.
TEST_F(ImageRun, SparseImageOnByteWiseChips) {
    const std::string hex = dir.file("sparse.hex");
    writeFile(hex, ":040010001122334442\n:02004000556603\n:00000001FF\n");
    std::string expected(0x42, '\xFF');
    expected.replace(0x10, 4, "\x11\x22\x33\x44");
    expected.replace(0x40, 2, "\x55\x66");
    for (const char* device : {"at89s52", "at90s2313"}) {
        SCOPED_TRACE(device);
        std::filesystem::remove(chip.file("chip.state"));
        const RunResult w = run({hex, device, "/cwe"});
        EXPECT_EQ(w.status, 0) << tail(w.out) << w.err;
        EXPECT_TRUE(contains(w.out, "  size file " + hex + " = 50\n"));
        EXPECT_TRUE(contains(w.out, "ADR=00010 WR=11 RD=11 ERR=0"));
        EXPECT_TRUE(contains(w.out, "ADR=00041 WR=66 RD=66 ERR=0"));
        EXPECT_FALSE(contains(w.out, "ADR=0000f"));
        EXPECT_TRUE(code(device, 0x42) == expected);
        // The same start given by hand agrees.
        EXPECT_EQ(run({hex, device, "/cwe", "/adress=10"}).status, 0);
    }
}

// Nothing reaches the port: the run stops before "LPT1 PORT".
TEST_F(ImageRun, BadImagesStopBeforeThePort) {
    writeFile(dir.file("bad.hex"), ":0200000011223B\n:0200020033448F\n:00000001FF\n");
    writeFile(dir.file("cut.srec"), "S10500001122C7\n");
    writeFile(dir.file("high.hex"), ":020000040001F9\n:0100000011EE\n:00000001FF\n");
    writeFile(dir.file("at10.hex"), ":0100100011DE\n:00000001FF\n");
    writeFile(dir.file("text.elf"), "not an executable\n");
    struct Case {
        std::vector<std::string> args; // "@" names a file in the image folder
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"@bad.hex", "atmega8", "/cwe"},
         "not a valid Intel HEX file: line 1: checksum 3B, the record needs CB\n"},
        {{"@cut.srec", "at89s52", "/cwe"},
         "not a valid S-record file: line 2: the file ends without a termination record\n"},
        {{"@text.elf", "atmega8", "/fw"}, "not a valid ELF file: offset 0x0: not an ELF file\n"},
        {{"@high.hex", "atmega8", "/cwe"},
         "1 bytes from 0x10000 reach 0x10000, past the end of the 8192-byte code memory of the "
         "ATMEGA8 (0x0 to 0x1FFF): nothing was erased or written\n"},
        {{"@high.hex", "atmega8", "/fw"},
         "past the end of the 512-byte EEPROM of the ATMEGA8 (0x0 to 0x1FF): nothing was "
         "erased or written\n"},
        {{"@at10.hex", "at89s52", "/cw", "/ADRESS=20"},
         "starts at address 0x10, not at the /ADRESS= 0x20\n"},
        {{"@at10.hex", "at89s52", "/cr", "/format=bin"},
         "/format=bin: the image format is RAW, IHEX or SREC\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(contains(r.out, "LPT1 PORT")) << tail(r.out);
        EXPECT_TRUE(r.err.rfind("kestro: ", 0) == 0 && contains(r.err, c.err)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(chip.file("chip.state")));
}

// A read into an image that exists leaves it as it was unless it completes,
// on the front end's byte loop and on the paged readers; a new image keeps
// what was read. No temporary file stays behind.
TEST_F(ImageRun, ReadThatDoesNotCompleteLeavesTheImage) {
    for (const char* device : {"at89s52", "at89s8253"}) {
        SCOPED_TRACE(device);
        std::filesystem::remove(chip.file("chip.state"));
        TempDir d;
        const std::string image = d.file("img.bin"), fresh = d.file("new.bin");
        const std::string old = test::randomBytes(1000, 3);
        writeFile(image, old);
        for (const std::string& name : {image, fresh}) run({name, device, "/cr"}, "key=esc@3000b");
        EXPECT_TRUE(readFile(image) == old);
        EXPECT_GT(readFile(fresh).size(), 0u);
        EXPECT_LT(readFile(fresh).size(), 8192u);
        // The file system refuses the bytes (a file size limit, as a full disk would).
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const rlimit limit{4096, saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const RunResult full = run({image, device, "/cr"});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(full.status, 1);
        EXPECT_TRUE(contains(full.out, "WRITE FILE ERR\n")) << tail(full.out);
        EXPECT_TRUE(readFile(image) == old);
        EXPECT_EQ(filesIn(d), (std::set<std::string>{"img.bin", "new.bin"}));
        // A link to the image stays a link; the read replaces what it names.
        std::filesystem::create_symlink(image, d.file("link.bin"));
        EXPECT_EQ(run({d.file("link.bin"), device, "/cr", "/size=100"}).status, 0);
        EXPECT_TRUE(std::filesystem::is_symlink(d.file("link.bin")));
        EXPECT_EQ(readFile(image).size(), 100u);
    }
}

TEST_F(ImageRun, ImageFromAPipe) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string data = test::randomBytes(3000, 4);
    for (const std::string& content : {data, writeIntelHex(0, {data.begin(), data.end()})}) {
        std::thread writer([&] { writeFile(fifo, content); });
        const RunResult w = run({fifo, "at89s52", "/cwe"});
        // Should the run not have read the pipe, its writer must not wait for ever.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        ::close(fd);
        EXPECT_EQ(w.status, 0) << tail(w.out) << w.err;
        EXPECT_TRUE(contains(w.out, "  size file " + fifo + " = 3000\n"));
        EXPECT_TRUE(code("at89s52", 3000) == data);
    }
}

// /FORMAT= is no prefix of any option, nor any option of it, on every family:
// each run is still the code read it asks for.
TEST_F(ImageRun, FormatOptionOnEveryFamily) {
    for (const char* device : {"at89s8252", "at89s52", "at89s2051", "at89s8253", "at90s8515",
                               "atiny12", "atiny2313", "atmega103", "atmega8", "atmega2560"}) {
        SCOPED_TRACE(device);
        std::filesystem::remove(chip.file("chip.state"));
        const std::string out = dir.file("out.bin");
        const RunResult r = run({out, device, "/cr", "/size=40", "/FORMAT=SREC", "/adress=8"});
        EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
        EXPECT_EQ(readFile(out).substr(0, 11), "S0030000FC\n");
        EXPECT_TRUE(memoryOf(out) == std::string(48, '\xFF')) << readFile(out);
        EXPECT_TRUE(contains(r.out, "  size file " + out + " = 40\n"));
    }
}

} // namespace
} // namespace kestro
