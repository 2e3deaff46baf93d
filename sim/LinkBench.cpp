#include "sim/LinkBench.h"

#include <utility>

namespace kestro {

namespace {
sim::SimSettings linkSettings(sim::SimSettings s) {
    s.cable = 0;
    s.tickNs = 0;
    return s;
}
} // namespace

LinkBench::LinkBench(sim::SimSettings settings) : backend_(linkSettings(std::move(settings))) {}

bool LinkBench::start(const PortTarget& target, std::string& error) {
    stop();
    PortTarget t = target;
    t.cable = 0;
    if (!backend_.open(t, error)) return false;
    base_ = t.base;
    started_ = true;
    backend_.simulator().useLink();
    return true;
}

void LinkBench::stop() {
    if (!started_) return;
    started_ = false;
    backend_.close();
}

void LinkBench::transaction(std::uint64_t costNs) {
    if (!started_) return;
    backend_.simulator().countLinkTransaction();
    backend_.simulator().addTime(costNs);
}

} // namespace kestro
