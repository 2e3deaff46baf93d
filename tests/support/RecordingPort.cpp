#include "tests/support/RecordingPort.h"

#include <algorithm>

namespace kestro::test {

bool RecordingPort::open(const PortTarget& t, std::string& error) {
    ++opens;
    target = t;
    if (!openError.empty()) {
        error = openError;
        return false;
    }
    base = t.base;
    return true;
}

std::uint8_t RecordingPort::read(std::uint16_t port) {
    std::uint8_t v = 0xFF;
    if (port == base) {
        v = data;
    } else if (port == base + 2) {
        v = control;
    } else if (port == base + 1) {
        if (!statusQueue.empty()) {
            v = statusQueue.front();
            statusQueue.pop_front();
        } else {
            v = status;
        }
    }
    if (logging) log.push_back({false, port, v});
    return v;
}

void RecordingPort::write(std::uint16_t port, std::uint8_t value) {
    if (port == base) data = value;
    if (port == base + 2) control = value;
    if (logging) log.push_back({true, port, value});
}

std::size_t RecordingPort::reads() const {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [](const PortAccess& a) { return !a.write; }));
}

std::size_t RecordingPort::writes() const {
    return log.size() - reads();
}

} // namespace kestro::test
