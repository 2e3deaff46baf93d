// A bench for one AVR device object: the wire recorder as its port, scripted
// keys, a clock that moves on by itself (so the seconds waits end at once),
// and captured standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "port/Host.h"
#include "port/PortIo.h"
#include "tests/support/WireRecorder.h"

namespace kestro::test {

class ScriptedKeys : public KeySource {
public:
    std::deque<int> pending;
    bool keyWaiting() override { return !pending.empty(); }
    int readKey() override {
        if (pending.empty()) return 0;
        const int k = pending.front();
        pending.pop_front();
        return k;
    }
};

// Each reading is a tenth of a second later than the one before.
class SteppingClock : public Clock {
public:
    std::uint64_t now = 1'700'000'000'000'000ull;
    std::uint64_t nowMicros() override { return now += 100'000; }
};

using Frame = std::vector<std::uint8_t>;

class AvrRig {
public:
    AvrRig() {
        rec = new WireRecorder;
        previous_ = setPortIo(std::unique_ptr<PortIo>(rec));
        setKeys(&keys);
        setClock(&clock);
        clearRunErrors();
    }
    ~AvrRig() {
        if (capturing_) stopCapture();
        setKeys(nullptr);
        setClock(nullptr);
        setPortIo(std::move(previous_));
        clearRunErrors();
    }
    AvrRig(const AvrRig&) = delete;
    AvrRig& operator=(const AvrRig&) = delete;

    // A fresh device object on the recorder, opened and past its port report.
    template <class Device>
    std::unique_ptr<Device> open() {
        auto d = std::make_unique<Device>();
        d->setCable(0);
        d->setResetDelay(1);
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        d->openPort(1);
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        rec->clear();
        return d;
    }

    // Reads answer value in the fourth byte of every frame; polls answer ready.
    void answerReads(std::uint8_t value) {
        rec->answer = [value](const std::vector<std::uint8_t>& sent) -> std::uint8_t {
            if (sent.size() % 4 != 3) return 0x00;
            return sent[sent.size() - 3] == 0xF0 ? 0x00 : value;
        };
    }

    void capture() {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        capturing_ = true;
    }
    std::string output() {
        stopCapture();
        return out_;
    }

    // The bytes sent, cut into 4-byte instructions, without the RDY/BSY polls.
    std::vector<Frame> frames() const {
        std::vector<Frame> all;
        const auto bytes = rec->sentBytes();
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            Frame f(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i) + 4);
            if (f[0] != 0xF0) all.push_back(f);
        }
        return all;
    }
    std::size_t polls() const {
        std::size_t n = 0;
        const auto bytes = rec->sentBytes();
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) n += bytes[i] == 0xF0;
        return n;
    }

    WireRecorder* rec = nullptr;
    ScriptedKeys keys;
    SteppingClock clock;

private:
    void stopCapture() {
        std::fflush(stdout);
        out_ = testing::internal::GetCapturedStdout();
        capturing_ = false;
    }
    std::unique_ptr<PortIo> previous_;
    bool capturing_ = false;
    std::string out_;
};

// argv as the front end passes it: program name first, arguments upper-cased.
class Args {
public:
    explicit Args(const std::vector<std::string>& args) : text_{"kestro"} {
        for (const auto& a : args) {
            std::string s = a;
            for (auto& c : s)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            text_.push_back(s);
        }
        for (auto& s : text_) ptrs_.push_back(s.data());
    }
    int argc() const { return static_cast<int>(ptrs_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> ptrs_;
};

} // namespace kestro::test
