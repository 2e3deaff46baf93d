// The megaAVR paged code write on the wire: which pages are loaded and
// written where, the pulses around them, the verify pass, and the bank
// instructions of the 256-KB chips.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/attiny/TinyPaged.h"
#include "devices/megaavr/MegaAvr.h"
#include "port/Host.h"
#include "tests/support/AvrRig.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using test::AvrRig;
using test::Frame;

// One write-page instruction with the page-buffer loads before it, decoded
// from the datasheet frames: 0x40/0x48 load low/high byte of word b3,
// 0x4C write page at word address b2:b3, 0x4D bank b3.
struct PageWrite {
    unsigned long address;      // byte address, bank included
    std::vector<int> data;      // by byte index in the page; -1 = not loaded
    std::vector<int> wordIndex; // third byte of each load, in order
};

std::vector<PageWrite> pageWrites(const std::vector<Frame>& frames, int pageSize) {
    std::vector<PageWrite> out;
    PageWrite cur{0, std::vector<int>(static_cast<std::size_t>(pageSize), -1), {}};
    unsigned long bank = 0;
    for (const Frame& f : frames) {
        if (f[0] == 0x4D) bank = f[2];
        if (f[0] == 0x40 || f[0] == 0x48) {
            const std::size_t i = static_cast<std::size_t>(f[2]) * 2 + (f[0] == 0x48 ? 1 : 0);
            if (i < cur.data.size()) cur.data[i] = f[3];
            cur.wordIndex.push_back(f[2]);
        }
        if (f[0] == 0x4C) {
            EXPECT_EQ(f[3], f[2]) << "the fourth byte repeats the third";
            cur.address = (bank << 17) | ((static_cast<unsigned long>(f[1]) << 9) |
                                          (static_cast<unsigned long>(f[2]) << 1));
            out.push_back(cur);
            cur = PageWrite{0, std::vector<int>(static_cast<std::size_t>(pageSize), -1), {}};
        }
    }
    return out;
}

std::vector<Frame> framesStartingWith(const std::vector<Frame>& frames, std::uint8_t first) {
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (f[0] == first) out.push_back(f);
    return out;
}

// Answers code reads (0x20/0x28, after any 0x4D bank) from image bytes placed
// at start; polls answer ready; everything else reads 0.
void answerFromImage(AvrRig& rig, const std::string& image, unsigned long start) {
    auto bank = std::make_shared<unsigned long>(0);
    rig.rec->answer = [&image, start, bank](const std::vector<std::uint8_t>& sent) -> std::uint8_t {
        const std::size_t n = sent.size();
        if (n >= 4 && n % 4 == 0 && sent[n - 4] == 0x4D) *bank = sent[n - 2];
        if (n % 4 != 3) return 0x00;
        const std::uint8_t op = sent[n - 3];
        if (op != 0x20 && op != 0x28) return 0x00;
        const unsigned long a = (*bank << 17) | (static_cast<unsigned long>(sent[n - 2]) << 9) |
                                (static_cast<unsigned long>(sent[n - 1]) << 1) | (op == 0x28);
        if (a < start || a - start >= image.size()) return 0xFF;
        return static_cast<std::uint8_t>(image[a - start]);
    };
}

// A paged write of image through device d with the job of a /CW or /CWE run.
struct PagedRun {
    test::TempDir dir;
    std::string file;
    std::string out;
    std::vector<Frame> frames;
};

template <class D>
std::unique_ptr<PagedRun> runPaged(AvrRig& rig, const std::string& image, unsigned long start,
                                   bool erase, std::unique_ptr<D>* keep = nullptr) {
    auto run = std::make_unique<PagedRun>();
    run->file = run->dir.file("image.bin");
    test::writeFile(run->file, image);
    auto d = rig.open<D>();
    d->setJob(run->file.c_str(), start, 0, 1);
    answerFromImage(rig, image, start);
    rig.capture();
    d->writeCodePaged(erase ? 1 : 0);
    run->out = rig.output();
    run->frames = rig.frames();
    if (keep) *keep = std::move(d);
    return run;
}

std::string pageLines(unsigned first, unsigned last) {
    std::string s;
    char buf[32];
    for (unsigned p = first; p <= last; ++p) {
        std::snprintf(buf, sizeof buf, "  WROTE PAGE =%03x\r", p);
        s += buf;
    }
    return s;
}

std::vector<int> bytesOf(const std::string& image, std::size_t from, std::size_t n) {
    std::vector<int> v(n, 0xFF);
    for (std::size_t i = 0; i < n && from + i < image.size(); ++i)
        v[i] = static_cast<std::uint8_t>(image[from + i]);
    return v;
}

TEST(MegaPagedWrite, Atmega8ImageOf300BytesFillsFivePagesAndVerifies) {
    AvrRig rig;
    const std::string image = test::randomBytes(300, 8);
    auto run = runPaged<AT8_>(rig, image, 0, true);

    ASSERT_FALSE(run->frames.empty());
    EXPECT_EQ(run->frames[0], (Frame{0xAC, 0x80, 0x00, 0x00}));
    const auto pages = pageWrites(run->frames, 64);
    ASSERT_EQ(pages.size(), 5u);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        EXPECT_EQ(pages[p].address, p * 64) << p;
        // The last page is padded with 0xFF beyond byte 299.
        EXPECT_EQ(pages[p].data, bytesOf(image, p * 64, 64)) << p;
    }
    EXPECT_EQ(framesStartingWith(run->frames, 0x4C)[1], (Frame{0x4C, 0x00, 0x20, 0x20}));

    const std::string size = "  size file " + run->file + " = 300\n";
    std::string verify;
    for (unsigned a = 0; a < 300; ++a) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "  ADR=%05x WR=%02x RD=%02x ERR=0\r", a,
                      static_cast<std::uint8_t>(image[a]), static_cast<std::uint8_t>(image[a]));
        verify += buf;
    }
    EXPECT_EQ(run->out, "  CODES PAGES-WRITE OPERATION\n\n" + size + "  ERASE CHIP\n" +
                            pageLines(0, 4) + "\n  VERIFY CHIP\n" + verify + "\n");
    const auto reads =
        framesStartingWith(run->frames, 0x20).size() + framesStartingWith(run->frames, 0x28).size();
    EXPECT_EQ(reads, 300u);
    EXPECT_FALSE(runHadErrors());
}

TEST(MegaPagedWrite, VerifyMismatchesEndTheRunWithErrors) {
    AvrRig rig;
    const std::string image = test::randomBytes(100, 3);
    auto run = std::make_unique<PagedRun>();
    run->file = run->dir.file("image.bin");
    test::writeFile(run->file, image);
    auto d = rig.open<AT16_>();
    d->setJob(run->file.c_str(), 0, 0, 1);
    std::string wrong = image;
    wrong[7] = static_cast<char>(wrong[7] ^ 0x10);
    answerFromImage(rig, wrong, 0);
    rig.capture();
    d->writeCodePaged(0);
    const std::string out = rig.output();
    char last[64];
    std::snprintf(last, sizeof last, "  ADR=%05x WR=%02x RD=%02x ERR=1\r", 99,
                  static_cast<std::uint8_t>(image[99]), static_cast<std::uint8_t>(image[99]));
    EXPECT_NE(out.find(last), std::string::npos);
    EXPECT_TRUE(runHadErrors());
}

TEST(MegaPagedWrite, AllFfPageIsSkippedButReported) {
    AvrRig rig;
    std::string image = test::randomBytes(192, 5);
    for (int i = 64; i < 128; ++i) image[static_cast<std::size_t>(i)] = '\xFF';
    auto run = runPaged<AT8_>(rig, image, 0, false);
    const auto pages = pageWrites(run->frames, 64);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].address, 0u);
    EXPECT_EQ(pages[1].address, 128u);
    EXPECT_EQ(framesStartingWith(run->frames, 0x40).size() +
                  framesStartingWith(run->frames, 0x48).size(),
              128u);
    EXPECT_NE(run->out.find(pageLines(0, 2) + "\n  VERIFY CHIP\n"), std::string::npos);
}

// An empty image collects nothing: no page is loaded or written, none is reported.
TEST(MegaPagedWrite, EmptyImageWritesNoPage) {
    AvrRig rig;
    auto run = runPaged<AT8_>(rig, "", 0, false);
    EXPECT_TRUE(run->frames.empty());
    EXPECT_EQ(run->out, "  CODES PAGES-WRITE OPERATION\n\n  size file " + run->file +
                            " = 0\n\n  VERIFY CHIP\n\n");
}

TEST(MegaPagedWrite, StartAddressSelectsThePage) {
    AvrRig rig;
    const std::string image = test::randomBytes(16, 1);
    auto run = runPaged<AT128_>(rig, image, 0x100, false);
    const auto pages = pageWrites(run->frames, 256);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(framesStartingWith(run->frames, 0x4C)[0], (Frame{0x4C, 0x00, 0x80, 0x80}));
    EXPECT_EQ(pages[0].data, bytesOf(std::string(image) + std::string(240, '\xFF'), 0, 256));
    EXPECT_NE(run->out.find("  WROTE PAGE =001\r\n"), std::string::npos);
}

// The catalogue's page sizes of the ATmega168 (128) and ATtiny25 (32) are
// the chips' real page buffers: every load stays inside the page.
struct PageSizeCase {
    const char* label;
    std::function<std::unique_ptr<PagedRun>(AvrRig&, const std::string&)> run;
    int pageSize;
    std::size_t imageSize;
};
std::ostream& operator<<(std::ostream& os, const PageSizeCase& c) {
    return os << c.label;
}

class MegaPageSizes : public testing::TestWithParam<PageSizeCase> {};

TEST_P(MegaPageSizes, PagesLandWhole) {
    const PageSizeCase& c = GetParam();
    AvrRig rig;
    const std::string image = test::randomBytes(c.imageSize, 11);
    auto run = c.run(rig, image);
    const auto pages = pageWrites(run->frames, c.pageSize);
    const std::size_t count = (c.imageSize + static_cast<std::size_t>(c.pageSize) - 1) /
                              static_cast<std::size_t>(c.pageSize);
    ASSERT_EQ(pages.size(), count);
    for (std::size_t p = 0; p < count; ++p) {
        EXPECT_EQ(pages[p].address, p * static_cast<std::size_t>(c.pageSize));
        EXPECT_EQ(pages[p].data, bytesOf(image, p * static_cast<std::size_t>(c.pageSize),
                                         static_cast<std::size_t>(c.pageSize)));
        EXPECT_EQ(pages[p].wordIndex.size(), static_cast<std::size_t>(c.pageSize));
        for (int w : pages[p].wordIndex) EXPECT_LT(w, c.pageSize / 2);
    }
    EXPECT_NE(run->out.find(pageLines(0, static_cast<unsigned>(count - 1))), std::string::npos);
}

template <class D>
std::function<std::unique_ptr<PagedRun>(AvrRig&, const std::string&)> paged() {
    return [](AvrRig& rig, const std::string& image) { return runPaged<D>(rig, image, 0, false); };
}

INSTANTIATE_TEST_SUITE_P(Devices, MegaPageSizes,
                         testing::Values(PageSizeCase{"Atmega168", paged<AT168_>(), 128, 300},
                                         PageSizeCase{"Attiny25", paged<ATI25_>(), 32, 100},
                                         PageSizeCase{"Attiny13", paged<ATI13_>(), 32, 70},
                                         PageSizeCase{"Attiny2313", paged<ATI2313_>(), 32, 64}),
                         [](const testing::TestParamInfo<PageSizeCase>& p) {
                             return std::string(p.param.label);
                         });

TEST(MegaPagedWrite, ImageLargerThanTheChipIsCut) {
    AvrRig rig;
    const std::string image = test::randomBytes(1100, 2);
    auto run = runPaged<ATI13_>(rig, image, 0, false);
    EXPECT_NE(run->out.find("  WARNING ! SIZE FILE > SIZE CHIP !\n"), std::string::npos);
    EXPECT_EQ(pageWrites(run->frames, 32).size(), 32u);
    EXPECT_EQ(run->out.find("  WROTE PAGE =020"), std::string::npos);
}

// The ATmega645/6450 recognise the write-page instruction only with a zero
// fourth byte; the other chips get the address low byte repeated there.
TEST(MegaPagedWrite, Atmega645WritePageEndsInZero) {
    AvrRig rig;
    const std::string image = test::randomBytes(600, 13);
    auto run = runPaged<AT6450_>(rig, image, 0, false);
    EXPECT_EQ(framesStartingWith(run->frames, 0x4C),
              (std::vector<Frame>{
                  {0x4C, 0x00, 0x00, 0x00}, {0x4C, 0x00, 0x80, 0x00}, {0x4C, 0x01, 0x00, 0x00}}));
    AvrRig other;
    auto same = runPaged<AT649_>(other, image, 0, false);
    EXPECT_EQ(framesStartingWith(same->frames, 0x4C)[1], (Frame{0x4C, 0x00, 0x80, 0x80}));
}

// From a start address near the end only what fits is written: the chip's
// page addresses would wrap round and overwrite its first pages.
TEST(MegaPagedWrite, ImagePastTheLastPageStopsAtTheEnd) {
    AvrRig rig;
    const std::string image = test::randomBytes(200, 12);
    auto run = runPaged<AT8_>(rig, image, 0x1FC0, false);
    const auto pages = pageWrites(run->frames, 64);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].address, 0x1FC0u);
    EXPECT_EQ(pages[0].data, bytesOf(image, 0, 64));
    EXPECT_NE(run->out.find("  WARNING ! ADDRESS + SIZE > SIZE CHIP !\n"), std::string::npos);
    EXPECT_EQ(run->out.find("  WARNING ! SIZE FILE"), std::string::npos);
    EXPECT_NE(run->out.find("  WROTE PAGE =07f\r\n  VERIFY CHIP\n"), std::string::npos);
    const auto reads =
        framesStartingWith(run->frames, 0x20).size() + framesStartingWith(run->frames, 0x28).size();
    EXPECT_EQ(reads, 64u);

    AvrRig beyond;
    auto none = runPaged<AT8_>(beyond, image, 0x2000, false);
    EXPECT_TRUE(none->frames.empty());
}

TEST(MegaPagedWrite, EscapeDropsTheCollectedPageAndTheVerify) {
    AvrRig rig;
    rig.keys.pending.push_back('x');
    rig.keys.pending.push_back(kKeyEscape);
    const std::string image = test::randomBytes(100, 4);
    auto run = runPaged<AT8_>(rig, image, 0, false);
    EXPECT_TRUE(run->frames.empty());
    EXPECT_EQ(run->out, "  CODES PAGES-WRITE OPERATION\n\n  size file " + run->file + " = 100\n");
}

TEST(MegaPagedWriteDeathTest, MissingImageFileEndsTheRun) {
    EXPECT_EXIT(
        {
            AvrRig rig;
            auto d = rig.open<AT8_>();
            d->setJob("/nonexistent/kestro-image.bin", 0, 0, 1);
            d->writeCodePaged(1);
        },
        testing::ExitedWithCode(1), "");
}

// Pulse counts around page loads and page writes per branch, read as the
// data-register writes between instruction bytes (a byte after a pulse block
// follows 6 writes of bit-cell tail and head besides the pulses).
struct PulseCase {
    const char* label;
    std::function<std::unique_ptr<PagedRun>(AvrRig&, const std::string&)> run;
    unsigned loadPulses;
    unsigned pageWritePulses;
    unsigned afterPageWrite; // writes between the write-page instruction and the next one
    bool polls;
};
std::ostream& operator<<(std::ostream& os, const PulseCase& c) {
    return os << c.label;
}

class MegaPulses : public testing::TestWithParam<PulseCase> {};

TEST_P(MegaPulses, AroundLoadsAndPageWrites) {
    const PulseCase& c = GetParam();
    AvrRig rig;
    auto run = c.run(rig, test::randomBytes(300, 6));
    const auto& bytes = rig.rec->bytes;
    bool sawPageWrite = false;
    bool afterPageWrite = false;
    for (std::size_t i = 4; i + 4 < bytes.size(); i += 4) {
        const std::uint8_t op = bytes[i].out;
        if (op == 0x40 || op == 0x48) {
            const unsigned pause = afterPageWrite ? c.afterPageWrite : 0;
            EXPECT_EQ(bytes[i].writesBefore, pause + c.loadPulses + 6) << i;
            afterPageWrite = false;
        }
        if (op == 0x4C) {
            EXPECT_EQ(bytes[i].writesBefore, c.pageWritePulses + 6) << i;
            if (c.polls) {
                EXPECT_EQ(bytes[i + 4].out, 0xF0);
            }
            sawPageWrite = afterPageWrite = true;
        }
        if (op == 0x20 || op == 0x28) break; // the verify pass
    }
    EXPECT_TRUE(sawPageWrite);
    EXPECT_EQ(rig.polls() > 0, c.polls);
}

template <class D>
std::function<std::unique_ptr<PagedRun>(AvrRig&, const std::string&)> pagedNoVerify() {
    return [](AvrRig& rig, const std::string& image) { return runPaged<D>(rig, image, 0, false); };
}

// Chips without RDY/BSY polling get their datasheet page write time (at one
// port access per microsecond, two per pulse) before the next instruction:
// ATmega103 22 ms, ATmega161 14 ms, ATmega32 4.5 ms.
INSTANTIATE_TEST_SUITE_P(
    Branches, MegaPulses,
    testing::Values(PulseCase{"Atmega8", pagedNoVerify<AT8_>(), 100, 4000, 4000, false},
                    PulseCase{"Atmega103", pagedNoVerify<AT103_>(), 100, 4000, 11000, false},
                    PulseCase{"Atmega161", pagedNoVerify<AT161_>(), 100, 4000, 7000, false},
                    PulseCase{"Atmega32", pagedNoVerify<AT32_>(), 50, 2000, 2250, false},
                    PulseCase{"Atmega162", pagedNoVerify<AT162_>(), 50, 2000, 2000, true},
                    PulseCase{"At90can128", pagedNoVerify<AT90CAN128_>(), 50, 2000, 2000, true},
                    PulseCase{"Atmega2561", pagedNoVerify<ATMEGA2561_>(), 50, 2000, 2000, true}),
    [](const testing::TestParamInfo<PulseCase>& p) { return std::string(p.param.label); });

// ---- 128-KB banks ---------------------------------------------------------------

TEST(MegaLargeFlash, Atmega128ReadsTheLastByteWithoutABank) {
    AvrRig rig;
    auto d = rig.open<AT128_>();
    d->readCodeByte(0x1FFFF);
    EXPECT_EQ(rig.frames(), (std::vector<Frame>{{0x28, 0xFF, 0xFF, 0x00}}));
}

TEST(MegaLargeFlash, BankIsSentOnlyWhenItChanges) {
    AvrRig rig;
    auto d = rig.open<ATMEGA2560_>();
    rig.answerReads(0);
    d->readCodeByte(0x3FFFF);
    d->readCodeByte(0x3FFFE);
    d->readCodeByte(0x00001);
    EXPECT_EQ(rig.frames(), (std::vector<Frame>{{0x4D, 0x00, 0x01, 0x00},
                                                {0x28, 0xFF, 0xFF, 0x00},
                                                {0x20, 0xFF, 0xFF, 0x00},
                                                {0x4D, 0x00, 0x00, 0x00},
                                                {0x28, 0x00, 0x00, 0x00}}));
}

TEST(MegaLargeFlash, Atmega1280SendsBankZeroOnce) {
    AvrRig rig;
    auto d = rig.open<ATMEGA1280_>();
    rig.answerReads(0);
    for (unsigned long a = 0; a < 4; ++a) d->readCodeByte(a);
    const auto frames = rig.frames();
    EXPECT_EQ(framesStartingWith(frames, 0x4D), (std::vector<Frame>{{0x4D, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(frames.front(), (Frame{0x4D, 0x00, 0x00, 0x00}));
}

TEST(MegaLargeFlash, PageInBankOneIsWrittenWithItsBank) {
    AvrRig rig;
    const std::string image = test::randomBytes(100, 9);
    auto run = runPaged<ATMEGA2561_>(rig, image, 0x20000, false);
    const auto pages = pageWrites(run->frames, 256);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].address, 0x20000u);
    EXPECT_EQ(run->frames.front(), (Frame{0x4D, 0x00, 0x01, 0x00}));
    EXPECT_NE(run->out.find("  WROTE PAGE =200\r\n"), std::string::npos);
}

// A 256-KB image: bank 0 before page 000, bank 1 before page 200, and the
// verify pass switches back to bank 0 at its start and to bank 1 at 0x20000.
// All-0xFF pages keep the run short; their bank loads and page lines remain.
TEST(MegaLargeFlash, Atmega2561WritesAndVerifiesAcrossTheBanks) {
    AvrRig rig;
    std::string image(0x40000, '\xFF');
    for (unsigned long a : {0x00000ul, 0x1FFFFul, 0x20000ul, 0x3FF00ul, 0x3FFFFul})
        image[a] = static_cast<char>(a & 0x7F);
    auto run = runPaged<ATMEGA2561_>(rig, image, 0, false);

    const auto pages = pageWrites(run->frames, 256);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].address, 0x00000u);
    EXPECT_EQ(pages[1].address, 0x1FF00u);
    EXPECT_EQ(pages[2].address, 0x20000u);
    EXPECT_EQ(pages[3].address, 0x3FF00u);
    for (const auto& p : pages) EXPECT_EQ(p.data, bytesOf(image, p.address, 256));

    // Bank instructions in order, with what follows each.
    std::vector<std::string> events;
    for (std::size_t i = 0; i < run->frames.size(); ++i) {
        const Frame& f = run->frames[i];
        if (f[0] == 0x4D) {
            char buf[64];
            const Frame& n = run->frames[i + 1];
            std::snprintf(buf, sizeof buf, "bank %u then %02x %02x %02x", f[2], n[0], n[1], n[2]);
            events.push_back(buf);
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"bank 0 then 40 00 00", "bank 1 then 40 00 00",
                                                "bank 0 then 20 00 00", "bank 1 then 20 00 00"}));
    EXPECT_NE(run->out.find(pageLines(0, 0x3FF) + "\n  VERIFY CHIP\n"), std::string::npos);
    EXPECT_NE(run->out.find("  ADR=3ffff WR=7f RD=7f ERR=0\r\n"), std::string::npos);
    EXPECT_FALSE(runHadErrors());
}

} // namespace
} // namespace kestro
