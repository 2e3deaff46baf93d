// A device for run-flow tests: no port, no wire. It records every operation
// the front end calls, in order, and serves its memories from byte arrays,
// with cells that refuse to program or stay busy for a number of reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/SpiChip.h"
#include "tests/support/AvrRig.h"
#include "tests/support/RunKestro.h"

namespace kestro::test {

// Scripted keys that can also say that no key will ever come.
class FakeKeys : public ScriptedKeys {
public:
    bool more = true; // whether a key may still come once the queue is empty
    bool canEverHaveKey() override { return !pending.empty() || more; }
};

struct FakeGeometry {
    const char* name = "FAKE";
    int rom = 8192;
    int eeprom = 512;
    int codeWritePage = 1;
    int codeReadPage = 1;
    int eepromWritePage = 1;
    int eepromReadPage = 1;
};

class FakeDevice : public SPI_CHIP {
public:
    explicit FakeDevice(const FakeGeometry& g);

    // Memories, 0xFF (blank) at start.
    std::vector<std::uint8_t> code;
    std::vector<std::uint8_t> eeprom;
    std::vector<std::uint8_t> signature;
    int openResult = 0;
    int connectResult = 0;
    int extendedResult = 0;
    // Address -> writes that do not take before one does (-1: never takes).
    std::map<unsigned long, int> codeRefuses;
    std::map<unsigned long, int> eepromRefuses;
    // Address -> reads after a write that still return the byte inverted.
    std::map<unsigned long, int> codeBusyReads;
    // Code addresses that chip erase leaves at 0x00.
    std::map<unsigned long, bool> eraseSkips;
    // Called after each recorded call, with the call as recorded.
    std::function<void(const std::string&)> onCall;

    // "name arg arg" per call, hexadecimal arguments.
    std::vector<std::string> calls;
    // The operation names in order of first call, progress lines and delays left out.
    std::vector<std::string> opsInOrder() const;
    // Calls whose text begins with prefix ("readCodeByte " or "readCodeByte 100").
    int count(const std::string& prefix) const;

    int connect() override;
    void setInitialDelay(int n) override;
    void resetCpu() override;
    int readSignatureByte(int index, unsigned char& out) override;
    int openPort(int lptNumber) override;
    void finish() override;
    void delay(unsigned n) override;
    void powerUp() override;
    int readCodeByte(unsigned long address) override;
    void writeCodeByte(unsigned long address, unsigned char data) override;
    void chipErase() override;
    void writeLock(unsigned char code) override;
    int readEepromByte(unsigned long address) override;
    void writeEepromByte(unsigned long address, unsigned char data) override;
    int extendedOperation(int argc, char** argv) override;
    void writeCodePaged(int eraseFirst) override;
    void readCodePaged() override;
    void eraseEepromPaged() override;
    void readEepromPaged() override;
    void writeEepromPaged() override;
    void setBeforePulse(int n) override;
    void setPulseWidth(int n) override;
    void setAfterPulse(int n) override;
    void showVerifyProgress(unsigned long address, int written, int read,
                            unsigned long errors) override;
    void showDataProgress(unsigned long address, int data) override;

private:
    void record(const std::string& call);
    std::map<unsigned long, int> busyLeft_;
};

// A command line that the option parser may change in place; argument 0 is
// the program name.
class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> args);
    int argc() const { return static_cast<int>(text_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> argv_;
};

// The run flow on a table of fake devices, with scripted keys, a clock that
// moves on by itself and captured standard output.
class RunBench {
public:
    RunBench();
    ~RunBench();
    RunBench(const RunBench&) = delete;
    RunBench& operator=(const RunBench&) = delete;

    // Byte-wise everything, code 8192 and EEPROM 2048 bytes (the default device).
    FakeDevice bytewise{{"AT89S8252", 8192, 2048}};
    // Every memory in pages.
    FakeDevice paged{{"PAGED", 8192, 512, 64, 128, 4, 8}};
    // Byte-wise code, no EEPROM.
    FakeDevice noEeprom{{"NOEE", 2048, 0}};
    SPI_CHIP* table[4] = {&bytewise, &paged, &noEeprom, nullptr};

    FakeKeys keys;
    SteppingClock clock;
    TempDir dir;

    struct Result {
        int status = -1;
        std::string out;
        double seconds = 0; // clock time the run took
    };
    Result run(std::vector<std::string> args);
};

} // namespace kestro::test
