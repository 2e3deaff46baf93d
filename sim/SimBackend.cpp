#include "sim/SimBackend.h"

#include <chrono>

namespace kestro {

std::unique_ptr<PortIo> makeSimulatorBackend(const std::string& settings, std::string& error) {
    sim::SimSettings parsed;
    if (!sim::parseSimSettings(settings, sim::SettingsFor::Backend, parsed, error)) return nullptr;
    return std::make_unique<SimBackend>(std::move(parsed));
}

SimBackend::SimBackend(sim::SimSettings settings) : settings_(std::move(settings)) {}

SimBackend::~SimBackend() {
    close();
}

bool SimBackend::open(const PortTarget& target, std::string& error) {
    close();
    sim::Simulator::Setup setup;
    setup.base = target.base;
    setup.cable = target.cable;
    setup.chip = target.deviceName;
    if (!sim_.start(settings_, setup, error)) return false;

    // Virtual time starts at the real clock's current whole second, so that
    // second-counting waits behave the same in every run.
    using namespace std::chrono;
    epochMicros_ = static_cast<std::uint64_t>(
                       duration_cast<seconds>(system_clock::now().time_since_epoch()).count()) *
                   1000000u;
    previousClock_ = &clock();
    previousKeys_ = &keys();
    setClock(&clock_);
    setKeys(&keys_);
    nextKey_ = 0;
    opsAtClockRead_ = ~std::uint64_t{0};
    idleClockReads_ = 0;
    open_ = true;
    return true;
}

void SimBackend::close() {
    if (!open_) return;
    open_ = false;
    // A chip whose state is lost did not keep what the run wrote.
    if (!sim_.stop()) noteExitFailure();
    setClock(previousClock_);
    setKeys(previousKeys_);
}

std::uint64_t SimBackend::VirtualClock::nowMicros() {
    const std::uint64_t ops = owner_.sim_.portOperations();
    unsigned& idle = owner_.idleClockReads_;
    idle = ops == owner_.opsAtClockRead_ ? idle + 1 : 0;
    owner_.opsAtClockRead_ = ops;
    owner_.sim_.addTime(idle > kIdleAfterReads ? kIdleClockReadNs : kClockReadNs);
    return owner_.epochMicros_ + owner_.sim_.nowNs() / 1000u;
}

std::uint64_t SimBackend::VirtualClock::monotonicMicros() {
    owner_.sim_.addTime(kMonotonicReadNs);
    return owner_.sim_.nowNs() / 1000u;
}

// The reading is taken as the call starts; its cost follows.
std::uint64_t SimBackend::VirtualClock::monotonicNanos() {
    const std::uint64_t now = owner_.sim_.nowNs();
    owner_.sim_.addTime(kMonotonicReadNs);
    return now;
}

void SimBackend::VirtualClock::waitUntilNanos(std::uint64_t t) {
    // One reading, and virtual time moves on to t if it is not there yet.
    monotonicNanos();
    const std::uint64_t now = owner_.sim_.nowNs();
    if (now < t) owner_.sim_.addTime(t - now);
}

bool SimBackend::ScriptedKeys::due() const {
    const auto& keys = owner_.settings_.keys;
    if (owner_.nextKey_ >= keys.size()) return false;
    const sim::ScriptedKey& k = keys[owner_.nextKey_];
    return k.afterBytes ? owner_.sim_.stats().bytes >= k.when : owner_.sim_.nowNs() >= k.when;
}

bool SimBackend::ScriptedKeys::keyWaiting() {
    return due() || owner_.previousKeys_->keyWaiting();
}

int SimBackend::ScriptedKeys::readKey() {
    const auto& keys = owner_.settings_.keys;
    if (owner_.nextKey_ < keys.size()) {
        // A program that waits for a key takes the next scripted one at once;
        // virtual time moves on to the key's moment.
        const sim::ScriptedKey& k = keys[owner_.nextKey_++];
        const std::uint64_t now = owner_.sim_.nowNs();
        if (!k.afterBytes && k.when > now) owner_.sim_.addTime(k.when - now);
        return k.code;
    }
    return owner_.previousKeys_->readKey();
}

bool SimBackend::ScriptedKeys::canEverHaveKey() {
    return owner_.nextKey_ < owner_.settings_.keys.size() || owner_.previousKeys_->canEverHaveKey();
}

} // namespace kestro
