// The simulated bench around the chip: port registers, cables, faults,
// state files, settings, virtual clock and scripted keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/Catalogue.h"
#include "port/Host.h"
#include "sim/ChipState.h"
#include "sim/SimBackend.h"
#include "sim/SimSettings.h"
#include "tests/support/SimBench.h"

namespace kestro::test {
namespace {

std::uint8_t signatureByte(SimWire& w, std::uint8_t i) {
    return w.frame(0x30, 0, i, 0)[3];
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool connectAvr(SimBench& b) {
    b.wire().enterProgramming();
    return b.wire().avrEnable() == 1;
}

TEST(SimPort, RegistersLookLikeAnIdlePcPort) {
    SimBench b("ATMEGA8");
    ASSERT_TRUE(b.opened()) << b.error();
    SimBackend& port = b.backend();
    // All status inputs pulled high; BUSY (bit 7) reads inverted.
    EXPECT_EQ(port.read(0x379) & 0xF8, 0x78);
    port.write(0x37A, 0x0B);
    EXPECT_EQ(port.read(0x37A), 0x0B);
    port.write(0x378, 0x5A);
    EXPECT_EQ(port.read(0x378), 0x5A);
    EXPECT_EQ(port.read(0x278), 0xFF); // not this port
}

TEST(SimPort, DisabledBufferHidesTheTarget) {
    SimBench b("ATMEGA8");
    ASSERT_TRUE(b.opened()) << b.error();
    SimWire& w = b.wire();
    w.enterProgramming();
    ASSERT_EQ(w.avrEnable(), 1);
    w.frame(0xAC, 0xA0, 0, 0x00); // low fuse all programmed: MISO would read 0
    b.wait(3000);
    w.transfer(0x50);
    w.transfer(0x00);
    w.transfer(0x00);
    // Buffer off (D3 high) with the RESET driver still on: MISO reads
    // pulled up and SCK edges do not reach the chip...
    std::uint8_t d = w.data();
    b.backend().write(0x378, static_cast<std::uint8_t>(d | 0x08));
    EXPECT_TRUE(w.misoHigh());
    b.backend().write(0x378, static_cast<std::uint8_t>(d | 0x08 | 0x02));
    b.backend().write(0x378, static_cast<std::uint8_t>(d | 0x08));
    b.backend().write(0x378, d);
    // ...so the fourth byte of the fuse read still comes out in step.
    EXPECT_EQ(w.transfer(0x00), 0x00);
    EXPECT_EQ(signatureByte(w, 1), 0x93);
}

// The simulated cable is the program's unless set otherwise; a different
// cable connects nothing, as on the bench.
TEST(SimPort, OnlyTheMatchingCableConnects) {
    struct Case {
        std::string settings;
        int clientCable;
        bool connects;
    };
    const Case cases[] = {
        {"", 0, true},           {"cable=atmel", 2, true},   {"cable=atmel", 0, false},
        {"cable=spi", 2, false}, {"cable=xilinx", 0, false},
    };
    for (const Case& c : cases) {
        SimBench b("ATMEGA8", c.settings, c.clientCable);
        ASSERT_TRUE(b.opened()) << b.error();
        EXPECT_EQ(connectAvr(b), c.connects) << c.settings << " client cable " << c.clientCable;
    }
}

TEST(SimFaults, LineFaults) {
    {
        SimBench b("ATMEGA8", "notarget=1");
        ASSERT_TRUE(b.opened()) << b.error();
        EXPECT_FALSE(connectAvr(b));
        EXPECT_EQ(b.wire().frame(0x30, 0, 0, 0)[3], 0xFF);
    }
    {
        SimBench b("ATMEGA8", "miso=low");
        ASSERT_TRUE(b.opened()) << b.error();
        EXPECT_FALSE(connectAvr(b));
        EXPECT_EQ(b.wire().frame(0xF0, 0, 0, 0)[3], 0x00); // "ready" at once
    }
    {
        SimBench b("ATMEGA8", "miso=high");
        ASSERT_TRUE(b.opened()) << b.error();
        EXPECT_FALSE(connectAvr(b));
        EXPECT_EQ(b.wire().frame(0xF0, 0, 0, 0)[3], 0xFF);
    }
    {
        // One flipped sample in every three reads: the majority vote absorbs it.
        SimBench b("ATMEGA8", "glitch=3");
        ASSERT_TRUE(b.opened()) << b.error();
        ASSERT_TRUE(connectAvr(b));
        EXPECT_EQ(signatureByte(b.wire(), 0), 0x1E);
        EXPECT_EQ(signatureByte(b.wire(), 1), 0x93);
    }
    {
        // Every sample flipped: no vote can help.
        SimBench b("ATMEGA8", "glitch=1");
        ASSERT_TRUE(b.opened()) << b.error();
        b.wire().enterProgramming();
        b.wire().frame(0xAC, 0x53, 0, 0);
        EXPECT_EQ(signatureByte(b.wire(), 0), static_cast<std::uint8_t>(~0x1E));
    }
}

TEST(SimFaults, ChipFaults) {
    auto writeFlashPage0 = [](SimBench& b, std::uint8_t v) {
        for (int i = 0; i < 64; ++i)
            b.wire().frame((i & 1) ? 0x48 : 0x40, 0, static_cast<std::uint8_t>(i >> 1), v);
        b.wire().frame(0x4C, 0, 0, 0);
        b.wait(5000);
    };
    auto readFlash = [](SimBench& b, int a) {
        return b.wire().frame((a & 1) ? 0x28 : 0x20, 0, static_cast<std::uint8_t>(a >> 1), 0)[3];
    };
    {
        SimBench b("ATMEGA88", "stuckbusy=1");
        ASSERT_TRUE(b.opened()) << b.error();
        ASSERT_TRUE(connectAvr(b));
        EXPECT_EQ(b.wire().frame(0xF0, 0, 0, 0)[3] & 1, 0);
        writeFlashPage0(b, 0x00);
        b.wait(1000000);
        EXPECT_EQ(b.wire().frame(0xF0, 0, 0, 0)[3] & 1, 1);
    }
    {
        SimBench b("ATMEGA8", "noprogram=0x21,noerase=0x05");
        ASSERT_TRUE(b.opened()) << b.error();
        ASSERT_TRUE(connectAvr(b));
        writeFlashPage0(b, 0x00);
        EXPECT_EQ(readFlash(b, 0x20), 0x00);
        EXPECT_EQ(readFlash(b, 0x21), 0xFF); // will not program
        b.wire().frame(0xAC, 0x80, 0, 0);
        b.wait(10000);
        EXPECT_EQ(readFlash(b, 0x04), 0xFF);
        EXPECT_EQ(readFlash(b, 0x05), 0x00); // will not erase
    }
}

TEST(SimState, SurvivesBetweenRunsAndStartsFactoryFresh) {
    SimBench b("ATMEGA8");
    ASSERT_TRUE(b.opened()) << b.error();
    EXPECT_EQ(b.sim().state().fuse[0], 0xE1);
    EXPECT_EQ(b.sim().state().flash[100], 0xFF);
    ASSERT_TRUE(connectAvr(b));
    b.wire().frame(0xC0, 0x01, 0x00, 0xAB); // EEPROM 0x100
    b.wait(10000);
    b.wire().frame(0xAC, 0xA0, 0, 0x24);
    b.wait(3000);
    b.reopen();
    ASSERT_TRUE(b.opened()) << b.error();
    ASSERT_TRUE(connectAvr(b));
    EXPECT_EQ(b.wire().frame(0xA0, 0x01, 0x00, 0)[3], 0xAB);
    EXPECT_EQ(b.wire().frame(0x50, 0x00, 0, 0)[3], 0x24);
}

TEST(SimState, DefaultFileIsPerChipUnderTheXdgStateHome) {
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? v : "", v != nullptr});
    }
    setenv("XDG_STATE_HOME", "/x/state", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(sim::defaultStatePath("ATMEGA8"), "/x/state/kestro/sim/ATMEGA8.state");
    setenv("XDG_STATE_HOME", "", 1);
    EXPECT_EQ(sim::defaultStatePath("AT89S52"), "/home/u/.local/state/kestro/sim/AT89S52.state");
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
#if !defined(_WIN32)
    EXPECT_EQ(sim::defaultStatePath("ATMEGA8"), "");
#endif
    for (const Saved& v : saved) {
        if (v.set)
            setenv(v.name, v.value.c_str(), 1);
        else
            unsetenv(v.name);
    }
}

TEST(SimState, RefusesDamagedOrForeignFilesWithoutTouchingThem) {
    std::string good16;
    {
        SimBench other("ATMEGA16");
        ASSERT_TRUE(other.opened());
        other.reopen();
        good16 = readFile(other.statePath());
    }
    std::string good8;
    {
        SimBench b("ATMEGA8");
        b.reopen();
        good8 = readFile(b.statePath());
    }
    ASSERT_FALSE(good8.empty());
    std::string flipped = good8;
    flipped[200] = static_cast<char>(flipped[200] ^ 1);
    struct Case {
        std::string contents;
        std::string message;
    };
    const Case cases[] = {
        {"", "is not a kestro simulator state file"},
        {"hello world, not a state", "is not a kestro simulator state file"},
        {good8.substr(0, good8.size() - 10), "damaged (wrong size)"},
        {good8 + "x", "damaged (wrong size)"},
        {flipped, "damaged (checksum mismatch)"},
        {good16, "belongs to an ATMEGA16, not to an ATMEGA8"},
    };
    for (const Case& c : cases) {
        SimBench b("ATMEGA8");
        b.close();
        writeFile(b.statePath(), c.contents);
        b.open();
        EXPECT_FALSE(b.opened());
        EXPECT_NE(b.error().find(c.message), std::string::npos) << b.error();
        b.close();
        EXPECT_EQ(readFile(b.statePath()), c.contents);
    }
}

// The bench takes a chip by every name the command line takes a device by
// (the table's, the compilers', avrdude's part ids, grades of the same die),
// in any case, and means the same chip; the simulator derives them itself.
TEST(SimSettings, ChipTakesEveryNameTheCommandLineTakes) {
    std::vector<std::pair<std::string, std::string>> names; // name, device
    for (SPI_CHIP* const* d = deviceTable(); *d != nullptr; ++d)
        names.emplace_back((*d)->deviceName(), (*d)->deviceName());
    for (const DeviceAlias& a : deviceAliases()) names.emplace_back(a.name, a.device);
    for (const auto& [name, device] : names) {
        for (const std::string& typed : {name, lowerCase(name)}) {
            sim::SimSettings s;
            std::string error;
            EXPECT_TRUE(sim::parseSimSettings("chip=" + typed, sim::SettingsFor::Backend, s, error))
                << typed << ": " << error;
            EXPECT_EQ(s.chip, device) << typed;
        }
    }
    for (const char* none : {"m9", "t86", "atmega8b", "atmega328pb", "m", "a", "89s"}) {
        sim::SimSettings s;
        std::string error;
        EXPECT_FALSE(
            sim::parseSimSettings(std::string("chip=") + none, sim::SettingsFor::Backend, s, error))
            << none << " is " << s.chip;
    }
}

TEST(SimSettings, MalformedSettingsAreOneClearLine) {
    struct Case {
        const char* text;
        sim::SettingsFor where;
        const char* says;
    };
    const Case cases[] = {
        {"chip=ATMEGA9", sim::SettingsFor::Backend, "no such chip"},
        {"cable=parallel", sim::SettingsFor::Backend, "expected spi, altera, atmel or xilinx"},
        {"tick=fast", sim::SettingsFor::Backend, "time per port operation"},
        {"tick=0", sim::SettingsFor::Backend, "time per port operation"},
        {"state=", sim::SettingsFor::Backend, "expected a file name"},
        {"miso=floating", sim::SettingsFor::Backend, "expected low or high"},
        {"outofstep=32", sim::SettingsFor::Backend, "0 to 31"},
        {"key=esc@soon", sim::SettingsFor::Backend, "virtual time"},
        {"key=ctrl", sim::SettingsFor::Backend, "unknown key"},
        {"stats=maybe", sim::SettingsFor::Backend, "expected 1 or 0"},
        {"noprogram=-1", sim::SettingsFor::Backend, "flash byte address"},
        {"colour=blue", sim::SettingsFor::Backend, "unknown setting"},
        {"base=0x378", sim::SettingsFor::Backend, "/LPTADDR="},
        {"key=y", sim::SettingsFor::Library, "cannot press keys"},
        {"base=0x10000", sim::SettingsFor::Library, "port address"},
    };
    for (const Case& c : cases) {
        sim::SimSettings s;
        std::string error;
        EXPECT_FALSE(sim::parseSimSettings(c.text, c.where, s, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_EQ(makeSimulatorBackend("glitch=x", error), nullptr);
    EXPECT_EQ(error, "simulator setting 'glitch=x': expected every how many MISO reads");

    sim::SimSettings s;
    ASSERT_TRUE(sim::parseSimSettings(
        " chip=atmega2560 , cable=ALTERA,tick=2.5us,key=esc@1.5ms,key=Y@100b,stats,noerase=0x10,"
        "key=f10@2s,key=N",
        sim::SettingsFor::Backend, s, error))
        << error;
    EXPECT_EQ(s.chip, "ATMEGA2560");
    EXPECT_EQ(s.cable, 1);
    EXPECT_EQ(s.tickNs, 2500u);
    ASSERT_EQ(s.keys.size(), 4u);
    EXPECT_EQ(s.keys[2].code, kKeyF10);
    EXPECT_EQ(s.keys[2].when, 2000000000u);
    EXPECT_EQ(s.keys[3].code, 'N');
    EXPECT_EQ(s.keys[3].when, 0u);
    EXPECT_EQ(s.keys[0].code, 0x011B);
    EXPECT_EQ(s.keys[0].when, 1500000u);
    EXPECT_EQ(s.keys[1].code, 'Y');
    EXPECT_TRUE(s.keys[1].afterBytes);
    EXPECT_TRUE(s.stats);
    EXPECT_EQ(s.noErase, 0x10);

    // The library adds the tick per port operation to the host's time.
    sim::SimSettings lib;
    ASSERT_TRUE(sim::parseSimSettings("chip=ATMEGA8,tick=2us,base=0x278", sim::SettingsFor::Library,
                                      lib, error))
        << error;
    EXPECT_EQ(lib.tickNs, 2000u);
    EXPECT_EQ(lib.base, 0x278);
}

TEST(SimHost, ClockFollowsVirtualTimeAndKeysComeOnCue) {
    Clock* before = &clock();
    {
        SimBench b("ATMEGA8", "key=esc@64b,key=y@5s");
        ASSERT_TRUE(b.opened()) << b.error();
        const std::uint64_t t0 = clock().nowMicros();
        EXPECT_LT(t0 % 1000000u, 100u); // virtual time starts on a whole second
        b.wire().idle(1000);            // 1000 port writes of 1 us each
        EXPECT_EQ(clock().nowMicros() - t0, 1000u + SimBackend::kClockReadNs / 1000u);
        // Reads in a row without port traffic: a few are not yet idling (a
        // deadline started and checked at once), many are.
        b.wire().idle(1);
        std::uint64_t t = clock().nowMicros();
        for (unsigned i = 0; i < SimBackend::kIdleAfterReads; ++i) {
            const std::uint64_t next = clock().nowMicros();
            EXPECT_EQ(next - t, SimBackend::kClockReadNs / 1000u) << i;
            t = next;
        }
        EXPECT_EQ(clock().nowMicros() - t, SimBackend::kIdleClockReadNs / 1000u);
        waitSeconds(2);

        EXPECT_FALSE(keys().keyWaiting());
        b.wire().enterProgramming();
        for (int i = 0; i < 63; ++i) b.wire().transfer(0);
        EXPECT_FALSE(keys().keyWaiting());
        b.wire().transfer(0); // the 64th byte into the chip
        EXPECT_TRUE(keys().keyWaiting());
        EXPECT_EQ(keys().readKey(), kKeyEscape);
        EXPECT_FALSE(keys().keyWaiting());
        // A blocking read takes the next scripted key at once.
        const std::uint64_t before5 = b.sim().nowNs();
        EXPECT_EQ(keys().readKey(), 'y');
        EXPECT_GE(b.sim().nowNs(), 5000000000u);
        EXPECT_LT(before5, 5000000000u);
    }
    EXPECT_EQ(&clock(), before);
}

} // namespace
} // namespace kestro::test
