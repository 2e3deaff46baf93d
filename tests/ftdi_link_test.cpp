// The FTDI links against the fake adapter wired to the simulated chip: the
// MPSSE commands and the bit-bang samples must carry real frames, at the SCK
// the chip allows, in one USB round trip per batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "port/FtdiLink.h"
#include "port/Host.h"
#include "sim/FtdiSim.h"
#include "tests/support/RunKestro.h"

namespace kestro {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ParseCase {
    const char* name;
    const char* text;
    bool ok;
    std::uint16_t pid;
    int sck, mosi, miso, reset;
};

class FtdiOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FtdiOptionsTest, ParsesOrRefusesWithOneLine) {
    const ParseCase& c = GetParam();
    FtdiOptions o;
    std::string error;
    ASSERT_EQ(parseFtdiOptions(c.text, o, error), c.ok) << error;
    if (!c.ok) {
        EXPECT_EQ(error.rfind("KESTRO_PORT=ftdi: ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        return;
    }
    EXPECT_EQ(o.select.vid, 0x0403);
    EXPECT_EQ(o.select.pid, c.pid);
    EXPECT_EQ(o.sck, c.sck);
    EXPECT_EQ(o.mosi, c.mosi);
    EXPECT_EQ(o.miso, c.miso);
    EXPECT_EQ(o.reset, c.reset);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtdiOptionsTest,
    ::testing::Values(
        ParseCase{"MpsseDefaults", "mode=mpsse", true, 0x6014, 0, 1, 2, 3},
        ParseCase{"SyncDefaultsArduinoPads", "mode=syncbb", true, 0x6001, 5, 6, 3, 7},
        ParseCase{"MpsseResetMoves", "mode=mpsse,pins=reset:4,dev=0403:6010,interface=B", true,
                  0x6010, 0, 1, 2, 4},
        ParseCase{"SyncPinList", "mode=syncbb,pins=sck:0,mosi:1,miso:2,reset:4,index=1", true,
                  0x6001, 0, 1, 2, 4},
        ParseCase{"SyncSomePins", "mode=syncbb,pins=reset:4,serial=A1B2", true, 0x6001, 5, 6, 3, 4},
        ParseCase{"NoMode", "dev=0403:6014", false, 0, 0, 0, 0, 0},
        ParseCase{"Empty", "", false, 0, 0, 0, 0, 0},
        ParseCase{"UnknownMode", "mode=spi", false, 0, 0, 0, 0, 0},
        ParseCase{"BadVidPid", "mode=mpsse,dev=0403", false, 0, 0, 0, 0, 0},
        ParseCase{"VidPidTooBig", "mode=mpsse,dev=10403:6014", false, 0, 0, 0, 0, 0},
        ParseCase{"MpsseSckFixed", "mode=mpsse,pins=sck:3", false, 0, 0, 0, 0, 0},
        ParseCase{"SharedPin", "mode=syncbb,pins=sck:1,mosi:1", false, 0, 0, 0, 0, 0},
        ParseCase{"PinOutOfRange", "mode=syncbb,pins=reset:8", false, 0, 0, 0, 0, 0},
        ParseCase{"UnknownPin", "mode=syncbb,pins=clk:1", false, 0, 0, 0, 0, 0},
        ParseCase{"PinWithoutPins", "mode=syncbb,sck:1", false, 0, 0, 0, 0, 0},
        ParseCase{"BadInterface", "mode=mpsse,interface=E", false, 0, 0, 0, 0, 0},
        ParseCase{"TrailingComma", "mode=mpsse,", false, 0, 0, 0, 0, 0},
        ParseCase{"UnknownKey", "mode=mpsse,speed=1", false, 0, 0, 0, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// A bench: the fake adapter on a chip with its state in a temporary directory.
struct Bench {
    Bench(FtdiOptions::Mode mode, const std::string& chip, const std::string& extra = {}) {
        options.mode = mode;
        if (mode == FtdiOptions::Mode::SyncBitBang) {
            options.sck = 5, options.mosi = 6, options.miso = 3, options.reset = 7;
        }
        options.sim = true;
        sim::SimSettings settings;
        std::string error;
        const std::string text =
            "state=" + dir.file("chip.state") + (extra.empty() ? "" : ",") + extra;
        EXPECT_TRUE(sim::parseSimSettings(text, sim::SettingsFor::Backend, settings, error))
            << error;
        auto device = std::make_unique<FtdiSim>(settings, options);
        fake = device.get();
        PortTarget target;
        target.deviceName = chip;
        EXPECT_TRUE(fake->start(target, error)) << error;
        bus = makeFtdiBus(options, std::move(device));
    }
    Bytes frame(Bytes out) {
        Bytes in(out.size());
        EXPECT_TRUE(bus->transfer(out.data(), in.data(), out.size()));
        return in;
    }
    void waitMs(unsigned ms) { clock().waitUntilNanos(clock().monotonicNanos() + ms * 1000000ull); }

    test::TempDir dir;
    FtdiOptions options;
    FtdiSim* fake = nullptr;
    std::unique_ptr<SpiBus> bus;
};

struct ChipCase {
    const char* name;
    FtdiOptions::Mode mode;
    const char* chip;
    bool at89;
};

class FtdiSignatureTest : public ::testing::TestWithParam<ChipCase> {};

// Programming Enable answers in step and the signature comes back at the
// SCK a factory chip allows (an AT89S: its 12 MHz crystal).
TEST_P(FtdiSignatureTest, EnablesAndReadsTheSignature) {
    const ChipCase& c = GetParam();
    Bench b(c.mode, c.chip);
    std::string error;
    ASSERT_TRUE(b.bus->open(error)) << error;
    const std::uint32_t asked = c.at89 ? 700000 : 250000;
    const std::uint32_t sck = b.bus->setSckHz(asked);
    // The nearest the adapter makes below the rate asked: its divisor's
    // step, or bit-bang's ceiling.
    const std::uint32_t reachable = c.mode == FtdiOptions::Mode::SyncBitBang
                                        ? std::min(asked, kSyncBitBangMaxStates / 2)
                                        : asked;
    EXPECT_GT(sck, reachable * 9 / 10);
    EXPECT_LE(sck, asked);
    ASSERT_TRUE(b.bus->setReset(c.at89));
    b.waitMs(30);
    const Bytes enable = b.frame({0xAC, 0x53, 0x00, 0x00});
    if (c.at89)
        EXPECT_EQ(enable[3], 0x69);
    else
        EXPECT_EQ(enable[2], 0x53);

    // Three signature reads in one batch: one round trip.
    const std::uint64_t before = b.bus->transactions();
    Bytes reads;
    for (std::uint8_t i = 0; i < 3; ++i) {
        const Bytes f = c.at89 ? Bytes{0x28, i, 0x00, 0x00} : Bytes{0x30, 0x00, i, 0x00};
        reads.insert(reads.end(), f.begin(), f.end());
    }
    const Bytes got = b.frame(reads);
    EXPECT_EQ(b.bus->transactions(), before + 1);
    const sim::ChipInfo& info = *b.fake->simulator().chip();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[4 * i + 3], info.signature[i]) << i;
    EXPECT_EQ(b.fake->simulator().stats().shortPhases, 0u);
    b.bus->close();
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FtdiSignatureTest,
    ::testing::Values(ChipCase{"MpsseMega", FtdiOptions::Mode::Mpsse, "ATMEGA328P", false},
                      ChipCase{"MpsseTiny", FtdiOptions::Mode::Mpsse, "ATTINY85", false},
                      ChipCase{"MpsseAt90s", FtdiOptions::Mode::Mpsse, "AT90S8515", false},
                      ChipCase{"MpsseAt89", FtdiOptions::Mode::Mpsse, "AT89S52", true},
                      ChipCase{"SyncMega", FtdiOptions::Mode::SyncBitBang, "ATMEGA328P", false},
                      ChipCase{"SyncTiny", FtdiOptions::Mode::SyncBitBang, "ATTINY85", false},
                      ChipCase{"SyncAt90s", FtdiOptions::Mode::SyncBitBang, "AT90S8515", false},
                      ChipCase{"SyncAt89", FtdiOptions::Mode::SyncBitBang, "AT89S52", true}),
    [](const auto& i) { return std::string(i.param.name); });

// An SCK faster than the chip's clock allows loses edges: the enable is not
// answered, as on silicon.
TEST(FtdiLink, TooFastSckIsMissedByASlowChip) {
    Bench b(FtdiOptions::Mode::Mpsse, "ATMEGA328P", "fck=1MHz");
    std::string error;
    ASSERT_TRUE(b.bus->open(error)) << error;
    b.bus->setSckHz(2000000);
    ASSERT_TRUE(b.bus->setReset(false));
    b.waitMs(30);
    EXPECT_NE(b.frame({0xAC, 0x53, 0x00, 0x00})[2], 0x53);
    EXPECT_GT(b.fake->simulator().stats().shortPhases, 0u);
}

// The virtual time of a batch: one round trip plus its bits at the SCK.
TEST(FtdiLink, BatchCostsOneRoundTripAndItsBits) {
    for (const auto mode : {FtdiOptions::Mode::Mpsse, FtdiOptions::Mode::SyncBitBang}) {
        Bench b(mode, "ATMEGA328P", "fck=16MHz");
        std::string error;
        ASSERT_TRUE(b.bus->open(error)) << error;
        const std::uint32_t sck = b.bus->setSckHz(2000000);
        ASSERT_TRUE(b.bus->setReset(false));
        const Bytes out(1024, 0xFF);
        const std::uint64_t t0 = b.fake->simulator().nowNs();
        b.frame(out);
        const std::uint64_t spent = b.fake->simulator().nowNs() - t0;
        const std::uint64_t bits = 1024ull * 8u * 1000000000ull / sck;
        EXPECT_GE(spent, FtdiSim::kRoundTripNs + bits);
        EXPECT_LE(spent, FtdiSim::kRoundTripNs + bits + bits / 50);
    }
}

// A chip that does not exist on the bench, an adapter without MPSSE: one
// line, and no pin driven.
class RefusingDevice final : public FtdiDevice {
public:
    explicit RefusingDevice(bool opens) : opens_(opens) {}
    bool open(const Select&, std::string& error) override {
        if (!opens_) error = "FTDI adapter 0403:6014: device not found";
        return opens_;
    }
    void close() override { closed = true; }
    bool setBitmode(std::uint8_t outputs, Mode) override {
        driven |= outputs != 0;
        return true;
    }
    bool setBaudrate(std::uint32_t) override { return true; }
    // An FT232R in MPSSE mode: bytes go out, nothing answers.
    bool exchange(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t m) override {
        return m == 0;
    }
    std::string error() const override { return "timed out"; }

    bool closed = false;
    bool driven = false;

private:
    bool opens_;
};

TEST(FtdiLink, RefusedAdapterGivesOneLineAndDrivesNothing) {
    for (const bool opens : {false, true}) {
        FtdiOptions o;
        auto device = std::make_unique<RefusingDevice>(opens);
        RefusingDevice* raw = device.get();
        auto bus = makeFtdiBus(o, std::move(device));
        std::string error;
        EXPECT_FALSE(bus->open(error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_FALSE(raw->driven);
        EXPECT_EQ(raw->closed, opens) << "an opened adapter is let go";
    }
}

// ---- whole runs: KESTRO_PORT=ftdi:...,dev=sim --------------------------------

using ::testing::HasSubstr;

struct FtdiRunCase {
    const char* mode;
    const char* device;
    const char* option; // the SCK the run asks for
    const char* bench;
    std::size_t code, eeprom;
    unsigned pageSize;     // 0: byte writes
    const char* fuseWrite; // empty: no fuse to write
    const char* fuseRead;
    const char* pins = ""; // a wiring other than the mode's default
};

class FtdiRuns : public ::testing::TestWithParam<FtdiRunCase> {
protected:
    test::RunResult run(std::vector<std::string> args, bool answerYes = false) {
        const FtdiRunCase& c = GetParam();
        std::string bench = "state=" + dir.file("chip.state") + ",stats=1," + c.bench;
        if (answerYes) bench += ",key=y@9999s";
        if (*c.option) args.push_back(c.option);
        return test::runKestro(
            args, {{"KESTRO_PORT", std::string("ftdi:dev=sim,mode=") + c.mode + c.pins},
                   {"KESTRO_SIM", bench}});
    }
    // The same chip over the simulated parallel port.
    test::RunResult runOnPort(std::vector<std::string> args) {
        return test::runKestro(args, {{"KESTRO_PORT", "sim:state=" + dir.file("chip.state") + "," +
                                                          GetParam().bench}});
    }
    static std::uint64_t transactions(const std::string& err) {
        const std::size_t end = err.find(" link transactions");
        std::size_t start = end;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(err[start - 1]))) --start;
        return end == std::string::npos ? ~0ull : std::stoull(err.substr(start, end - start));
    }
    std::string file(const char* name) const { return dir.file(name); }
    test::TempDir dir;
};

// Flash, EEPROM, a fuse and the lock over the link at the chip's own SCK:
// what the link writes the parallel port reads back, no SCK phase is too
// short, and a flash page costs at most 4 USB round trips, polls and verify
// included.
TEST_P(FtdiRuns, FlashEepromFuseAndLockRoundTrip) {
    const FtdiRunCase& c = GetParam();
    const std::string image = test::randomBytes(c.code, 21);
    test::writeFile(file("image.bin"), image);
    test::RunResult r = run({file("image.bin"), c.device, "/cwe"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(", 0 SCK phases too short")) << r.err;
    if (c.pageSize) {
        EXPECT_LE(transactions(r.err), 4u * c.code / c.pageSize) << r.err;
    }
    r = run({file("read.bin"), c.device, "/cr", "/size=" + std::to_string(c.code)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(file("read.bin")), image);

    if (c.eeprom) {
        const std::string ee = test::randomBytes(c.eeprom, 22);
        test::writeFile(file("ee.bin"), ee);
        ASSERT_EQ(run({file("ee.bin"), c.device, "/fw"}).status, 0);
        r = runOnPort({file("ee-port.bin"), c.device, "/fr", "/size=" + std::to_string(c.eeprom)});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(test::readFile(file("ee-port.bin")), ee);
    }
    if (*c.fuseWrite) {
        r = run({file("none.bin"), c.device, c.fuseWrite}, true);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = run({file("none.bin"), c.device, c.fuseRead});
        const test::RunResult port = runOnPort({file("none.bin"), c.device, c.fuseRead});
        ASSERT_EQ(port.status, 0) << port.out << port.err;
        ASSERT_NE(r.out.find(" -- "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(r.out.find(" -- ")), port.out.substr(port.out.find(" -- ")));
    }
    r = run({file("none.bin"), c.device, "/lock", "/lockcode=03"}, true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    runOnPort({file("locked.bin"), c.device, "/cr", "/size=64"});
    EXPECT_NE(test::readFile(file("locked.bin")), image.substr(0, 64))
        << "the lock hides the flash";
    r = run({file("none.bin"), c.device, "/erase", "/sizev=256"});
    EXPECT_THAT(r.out, HasSubstr("  FOUND ERRORS=0\n"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Families, FtdiRuns, ::testing::Values(
    FtdiRunCase{"mpsse",  "atmega328p", "/clock=16m", "fck=16MHz", 4096, 256, 128, "/wfusee=FD", "/rfusee"},
    FtdiRunCase{"mpsse",  "attiny85",   "/clock=1m",  "fck=1MHz",  2048, 64,  64,  "/wfusee=00", "/rfusee"},
    FtdiRunCase{"mpsse",  "at90s8515",  "/clock=8m",  "fck=8MHz",  512,  64,  0,   "",           ""},
    FtdiRunCase{"mpsse",  "at89s52",    "/clock=12m", "fck=12MHz", 512,  0,   0,   "",           ""},
    FtdiRunCase{"syncbb", "atmega328p", "",           "fck=1MHz",  4096, 256, 128, "/wfusee=FD", "/rfusee"},
    FtdiRunCase{"syncbb", "attiny85",   "/sck=100k",  "fck=1MHz",  2048, 64,  64,  "/wfusee=00", "/rfusee", ",pins=sck:0,mosi:1,miso:3,reset:4"},
    FtdiRunCase{"syncbb", "at90s8515",  "/clock=8m",  "fck=8MHz",  512,  64,  0,   "",           ""},
    FtdiRunCase{"syncbb", "at89s52",    "",           "",          512,  0,   0,   "",           ""}),
    [](const ::testing::TestParamInfo<FtdiRunCase>& i) {
        return std::string(i.param.mode) + "_" + i.param.device;
    });
// clang-format on

struct RefusedCase {
    const char* name;
    const char* port;
    const char* why;
};

class FtdiRefused : public ::testing::TestWithParam<RefusedCase> {};

// A malformed setting or an adapter that is not there: one kestro: line
// with the reason, the port's not-found text and status 1.
TEST_P(FtdiRefused, OneLineAndStatusOne) {
    test::TempDir dir;
    const test::RunResult r = test::runKestro({dir.file("read.bin"), "atmega8", "/cr"},
                                              {{"KESTRO_PORT", GetParam().port}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("kestro: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(GetParam().why));
    EXPECT_THAT(r.out, HasSubstr("LPT PORT NOT FOUND"));
}

#if defined(KESTRO_HAVE_LIBFTDI)
constexpr RefusedCase kNoAdapter{"NoAdapter", "ftdi:mode=mpsse,dev=0403:7fff", "FTDI"};
#else
constexpr RefusedCase kNoAdapter{"NoLibrary", "ftdi:mode=mpsse", "without FTDI support"};
#endif

INSTANTIATE_TEST_SUITE_P(
    Cases, FtdiRefused,
    ::testing::Values(RefusedCase{"NoMode", "ftdi:dev=sim", "mode=mpsse"},
                      RefusedCase{"BadPin", "ftdi:mode=syncbb,pins=sck:9", "bad pin"}, kNoAdapter),
    [](const auto& i) { return std::string(i.param.name); });

// Too fast for the chip's clock: no connection, nothing written, and the
// hint to slow down.
TEST(FtdiRun, TooFastFailsSafe) {
    test::TempDir dir;
    test::writeFile(dir.file("image.bin"), test::randomBytes(1024, 9));
    const test::RunResult r =
        test::runKestro({dir.file("image.bin"), "atmega328p", "/cwe", "/clock=16m"},
                        {{"KESTRO_PORT", "ftdi:mode=mpsse,dev=sim"},
                         {"KESTRO_SIM", "state=" + dir.file("chip.state") + ",stats=1,fck=1MHz"}});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("slower /clock= or /sck="));
    EXPECT_THAT(r.err, HasSubstr(" 0 bytes programmed"));
}

} // namespace
} // namespace kestro
