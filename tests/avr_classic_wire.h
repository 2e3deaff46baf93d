// Shared fixture of the classic AVR and byte-wise ATtiny driver tests: a
// fresh device object on the recording port, the command line as the front
// end hands it over, scripted keys and captured console output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/ArgMatch.h"
#include "engine/SpiChip.h"
#include "port/Host.h"
#include "port/PortIo.h"
#include "tests/support/WireRecorder.h"

// Own namespace: other test files have fixtures of the same names.
namespace kestro::test::classic {

// Keys pressed in advance; an exhausted script reads as no key.
class ScriptedKeys final : public KeySource {
public:
    std::deque<int> codes;
    bool keyWaiting() override { return !codes.empty(); }
    int readKey() override {
        if (codes.empty()) return 0;
        const int c = codes.front();
        codes.pop_front();
        return c;
    }
};

// argv as the front end passes it: program name first, every text upper-cased.
class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> args) : texts_(std::move(args)) {
        texts_.insert(texts_.begin(), "kestro");
        for (std::string& t : texts_) {
            upperCase(t.data());
            ptrs_.push_back(t.data());
        }
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> ptrs_;
};

// A clock whose every reading leaps ahead (a tenth of a second on the wall
// clock, a second on the monotonic one): the write waits here are their
// counted port operations alone (the waits on the clock are proven on the
// simulated bench), and a fuse or lock write is read back once.
class SteppingClock final : public Clock {
public:
    std::uint64_t nowMicros() override { return now_ += 100'000; }
    std::uint64_t monotonicMicros() override { return leaps_ += 1'000'000; }

private:
    std::uint64_t now_ = 1'700'000'000'000'000ull;
    std::uint64_t leaps_ = 0;
};

class AvrWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec = new WireRecorder;
        previous_ = setPortIo(std::unique_ptr<PortIo>(rec));
        setKeys(&keys);
        setClock(&clock_);
    }
    void TearDown() override {
        setKeys(nullptr);
        setClock(nullptr);
        setPortIo(std::move(previous_));
        clearRunErrors(); // a read-back the recorder did not answer as written
    }

    // Builds a fresh device, opens the port on the own SPI cable and starts
    // recording from a clean slate.
    template <class Device>
    Device& make() {
        auto* d = new Device;
        device_.reset(d);
        d->setCable(0);
        d->setResetDelay(1);
        ::testing::internal::CaptureStdout();
        d->openPort(1);
        ::testing::internal::GetCapturedStdout();
        rec->clear();
        return *d;
    }

    // Answers `value` in the fourth byte of every 4-byte frame.
    void answerFourth(std::uint8_t value) {
        rec->answer = [value](const std::vector<std::uint8_t>& sent) -> std::uint8_t {
            return sent.size() % 4 == 3 ? value : 0xFF;
        };
    }

    // Runs the device's extended operation on the given arguments; returns
    // its result and keeps what it printed in `out`.
    int extended(std::vector<std::string> args) {
        CommandLine cl(std::move(args));
        ::testing::internal::CaptureStdout();
        const int r = device_->extendedOperation(cl.argc(), cl.argv());
        out = ::testing::internal::GetCapturedStdout();
        return r;
    }

    std::vector<std::uint8_t> sent() const { return rec->sentBytes(); }

    WireRecorder* rec = nullptr;
    ScriptedKeys keys;
    std::string out;

private:
    SteppingClock clock_;
    std::unique_ptr<PortIo> previous_;
    std::unique_ptr<SPI_CHIP> device_;
};

using Bytes = std::vector<std::uint8_t>;

} // namespace kestro::test::classic
