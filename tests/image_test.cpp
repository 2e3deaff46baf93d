// Buffered image files: block reads and writes, end of file, reset and
// seek, the file size query, and files that cannot be opened or written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "image/ImageFile.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Every byte the reader delivers until get stops succeeding, and its last result.
std::string readAll(CASHR& r, int& last) {
    std::string out;
    unsigned char b = 0;
    while ((last = r.get(b)) == 0) out += static_cast<char>(b);
    return out;
}

TEST(ImageFile, ReaderDeliversTheFileAcrossBlocks) {
    TempDir d;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16384}, std::size_t{16385},
                             std::size_t{40000}}) {
        SCOPED_TRACE(size);
        const std::string data = test::randomBytes(size, static_cast<unsigned>(size));
        writeFile(d.file("in.bin"), data);
        CASHR r;
        ASSERT_EQ(r.open(d.file("in.bin").c_str(), kImageBuffer), 0);
        int last = -1;
        EXPECT_TRUE(readAll(r, last) == data);
        EXPECT_EQ(last, 1); // end of file
        unsigned char b = 0;
        EXPECT_EQ(r.get(b), 1); // and it stays there
    }
}

TEST(ImageFile, ResetAndSeekReadTheFileAgain) {
    TempDir d;
    const std::string data = test::randomBytes(20000, 5);
    writeFile(d.file("in.bin"), data);
    CASHR r;
    ASSERT_EQ(r.open(d.file("in.bin").c_str(), kImageBuffer), 0);
    unsigned char b = 0;
    for (int i = 0; i < 17000; ++i) ASSERT_EQ(r.get(b), 0);
    r.reset();
    EXPECT_EQ(r.seek(0), 0);
    int last = -1;
    EXPECT_TRUE(readAll(r, last) == data);
    // Reset alone drops the buffered bytes and goes on from the file position.
    r.reset();
    EXPECT_EQ(r.get(b), 1);
}

// The one file in the folder besides the image: the writer's file in progress.
std::string fileInProgress(const TempDir& d, const std::string& image) {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        if (e.path().string() != image) found = e.path().string();
    return found;
}

TEST(ImageFile, WriterWritesFullBlocksOnlyWhenTheNextByteComes) {
    TempDir d;
    const std::string name = d.file("out.bin");
    const std::string data = test::randomBytes(16384, 9);
    CASHW w;
    ASSERT_EQ(w.open(name.c_str(), kImageBuffer), 0);
    const std::string temp = fileInProgress(d, name);
    ASSERT_FALSE(temp.empty());
    for (char c : data) ASSERT_EQ(w.put(static_cast<unsigned char>(c)), 0);
    EXPECT_EQ(std::filesystem::file_size(temp), 0u); // all 16384 still in the buffer
    ASSERT_EQ(w.put(0xA5), 0);
    EXPECT_EQ(std::filesystem::file_size(temp), 16384u);
    EXPECT_EQ(w.close(), 0);
    EXPECT_TRUE(readFile(name) == data + "\xA5");
    EXPECT_EQ(w.close(), 0); // already closed
}

TEST(ImageFile, WriterEdgeCases) {
    TempDir d;
    {
        // Nothing written: an empty file, emptied if it existed.
        writeFile(d.file("old.bin"), "old contents");
        CASHW w;
        ASSERT_EQ(w.open(d.file("old.bin").c_str(), kImageBuffer), 0);
        EXPECT_EQ(w.close(), 0);
        EXPECT_EQ(readFile(d.file("old.bin")), "");
    }
    {
        // Destruction writes what is pending.
        CASHW w;
        ASSERT_EQ(w.open(d.file("d.bin").c_str(), kImageBuffer), 0);
        w.put('a');
        w.put('b');
    }
    EXPECT_EQ(readFile(d.file("d.bin")), "ab");
    {
        // Reset drops what is pending.
        CASHW w;
        ASSERT_EQ(w.open(d.file("r.bin").c_str(), kImageBuffer), 0);
        w.put('a');
        w.reset();
        w.put('b');
        EXPECT_EQ(w.close(), 0);
    }
    EXPECT_EQ(readFile(d.file("r.bin")), "b");
}

TEST(ImageFile, FilesThatCannotBeUsed) {
    TempDir d;
    CASHR missing;
    EXPECT_EQ(missing.open(d.file("missing.bin").c_str(), kImageBuffer), 4);
    unsigned char b = 0;
    EXPECT_NE(missing.get(b), 0);
    CASHR directory;
    EXPECT_EQ(directory.open(d.path().c_str(), kImageBuffer), 4);
    CASHW intoDirectory;
    EXPECT_EQ(intoDirectory.open(d.path().c_str(), kImageBuffer), 4);
    CASHW noFolder;
    EXPECT_EQ(noFolder.open(d.file("no/such.bin").c_str(), kImageBuffer), 4);
    EXPECT_FALSE(std::filesystem::exists(d.file("no")));
    if (::geteuid() != 0) {
        writeFile(d.file("locked.bin"), "x");
        std::filesystem::permissions(d.file("locked.bin"), std::filesystem::perms::none);
        CASHR unreadable;
        EXPECT_EQ(unreadable.open(d.file("locked.bin").c_str(), kImageBuffer), 4);
    }
}

TEST(ImageFile, FullDiskIsAWriteFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    {
        // Small: the loss shows up when the file is closed.
        CASHW w;
        ASSERT_EQ(w.open("/dev/full", kImageBuffer), 0);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(w.put(1), 0);
        EXPECT_NE(w.close(), 0);
    }
    {
        // Large: the first full block fails as the next byte arrives.
        CASHW w;
        ASSERT_EQ(w.open("/dev/full", kImageBuffer), 0);
        int r = 0;
        for (int i = 0; i <= kImageBuffer && r == 0; ++i) r = w.put(1);
        EXPECT_TRUE(r == 2 || r == 3) << r;
    }
}

TEST(ImageFile, SizeQuery) {
    TempDir d;
    std::uint32_t size = 1234;
    EXPECT_EQ(fileSize(d.file("missing.bin").c_str(), size), 0);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(fileSize(d.path().c_str(), size), 0);
    EXPECT_EQ(size, 1234u);
    writeFile(d.file("five.bin"), "12345");
    EXPECT_EQ(fileSize(d.file("five.bin").c_str(), size), 1);
    EXPECT_EQ(size, 5u);
    // 4 GiB and more does not wrap round to a small size.
    for (std::uintmax_t big : {std::uintmax_t{0x100000000}, std::uintmax_t{0x100000005}}) {
        std::filesystem::resize_file(d.file("five.bin"), big); // sparse
        EXPECT_EQ(fileSize(d.file("five.bin").c_str(), size), 1);
        EXPECT_EQ(size, 0xFFFFFFFFu);
    }
    std::filesystem::resize_file(d.file("five.bin"), 0xFFFFFFFE);
    EXPECT_EQ(fileSize(d.file("five.bin").c_str(), size), 1);
    EXPECT_EQ(size, 0xFFFFFFFEu);
}

} // namespace
} // namespace kestro
