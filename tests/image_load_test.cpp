// How a write takes its image (the format chosen from the content, the name
// or /FORMAT=; pipes read to their end; held images served flat) and how a
// read replaces its image only when it is complete.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/ImageFile.h"
#include "image/ImageLoader.h"
#include "port/Host.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::string text(const std::vector<std::uint8_t>& v) {
    return {v.begin(), v.end()};
}

std::set<std::string> filesIn(const TempDir& d) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        names.insert(e.path().filename().string());
    return names;
}

const char kHex[] = ":020010001122BB\n:00000001FF\n"; // 11 22 at 0x10
const char kSrec[] = "S10500101122B7\nS9030000FC\n";

TEST(ImageLoad, FormatFromContentNameAndOption) {
    struct Case {
        const char* what;
        const char* name;
        std::string content;
        ImageFormat forced;
        // "raw" (read from the file as it stands), "held base:bytes", or "error: ..."
        std::string expected;
    };
    const Case cases[] = {
        {"raw binary", "app.bin", std::string("\x0C\x94\x00", 3), ImageFormat::kAuto, "raw"},
        {"HEX content under any name", "app.bin", kHex, ImageFormat::kAuto, "held 16:\x11\x22"},
        {"HEX named .ihx", "app.ihx", kHex, ImageFormat::kAuto, "held 16:\x11\x22"},
        {"S-records named .s19", "app.s19", kSrec, ImageFormat::kAuto, "held 16:\x11\x22"},
        {"not quite HEX, named .bin: raw as always", "app.bin", ":02001000", ImageFormat::kAuto,
         "raw"},
        {"HEX after blank lines", "app.bin", "\r\n\n:020010001122BB\n:00000001FF\n",
         ImageFormat::kAuto, "held 16:\x11\x22"},
        {"a HEX record with a bad checksum is no raw image", "app.bin",
         ":020010001122BC\n:00000001FF\n", ImageFormat::kAuto,
         "error: not a valid Intel HEX file: line 1: checksum BC, the record needs BB "
         "(/format=raw takes it as bytes)"},
        {"an S-record line that never ends the file", "app", "S10500101122B7\n", ImageFormat::kAuto,
         "error: not a valid S-record file: line 2: the file ends without a termination record "
         "(/format=raw takes it as bytes)"},
        {"raw bytes that begin with ':' and 'S'", "app.bin", std::string(":\x0C\x94S1\x00", 6),
         ImageFormat::kAuto, "raw"},
        {"not quite HEX, named .hex", "app.HEX", ":020010001122BC\n:00000001FF\n",
         ImageFormat::kAuto,
         "error: not a valid Intel HEX file: line 1: checksum BC, the record needs BB"},
        {"binary named .hex", "app.hex", std::string("\x0C\x94", 2), ImageFormat::kAuto,
         "error: not a valid Intel HEX file: line 1: not an Intel HEX record (it does not "
         "begin with ':')"},
        {"valid content counts, whatever the name", "app.elf", kHex, ImageFormat::kAuto,
         "held 16:\x11\x22"},
        {"text named .elf", "app.elf", "int main() {}\n", ImageFormat::kAuto,
         "error: not a valid ELF file: offset 0x0: not an ELF file"},
        {"truncated .srec", "app.srec", "S10500101122B7\n", ImageFormat::kAuto,
         "error: not a valid S-record file: line 2: the file ends without a termination record"},
        {"/FORMAT=RAW takes HEX text as bytes", "app.hex", kHex, ImageFormat::kRaw, "raw"},
        {"/FORMAT=IHEX on a broken file", "app.bin", ":00", ImageFormat::kIntelHex,
         "error: not a valid Intel HEX file: line 1: record too short"},
        {"missing file: its reader reports it", "missing.hex", "", ImageFormat::kAuto, "raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string name = d.file(c.name);
        if (std::string(c.name) != "missing.hex") writeFile(name, c.content);
        LoadedImage img;
        std::string error;
        std::string got;
        if (!loadImage(name, ImageMemory::kCode, c.forced, img, error))
            got = "error: " + error;
        else if (!img.held)
            got = "raw";
        else
            got = "held " + std::to_string(img.image.base) + ":" + text(img.image.bytes);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(img.addressed, img.held);
    }
}

TEST(ImageLoad, PipeIsReadToItsEnd) {
    TempDir d;
    const std::string fifo = d.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& content : {test::randomBytes(40000, 3), std::string(kHex)}) {
        std::thread writer([&] { writeFile(fifo, content); });
        LoadedImage img;
        std::string error;
        const bool ok = loadImage(fifo, ImageMemory::kCode, ImageFormat::kAuto, img, error);
        writer.join();
        ASSERT_TRUE(ok) << error;
        ASSERT_TRUE(img.held);
        if (content[0] == ':') {
            EXPECT_EQ(img.image.base, 0x10u);
            EXPECT_EQ(text(img.image.bytes), "\x11\x22");
        } else {
            EXPECT_FALSE(img.addressed);
            EXPECT_TRUE(text(img.image.bytes) == content);
        }
    }
}

TEST(ImageLoad, HeldImageIsServedAsARawFileWouldBe) {
    TempDir d;
    const std::string name = d.file("app.hex");
    writeFile(name, "this text is not what is served");
    holdImage(name, {1, 2, 0xFF, 4});
    std::uint32_t size = 0;
    EXPECT_EQ(fileSize(name.c_str(), size), 1);
    EXPECT_EQ(size, 4u);
    CASHR r;
    ASSERT_EQ(r.open(name.c_str(), kImageBuffer), 0);
    r.reset();
    std::string got;
    unsigned char b = 0;
    while (r.get(b) == 0) got += static_cast<char>(b);
    EXPECT_EQ(got, std::string("\x01\x02\xFF\x04", 4));
    // The verify pass of the paged writers rewinds.
    r.reset();
    EXPECT_EQ(r.seek(0), 0);
    ASSERT_EQ(r.get(b), 0);
    EXPECT_EQ(b, 1);
    releaseImages();
    EXPECT_EQ(fileSize(name.c_str(), size), 1);
    EXPECT_EQ(size, 31u);
}

TEST(ImageWrite, FormatByNameOrOption) {
    struct Case {
        const char* name;
        ImageFormat forced;
        std::uint32_t base;
        std::string expected;
    };
    const Case cases[] = {
        {"out.hex", ImageFormat::kAuto, 0x10, ":020010001122BB\n:00000001FF\n"},
        {"OUT.EEP", ImageFormat::kAuto, 0x10, ":020010001122BB\n:00000001FF\n"},
        {"out.s19", ImageFormat::kAuto, 0x10,
         "S0030000FC\nS10500101122B7\nS5030001FB\nS9030000FC\n"},
        {"out.bin", ImageFormat::kAuto, 0x10, "\x11\x22"},
        {"out.elf", ImageFormat::kAuto, 0x10, "\x11\x22"},
        {"out.bin", ImageFormat::kIntelHex, 0x10, ":020010001122BB\n:00000001FF\n"},
        {"out.hex", ImageFormat::kRaw, 0x10, "\x11\x22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string name = d.file(c.name);
        setImageOutput(c.forced, c.base);
        CASHW w;
        ASSERT_EQ(w.open(name.c_str(), 4), 0);
        EXPECT_EQ(w.put(0x11), 0);
        EXPECT_EQ(w.put(0x22), 0);
        EXPECT_EQ(w.close(), 0);
        EXPECT_EQ(readFile(name), c.expected);
        // The size line counts memory bytes, as for a raw image.
        std::uint32_t size = 0;
        EXPECT_EQ(fileSize(name.c_str(), size), 1);
        EXPECT_EQ(size, 2u);
    }
    setImageOutput(ImageFormat::kAuto, 0);
    releaseImages();
}

// Each way a read can end early, on an image that existed and on a new one.
TEST(ImageWrite, ImageReplacedOnlyWhenComplete) {
    enum class End { kClose, kAbandon, kDestroy, kWriteFailsAfterReset };
    struct Case {
        const char* what;
        End end;
        bool existed;
        std::string expected; // the image afterwards ("-" : none)
    };
    const std::string old = "the image that was there";
    const Case cases[] = {
        {"complete", End::kClose, true, "abc"},
        {"complete, new", End::kClose, false, "abc"},
        {"stopped", End::kAbandon, true, old},
        {"stopped, new: bytes so far kept", End::kAbandon, false, "abc"},
        {"destroyed open", End::kDestroy, true, old},
        {"destroyed open, new", End::kDestroy, false, "abc"},
        {"write error", End::kWriteFailsAfterReset, true, old},
        {"write error, new: pending bytes dropped", End::kWriteFailsAfterReset, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string name = d.file("img.bin");
        if (c.existed) writeFile(name, old);
        {
            CASHW w;
            ASSERT_EQ(w.open(name.c_str(), kImageBuffer), 0);
            for (char ch : std::string("abc")) w.put(static_cast<unsigned char>(ch));
            switch (c.end) {
            case End::kClose:
                EXPECT_EQ(w.close(), 0);
                break;
            case End::kAbandon:
                w.abandon();
                break;
            case End::kDestroy:
                break;
            case End::kWriteFailsAfterReset:
                w.reset(); // what the callers do on WRITE FILE ERR
                break;
            }
        }
        EXPECT_EQ(readFile(name), c.expected);
        EXPECT_EQ(filesIn(d), std::set<std::string>{"img.bin"});
    }
}

TEST(ImageWrite, LinksPermissionsAndDevices) {
    TempDir d;
    // A link to the image stays a link; the file it names is replaced.
    writeFile(d.file("real.bin"), "old");
    std::filesystem::create_symlink(d.file("real.bin"), d.file("link.bin"));
    ::chmod(d.file("real.bin").c_str(), 0640);
    {
        CASHW w;
        ASSERT_EQ(w.open(d.file("link.bin").c_str(), kImageBuffer), 0);
        w.put('n');
        EXPECT_EQ(w.close(), 0);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(d.file("link.bin")));
    EXPECT_EQ(readFile(d.file("real.bin")), "n");
    struct stat st {};
    ASSERT_EQ(::stat(d.file("real.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A link to nothing is not written through.
    std::filesystem::create_symlink(d.file("nowhere/x.bin"), d.file("dangling.bin"));
    CASHW dangling;
    EXPECT_EQ(dangling.open(d.file("dangling.bin").c_str(), kImageBuffer), 4);
    EXPECT_EQ(filesIn(d), (std::set<std::string>{"real.bin", "link.bin", "dangling.bin"}));
    // A device is written in place.
    CASHW null;
    ASSERT_EQ(null.open("/dev/null", kImageBuffer), 0);
    null.put(1);
    EXPECT_EQ(null.close(), 0);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// Runs body in a child process; its exit status.
template <class Body>
int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ImageWrite, FileSizeLimitAndExitLeaveTheImage) {
    TempDir d;
    const std::string name = d.file("img.bin");
    const std::string old = test::randomBytes(3000, 8);
    writeFile(name, old);
    // The file system refuses the bytes (as a full disk would): the block write fails.
    const int limited = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        int r = 0;
        {
            CASHW w;
            if (w.open(name.c_str(), kImageBuffer) != 0) ::_exit(10);
            for (int i = 0; i < 3 * kImageBuffer && r == 0; ++i) r = w.put(0x55);
            if (r == 0) r = w.close();
            w.reset(); // on WRITE FILE ERR the pending bytes are not written
        }
        ::_exit(r == 0 ? 11 : 0);
    });
    EXPECT_EQ(limited, 0);
    // A run that ends in the middle of a read (Escape inside the engine, a
    // fatal error): the exit hooks remove the temporary file.
    const int exited = inChild([&] {
        static CASHW w; // as the paged readers hold theirs
        if (w.open(name.c_str(), kImageBuffer) != 0) ::_exit(10);
        for (int i = 0; i < 20000; ++i) w.put(0x66);
        exitProgram(1);
    });
    EXPECT_EQ(exited, 1);
    EXPECT_TRUE(readFile(name) == old);
    EXPECT_EQ(filesIn(d), std::set<std::string>{"img.bin"});
}

} // namespace
} // namespace kestro
