#include "port/NixbLpt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestro {
namespace {

constexpr std::uint32_t kIdentityRequest = 0x223008;  // device 0x22, function 0xC02, buffered
constexpr std::uint32_t kPortRequest = 0x22300C;      // function 0xC03
constexpr std::uint32_t kIdentity = 0x11101974;

// Where no driver can exist, the link simply finds none.
class NoDriver final : public DriverChannel {
public:
    bool openDevice(const char*) override { return false; }
    void closeDevice() override {}
    bool control(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t) override {
        return false;
    }
    void openEvent(const char*) override {}
};

std::unique_ptr<DriverChannel> defaultChannel() { return std::make_unique<NoDriver>(); }

DriverChannelFactory gFactory = nullptr;

}  // namespace

void setDriverChannelFactory(DriverChannelFactory factory) { gFactory = factory; }

CNixbLpt::CNixbLpt() : channel_(gFactory ? gFactory() : defaultChannel()) {}

CNixbLpt::~CNixbLpt() {
    if (deviceValid_) channel_->closeDevice();
}

int CNixbLpt::openLink() {
    if (!deviceValid_) {
        channel_->clearLastError();
        if (channel_->openDevice("\\\\.\\LPTNIXBARLINK0")) {
            std::uint32_t answer = 0;
            channel_->control(kIdentityRequest, &answer, sizeof answer, &answer, sizeof answer);
            if (answer == kIdentity) {
                char name[32];
                for (unsigned n = 0; n < 2; ++n) {
                    std::snprintf(name, sizeof name, "LPTNIXBAREV0P%u", n);
                    channel_->openEvent(name);
                }
                deviceValid_ = true;
            } else {
                channel_->closeDevice();
            }
        }
    }
    return deviceValid_ ? 1 : 0;
}

namespace {
struct PortRequest {
    unsigned char bytes[136];
};
PortRequest makeRequest(int lpt, std::uint32_t command) {
    PortRequest r;
    std::memset(r.bytes, 0, sizeof r.bytes);
    const std::uint32_t index = static_cast<std::uint32_t>(lpt - 1);
    for (int i = 0; i < 4; ++i) {
        r.bytes[i] = static_cast<unsigned char>(index >> (8 * i));
        r.bytes[4 + i] = static_cast<unsigned char>(command >> (8 * i));
    }
    return r;
}
}  // namespace

int CNixbLpt::lockPort(int lpt) {
    if (!openLink()) return 1;
    const PortRequest r = makeRequest(lpt, 2);
    channel_->clearLastError();
    return channel_->control(kPortRequest, r.bytes, sizeof r.bytes, nullptr, 0) ? 0 : 2;
}

int CNixbLpt::releasePort(int lpt) {
    if (!openLink()) return 0;
    const PortRequest r = makeRequest(lpt, 3);
    channel_->clearLastError();
    return channel_->control(kPortRequest, r.bytes, sizeof r.bytes, nullptr, 0) ? 1 : 0;
}

MSTR::MSTR() {
    buffer_ = static_cast<char*>(std::calloc(1, 1));
    valid_ = buffer_ ? 1 : 0;
    capacity_ = 1;
}

MSTR::~MSTR() { std::free(buffer_); }

void MSTR::assign(const char* text) {
    std::free(buffer_);
    const std::size_t n = std::strlen(text);
    buffer_ = static_cast<char*>(std::malloc(n + 1));
    if (buffer_ == nullptr) {
        capacity_ = 1;
        valid_ = 0;
        return;
    }
    std::memcpy(buffer_, text, n + 1);
    capacity_ = static_cast<int>(n + 1);
    valid_ = 1;
}

const char* MSTR::text() const { return valid_ ? buffer_ : &empty_; }

}  // namespace kestro
