#include "tests/support/SimBench.h"

#include <stdexcept>

namespace kestro::test {

SimBench::SimBench(const std::string& chip, const std::string& settings, int cable)
    : chip_(chip), state_(dir.file("chip.state")), cable_(cable) {
    open(settings);
}

SimBench::~SimBench() {
    close();
}

void SimBench::close() {
    wire_.reset();
    if (backend_) backend_->close();
    opened_ = false;
}

void SimBench::reopen(const std::string& settings) {
    close();
    open(settings);
}

void SimBench::open(const std::string& settings) {
    std::string text = "state=" + state_;
    if (!settings.empty()) text += "," + settings;
    sim::SimSettings parsed;
    if (!sim::parseSimSettings(text, sim::SettingsFor::Backend, parsed, error_))
        throw std::runtime_error(error_);
    backend_ = std::make_unique<SimBackend>(parsed);
    PortTarget target;
    target.base = 0x378;
    target.cable = cable_;
    target.deviceName = chip_;
    error_.clear();
    opened_ = backend_->open(target, error_);
    if (opened_) {
        wire_ = std::make_unique<SimWire>(*backend_, cable_);
        holdSckPhases(phaseNs_);
    }
}

void SimBench::holdSckPhases(std::uint64_t ns) {
    phaseNs_ = ns;
    if (!wire_) return;
    sim::Simulator& s = backend_->simulator();
    wire_->holdSckPhases(
        ns, [&s] { return s.nowNs(); }, [&s](std::uint64_t t) { s.addTime(t); });
}

} // namespace kestro::test
