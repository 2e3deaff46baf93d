#include "tests/support/KernelGpioSim.h"

#if defined(__linux__)

#include <linux/gpio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kestro::test {
namespace {

constexpr const char* kConfig = "/sys/kernel/config/gpio-sim";

bool put(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

std::string get(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

} // namespace

class MirroredGpio final : public GpioCalls {
public:
    MirroredGpio(KernelGpioSim& sim, FakeGpioChip& mirror)
        : sim_(sim), mirror_(mirror), real_(systemGpioCalls()) {}
    int open(const char* path) override { return real_->open(path); }
    void close(int fd) override {
        if (fd == lines_) {
            lines_ = -1;
            mirror_.requested = false;
        }
        real_->close(fd);
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (request == GPIO_V2_LINE_GET_VALUES_IOCTL && fd == lines_ && mirror_.beforeGet) {
            auto* v = static_cast<gpio_v2_line_values*>(arg);
            std::uint64_t lines = 0;
            for (unsigned i = 0; i < mirror_.offsets.size(); ++i)
                if (v->mask >> i & 1) lines |= std::uint64_t{1} << (mirror_.offsets[i] & 63);
            mirror_.beforeGet(lines);
            // The target's answer becomes the simulated pull of the inputs.
            for (unsigned line : mirror_.offsets)
                if (!mirror_.output[line] && (lines >> line & 1) &&
                    pulled_[line] != mirror_.outside[line]) {
                    sim_.setPull(line, mirror_.outside[line]);
                    pulled_[line] = mirror_.outside[line];
                }
        }
        const int r = real_->ioctl(fd, request, arg);
        if (r != 0) return r;
        if (request == GPIO_V2_GET_LINE_IOCTL) {
            const auto* req = static_cast<const gpio_v2_line_request*>(arg);
            lines_ = req->fd;
            mirror_.requested = true;
            mirror_.offsets.assign(req->offsets, req->offsets + req->num_lines);
            mirror(req->config);
            pulled_.fill(true); // the simulated chip's lines start pulled up
        } else if (request == GPIO_V2_LINE_SET_CONFIG_IOCTL && fd == lines_) {
            mirror(*static_cast<const gpio_v2_line_config*>(arg));
        } else if (request == GPIO_V2_LINE_SET_VALUES_IOCTL && fd == lines_) {
            const auto* v = static_cast<const gpio_v2_line_values*>(arg);
            std::uint64_t lines = 0;
            for (unsigned i = 0; i < mirror_.offsets.size(); ++i) {
                if (!(v->mask >> i & 1)) continue;
                const unsigned line = mirror_.offsets[i] & 63;
                mirror_.level[line] = (v->bits >> i & 1) != 0;
                lines |= std::uint64_t{1} << line;
            }
            ++mirror_.sets;
            if (mirror_.afterSet) mirror_.afterSet(lines);
        } else if (request == GPIO_V2_LINE_GET_VALUES_IOCTL && fd == lines_) {
            ++mirror_.gets;
        }
        return 0;
    }

private:
    // A configuration as the kernel reads it: per line the first attribute
    // that names it; a line without a direction flag keeps its own.
    void mirror(const gpio_v2_line_config& lc) {
        for (unsigned k = 0; k < mirror_.offsets.size(); ++k) {
            std::uint64_t flags = lc.flags;
            bool flagsFound = false, valueFound = false, value = false;
            for (unsigned i = 0; i < lc.num_attrs; ++i) {
                const auto& a = lc.attrs[i];
                if (!(a.mask >> k & 1)) continue;
                if (a.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && !flagsFound) {
                    flags = a.attr.flags;
                    flagsFound = true;
                } else if (a.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && !valueFound) {
                    value = (a.attr.values >> k & 1) != 0;
                    valueFound = true;
                }
            }
            const unsigned line = mirror_.offsets[k] & 63;
            if (!(flags & (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT))) continue;
            mirror_.flags[line] = flags;
            mirror_.output[line] = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
            if (mirror_.output[line]) mirror_.level[line] = value;
        }
    }

    KernelGpioSim& sim_;
    FakeGpioChip& mirror_;
    std::unique_ptr<GpioCalls> real_;
    int lines_ = -1;
    std::array<bool, FakeGpioChip::kMaxLines> pulled_{};
};

KernelGpioSim::~KernelGpioSim() {
    remove();
}

bool KernelGpioSim::create(unsigned lines, std::string& why) {
    std::error_code ec;
    if (!std::filesystem::is_directory(kConfig, ec)) {
        why = "the kernel's gpio-sim module is not available here (modprobe gpio-sim; configfs "
              "mounted on /sys/kernel/config)";
        return false;
    }
    device_ = std::string(kConfig) + "/kestro-test-" + std::to_string(::getpid());
    if (!std::filesystem::create_directory(device_, ec) ||
        !std::filesystem::create_directory(device_ + "/bank0", ec) ||
        !put(device_ + "/bank0/num_lines", std::to_string(lines)) || !put(device_ + "/live", "1")) {
        why = "cannot make a gpio-sim chip in " + std::string(kConfig) + " (needs root)";
        remove();
        return false;
    }
    live_ = true;
    const std::string chip = get(device_ + "/bank0/chip_name");
    const std::string dev = get(device_ + "/dev_name");
    chipPath_ = "/dev/" + chip;
    lineDir_ = "/sys/devices/platform/" + dev + "/" + chip;
    if (chip.empty() || dev.empty() || !std::filesystem::exists(chipPath_, ec)) {
        why = "the gpio-sim chip did not appear";
        remove();
        return false;
    }
    return true;
}

void KernelGpioSim::remove() {
    if (device_.empty()) return;
    if (live_) put(device_ + "/live", "0");
    live_ = false;
    std::error_code ec;
    std::filesystem::remove(device_ + "/bank0", ec);
    std::filesystem::remove(device_, ec);
    device_.clear();
}

std::unique_ptr<GpioCalls> KernelGpioSim::calls(FakeGpioChip& mirror) {
    return std::make_unique<MirroredGpio>(*this, mirror);
}

bool KernelGpioSim::setPull(unsigned line, bool high) {
    return put(lineDir_ + "/sim_gpio" + std::to_string(line) + "/pull",
               high ? "pull-up" : "pull-down");
}

int KernelGpioSim::value(unsigned line) const {
    const std::string v = get(lineDir_ + "/sim_gpio" + std::to_string(line) + "/value");
    return v == "1" ? 1 : v == "0" ? 0 : -1;
}

} // namespace kestro::test

#endif // __linux__
