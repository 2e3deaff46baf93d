#include "port/SpiBus.h"

#include <utility>

namespace kestro {

SpiBusPort::SpiBusPort(std::unique_ptr<SpiBus> bus, OpenHook onOpen, CloseHook onClose)
    : bus_(std::move(bus)), onOpen_(std::move(onOpen)), onClose_(std::move(onClose)) {}

SpiBusPort::~SpiBusPort() {
    close();
}

bool SpiBusPort::open(const PortTarget& target, std::string& error) {
    close();
    if (onOpen_) {
        if (!onOpen_(target, error)) return false;
        hooked_ = true;
    }
    if (!bus_->open(error)) {
        close();
        return false;
    }
    open_ = true;
    return true;
}

void SpiBusPort::close() {
    if (open_) bus_->close();
    open_ = false;
    if (hooked_ && onClose_) onClose_();
    hooked_ = false;
}

} // namespace kestro
