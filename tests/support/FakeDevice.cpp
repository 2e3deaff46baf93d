#include "tests/support/FakeDevice.h"

#include <algorithm>
#include <cstdio>

#include "app/Run.h"
#include "engine/ArgMatch.h"

namespace kestro::test {

namespace {

std::string hex(unsigned long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lx", v);
    return buf;
}

bool refuses(std::map<unsigned long, int>& refuses, unsigned long address) {
    auto it = refuses.find(address);
    if (it == refuses.end()) return false;
    if (it->second < 0) return true;
    if (it->second == 0) return false;
    --it->second;
    return true;
}

std::uint8_t at(const std::vector<std::uint8_t>& mem, unsigned long address) {
    return address < mem.size() ? mem[address] : 0x00;
}

} // namespace

FakeDevice::FakeDevice(const FakeGeometry& g)
    : SPI_CHIP(g.name, g.rom, g.eeprom, g.codeWritePage, g.codeReadPage, g.eepromWritePage,
               g.eepromReadPage),
      code(static_cast<std::size_t>(g.rom), 0xFF),
      eeprom(static_cast<std::size_t>(g.eeprom), 0xFF) {}

void FakeDevice::record(const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
}

std::vector<std::string> FakeDevice::opsInOrder() const {
    std::vector<std::string> ops;
    for (const auto& c : calls) {
        const std::string name = c.substr(0, c.find(' '));
        if (name == "delay" || name.rfind("show", 0) == 0) continue;
        if (std::find(ops.begin(), ops.end(), name) == ops.end()) ops.push_back(name);
    }
    return ops;
}

int FakeDevice::count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
        return c.rfind(prefix, 0) == 0 &&
               (c.size() == prefix.size() || prefix.back() == ' ' || c[prefix.size()] == ' ');
    }));
}

int FakeDevice::connect() {
    record("connect");
    return connectResult;
}
void FakeDevice::setInitialDelay(int n) {
    record("setInitialDelay " + hex(static_cast<unsigned long>(n)));
    SPI_CHIP::setInitialDelay(n);
}
void FakeDevice::resetCpu() {
    record("resetCpu");
}
int FakeDevice::readSignatureByte(int index, unsigned char& out) {
    record("readSignatureByte " + hex(static_cast<unsigned long>(index)));
    if (index < 0 || static_cast<std::size_t>(index) >= signature.size()) return -1;
    out = signature[static_cast<std::size_t>(index)];
    return 0;
}
int FakeDevice::openPort(int lptNumber) {
    record("openPort " + hex(static_cast<unsigned long>(lptNumber)));
    if (openResult == 0) active_ = 1;
    return openResult;
}
void FakeDevice::finish() {
    record("finish");
}
void FakeDevice::delay(unsigned n) {
    record("delay " + hex(n));
}
void FakeDevice::powerUp() {
    record("powerUp");
}

int FakeDevice::readCodeByte(unsigned long address) {
    record("readCodeByte " + hex(address));
    auto it = busyLeft_.find(address);
    if (it != busyLeft_.end() && it->second > 0) {
        --it->second;
        return static_cast<std::uint8_t>(~at(code, address));
    }
    return at(code, address);
}
void FakeDevice::writeCodeByte(unsigned long address, unsigned char data) {
    record("writeCodeByte " + hex(address) + " " + hex(data));
    if (refuses(codeRefuses, address) || address >= code.size()) return;
    code[address] = data;
    auto busy = codeBusyReads.find(address);
    if (busy != codeBusyReads.end()) busyLeft_[address] = busy->second;
}
void FakeDevice::chipErase() {
    record("chipErase");
    for (std::size_t a = 0; a < code.size(); ++a) code[a] = eraseSkips.count(a) ? 0x00 : 0xFF;
}
void FakeDevice::writeLock(unsigned char c) {
    record("writeLock " + hex(c));
}
int FakeDevice::readEepromByte(unsigned long address) {
    record("readEepromByte " + hex(address));
    return at(eeprom, address);
}
void FakeDevice::writeEepromByte(unsigned long address, unsigned char data) {
    record("writeEepromByte " + hex(address) + " " + hex(data));
    if (refuses(eepromRefuses, address) || address >= eeprom.size()) return;
    eeprom[address] = data;
}
int FakeDevice::extendedOperation(int argc, char** argv) {
    // The option parser's look at which arguments a device reads is no call.
    if (ArgProbe::active() != nullptr) return 0;
    std::string c = "extendedOperation";
    for (int i = 1; i < argc; ++i) c += std::string(" ") + argv[i];
    record(c);
    return extendedResult;
}
void FakeDevice::writeCodePaged(int eraseFirst) {
    record("writeCodePaged " + hex(static_cast<unsigned long>(eraseFirst)));
}
void FakeDevice::readCodePaged() {
    record("readCodePaged");
}
void FakeDevice::eraseEepromPaged() {
    record("eraseEepromPaged");
}
void FakeDevice::readEepromPaged() {
    record("readEepromPaged");
}
void FakeDevice::writeEepromPaged() {
    record("writeEepromPaged");
}
void FakeDevice::setBeforePulse(int n) {
    record("setBeforePulse " + hex(static_cast<unsigned long>(n)));
    SPI_CHIP::setBeforePulse(n);
}
void FakeDevice::setPulseWidth(int n) {
    record("setPulseWidth " + hex(static_cast<unsigned long>(n)));
    SPI_CHIP::setPulseWidth(n);
}
void FakeDevice::setAfterPulse(int n) {
    record("setAfterPulse " + hex(static_cast<unsigned long>(n)));
    SPI_CHIP::setAfterPulse(n);
}
void FakeDevice::showVerifyProgress(unsigned long address, int written, int read,
                                    unsigned long errors) {
    record("showVerifyProgress " + hex(address) + " " + hex(static_cast<unsigned long>(written)) +
           " " + hex(static_cast<unsigned long>(read)) + " " + hex(errors));
}
void FakeDevice::showDataProgress(unsigned long address, int data) {
    record("showDataProgress " + hex(address) + " " + hex(static_cast<unsigned long>(data)));
}

CommandLine::CommandLine(std::vector<std::string> args) : text_(std::move(args)) {
    text_.insert(text_.begin(), "kestro");
    for (auto& s : text_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
}

RunBench::RunBench() {
    setKeys(&keys);
    setClock(&clock);
    clearRunErrors();
}

RunBench::~RunBench() {
    setKeys(nullptr);
    setClock(nullptr);
    clearRunErrors();
}

RunBench::Result RunBench::run(std::vector<std::string> args) {
    CommandLine a(std::move(args));
    Result r;
    const std::uint64_t start = clock.now;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    r.status = runFlow(table, a.argc(), a.argv());
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.seconds = static_cast<double>(clock.now - start) / 1e6;
    return r;
}

} // namespace kestro::test
