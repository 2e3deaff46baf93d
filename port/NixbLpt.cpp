#include "port/NixbLpt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kestro {
namespace {

// Device type 0x22 (unknown), any access, buffered: functions 0xC02 and 0xC03.
constexpr std::uint32_t kIdentityRequest = 0x223008;
constexpr std::uint32_t kPortRequest = 0x22300C;
constexpr std::uint32_t kIdentity = 0x11101974;
constexpr std::uint32_t kLockCommand = 2;
constexpr std::uint32_t kUnlockCommand = 3;

#if defined(_WIN32)

// The real LptNixbar.sys link.
class Win32Driver final : public DriverChannel {
public:
    ~Win32Driver() override { closeDevice(); }

    bool openDevice(const char* name) override {
        device_ =
            CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return device_ != INVALID_HANDLE_VALUE;
    }

    void closeDevice() override {
        if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
        device_ = INVALID_HANDLE_VALUE;
    }

    bool control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize) override {
        DWORD returned = 0;
        return DeviceIoControl(device_, code, const_cast<void*>(in), inSize, out, outSize,
                               &returned, nullptr) != 0;
    }

    // The driver's events are opened once it has identified itself; nothing
    // waits on them.
    void openEvent(const char* name) override {
        if (events_ < 2) event_[events_++] = OpenEventA(SYNCHRONIZE, FALSE, name);
    }

    void clearLastError() override { SetLastError(0); }

private:
    HANDLE device_ = INVALID_HANDLE_VALUE;
    HANDLE event_[2] = {nullptr, nullptr};
    int events_ = 0;
};

std::unique_ptr<DriverChannel> defaultChannel() {
    return std::make_unique<Win32Driver>();
}

#else

// Where no such driver can exist, the link simply finds none.
class NoDriver final : public DriverChannel {
public:
    bool openDevice(const char*) override { return false; }
    void closeDevice() override {}
    bool control(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t) override {
        return false;
    }
    void openEvent(const char*) override {}
};

std::unique_ptr<DriverChannel> defaultChannel() {
    return std::make_unique<NoDriver>();
}

#endif

DriverChannelFactory gFactory = nullptr;

void formatEventName(char (&name)[32], unsigned n) {
#if defined(_WIN32)
    wsprintfA(name, "LPTNIXBAREV0P%u", n);
#else
    std::snprintf(name, sizeof name, "LPTNIXBAREV0P%u", n);
#endif
}

// 136 bytes, little-endian: port index, command, 128 zero bytes.
struct PortRequest {
    unsigned char bytes[136];
};

PortRequest makeRequest(int lpt, std::uint32_t command) {
    PortRequest r;
    std::memset(r.bytes, 0, sizeof r.bytes);
    const auto index = static_cast<std::uint32_t>(lpt - 1);
    for (int i = 0; i < 4; ++i) {
        r.bytes[i] = static_cast<unsigned char>(index >> (8 * i));
        r.bytes[4 + i] = static_cast<unsigned char>(command >> (8 * i));
    }
    return r;
}

} // namespace

void setDriverChannelFactory(DriverChannelFactory factory) {
    gFactory = factory;
}

CNixbLpt::CNixbLpt() : channel_(gFactory ? gFactory() : defaultChannel()) {}

CNixbLpt::~CNixbLpt() {
    if (deviceValid_) channel_->closeDevice();
}

int CNixbLpt::openLink() {
    if (!deviceValid_) {
        channel_->clearLastError();
        // A device that did not open cannot answer: the identity stays 0.
        if (channel_->openDevice("\\\\.\\LPTNIXBARLINK0")) {
            std::uint32_t answer = 0;
            channel_->control(kIdentityRequest, &answer, sizeof answer, &answer, sizeof answer);
            if (answer == kIdentity) {
                char name[32];
                for (unsigned n = 0; n < 2; ++n) {
                    formatEventName(name, n);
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

int CNixbLpt::lockPort(int lpt) {
    if (!openLink()) return 1;
    const PortRequest r = makeRequest(lpt, kLockCommand);
    channel_->clearLastError();
    return channel_->control(kPortRequest, r.bytes, sizeof r.bytes, nullptr, 0) ? 0 : 2;
}

int CNixbLpt::releasePort(int lpt) {
    if (!openLink()) return 0;
    const PortRequest r = makeRequest(lpt, kUnlockCommand);
    channel_->clearLastError();
    return channel_->control(kPortRequest, r.bytes, sizeof r.bytes, nullptr, 0) ? 1 : 0;
}

MSTR::MSTR() {
    buffer_ = static_cast<char*>(std::calloc(1, 1));
    valid_ = buffer_ ? 1 : 0;
    capacity_ = 1;
}

MSTR::~MSTR() {
    std::free(buffer_);
}

void MSTR::assign(const char* text) {
    if (text == nullptr) text = "";
    // Copy before freeing: the text may be this string's own.
    const std::size_t n = std::strlen(text);
    char* fresh = static_cast<char*>(std::malloc(n + 1));
    if (fresh != nullptr) std::memcpy(fresh, text, n + 1);
    std::free(buffer_);
    buffer_ = fresh;
    if (buffer_ == nullptr) {
        capacity_ = 1;
        valid_ = 0;
        return;
    }
    capacity_ = static_cast<int>(n + 1);
    valid_ = 1;
}

const char* MSTR::text() const {
    return valid_ ? buffer_ : &empty_;
}

} // namespace kestro
