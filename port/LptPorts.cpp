#include "port/LptPorts.h"

#include <cstdio>
#include <new>

#include "port/NixbLpt.h"
#include "port/PortIo.h"

namespace kestro {

LPTPORTS_::LPTPORTS_() = default;

LPTPORTS_::~LPTPORTS_() {
    delete link_;
}

void LPTPORTS_::setUserAddress(int address) {
    userSet_ = 1;
    base_ = address;
}

int LPTPORTS_::openLpt(int lptNumber) {
    lpt_ = lptNumber;
    if (link_ == nullptr) {
        link_ = new (std::nothrow) CNixbLpt;
        if (link_ == nullptr) return -2;
    }
    const bool driver = link_->openLink() != 0;
    if (lptNumber != 1 && lptNumber != 2) {
        base_ = 0;
        return -1;
    }
    if (userSet_ == 0) base_ = (lptNumber == 1) ? 0x378 : 0x278;
    const bool locked = driver && link_->lockPort(lptNumber) == 0;
    if (base_ == 0) return -1;
    // base..base+2 must be 16-bit port numbers; a wider /LPTADDR= value
    // would otherwise wrap round to some other port.
    if (base_ < 0 || base_ > 0xFFFD) {
        std::fflush(stdout); // keep the report lines before it in order
        std::fprintf(stderr, "kestro: port address %x(HEX) is outside the 16-bit I/O space\n",
                     static_cast<unsigned>(base_));
        return -1;
    }

    PortTarget target;
    portTarget(lptNumber, target);
    std::string error;
    if (!portIo().open(target, error)) {
        std::fflush(stdout);
        std::fprintf(stderr, "kestro: %s\n", error.c_str());
        return -1;
    }

    writeData(0xFF);
    setControl0();
    setControl1();
    clearControl2();
    setControl3();
    return locked ? 1 : 0;
}

bool LPTPORTS_::portTarget(int lptNumber, PortTarget& target) const {
    if (lptNumber != 1 && lptNumber != 2) return false;
    const int base = userSet_ != 0 ? base_ : lptNumber == 1 ? 0x378 : 0x278;
    if (base <= 0 || base > 0xFFFD) return false;
    target.base = static_cast<std::uint16_t>(base);
    target.lptNumber = lptNumber;
    target.userAddress = userSet_ != 0;
    target.cable = cable_;
    target.deviceName = targetName_;
    return true;
}

int LPTPORTS_::unlockPort(int lptNumber) {
    if (link_ == nullptr) {
        link_ = new (std::nothrow) CNixbLpt;
        if (link_ == nullptr) {
            std::printf("  Internal Error\n");
            return 0;
        }
    }
    if (!link_->openLink()) {
        std::printf("  Lpt Nixbar NOT Found\n");
        return 0;
    }
    if (!link_->releasePort(lptNumber)) {
        std::printf("  Already Not Locked\n");
        return 0;
    }
    std::printf("  UnLock port - successfull !\n");
    return 1;
}

} // namespace kestro
