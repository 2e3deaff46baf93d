#include "tests/support/FakeGpio.h"

#if defined(__linux__)

#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestro::test {
namespace {
void copyName(char (&to)[GPIO_MAX_NAME_SIZE], const std::string& from) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from.data(), std::min(from.size(), sizeof to));
}
} // namespace

int FakeGpio::open(const char* path) {
    log(std::string("open ") + path);
    if (chip_->openErrno) return -chip_->openErrno;
    if (path != chip_->path) return -ENOENT;
    ++chip_->openFds;
    return kFakeChipFd;
}

void FakeGpio::close(int fd) {
    log(fd == kFakeChipFd ? "close chip" : fd == kFakeLinesFd ? "close lines" : "close other");
    --chip_->openFds;
    if (fd == kFakeLinesFd) chip_->requested = false;
}

int FakeGpio::ioctl(int fd, unsigned long request, void* arg) {
    FakeGpioChip& c = *chip_;
    const auto failure = c.failures.find(request);
    const int err = failure == c.failures.end() ? 0 : failure->second;

    if (request == GPIO_GET_CHIPINFO_IOCTL && fd == kFakeChipFd) {
        log("CHIPINFO");
        if (err) return -err;
        auto* info = static_cast<gpiochip_info*>(arg);
        std::memset(info, 0, sizeof *info);
        copyName(info->name, "gpiochip0");
        copyName(info->label, c.label);
        info->lines = c.lines;
        return 0;
    }
    if (request == GPIO_V2_GET_LINEINFO_IOCTL && fd == kFakeChipFd) {
        auto* info = static_cast<gpio_v2_line_info*>(arg);
        log("LINEINFO " + std::to_string(info->offset));
        if (err) return -err;
        if (info->offset >= c.lines || info->offset >= FakeGpioChip::kMaxLines) return -EINVAL;
        const unsigned offset = info->offset;
        std::memset(info, 0, sizeof *info);
        info->offset = offset;
        const auto used = c.usedBy.find(offset);
        if (used != c.usedBy.end()) {
            info->flags = GPIO_V2_LINE_FLAG_USED;
            copyName(info->consumer, used->second);
        }
        return 0;
    }
    if (request == GPIO_V2_GET_LINE_IOCTL && fd == kFakeChipFd) {
        auto* req = static_cast<gpio_v2_line_request*>(arg);
        std::string text = "REQUEST " + std::string(req->consumer);
        std::map<unsigned, bool> output, pullUp, level;
        std::uint64_t flagged = 0;
        for (unsigned a = 0; a < req->config.num_attrs; ++a) {
            const auto& attr = req->config.attrs[a];
            for (unsigned i = 0; i < req->num_lines; ++i) {
                if (!(attr.mask >> i & 1)) continue;
                const unsigned line = req->offsets[i];
                if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS) {
                    flagged |= std::uint64_t{1} << i;
                    output[line] = (attr.attr.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
                    if (attr.attr.flags & GPIO_V2_LINE_FLAG_INPUT)
                        pullUp[line] = (attr.attr.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0;
                } else if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) {
                    level[line] = (attr.attr.values >> i & 1) != 0;
                }
            }
        }
        for (unsigned i = 0; i < req->num_lines; ++i) {
            const unsigned line = req->offsets[i];
            text += ' ';
            text += std::to_string(line);
            if (!(flagged >> i & 1)) {
                text += '?';
            } else if (output[line]) {
                text += "=out";
                text += level.count(line) ? (level[line] ? '1' : '0') : '?';
            } else {
                text += pullUp[line] ? "=in+pullup" : "=in";
            }
        }
        log(text);
        if (err) return -err;
        for (unsigned i = 0; i < req->num_lines; ++i) {
            if (req->offsets[i] >= FakeGpioChip::kMaxLines) return -EINVAL;
            if (c.usedBy.count(req->offsets[i])) return -EBUSY;
        }
        c.requested = true;
        c.consumer = req->consumer;
        c.offsets.assign(req->offsets, req->offsets + req->num_lines);
        for (unsigned line : c.offsets) {
            c.output[line] = output[line];
            c.pullUp[line] = pullUp[line];
            c.level[line] = level[line];
        }
        req->fd = kFakeLinesFd;
        ++c.openFds;
        return 0;
    }
    if (request == GPIO_V2_LINE_SET_VALUES_IOCTL && fd == kFakeLinesFd && c.requested) {
        auto* v = static_cast<gpio_v2_line_values*>(arg);
        ++c.sets;
        if (c.logging) {
            std::string text = "SET";
            for (unsigned i = 0; i < c.offsets.size(); ++i)
                if (v->mask >> i & 1)
                    text +=
                        " " + std::to_string(c.offsets[i]) + "=" + (v->bits >> i & 1 ? "1" : "0");
            log(text);
        }
        if (err) return -err;
        if (!v->mask) return -EINVAL;
        std::uint64_t lines = 0;
        for (unsigned i = 0; i < c.offsets.size(); ++i) {
            if (!(v->mask >> i & 1)) continue;
            if (!c.output[c.offsets[i]]) return -EPERM;
            c.level[c.offsets[i]] = (v->bits >> i & 1) != 0;
            lines |= std::uint64_t{1} << (c.offsets[i] & 63);
        }
        if (c.afterSet) c.afterSet(lines);
        return 0;
    }
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL && fd == kFakeLinesFd && c.requested) {
        auto* v = static_cast<gpio_v2_line_values*>(arg);
        ++c.gets;
        if (c.logging) {
            std::string text = "GET";
            for (unsigned i = 0; i < c.offsets.size(); ++i)
                if (v->mask >> i & 1) text += " " + std::to_string(c.offsets[i]);
            log(text);
        }
        if (err) return -err;
        if (c.beforeGet) {
            std::uint64_t lines = 0;
            for (unsigned i = 0; i < c.offsets.size(); ++i)
                if (v->mask >> i & 1) lines |= std::uint64_t{1} << (c.offsets[i] & 63);
            c.beforeGet(lines);
        }
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < c.offsets.size(); ++i) {
            if (!(v->mask >> i & 1)) continue;
            const unsigned line = c.offsets[i];
            const bool high = c.output[line] ? c.level[line] : c.outside[line];
            if (high) bits |= std::uint64_t{1} << i;
        }
        v->bits = bits;
        return 0;
    }
    log("other");
    return -ENOTTY;
}

} // namespace kestro::test

#endif // __linux__
