#include "tests/support/FakeGpio.h"

#if defined(__linux__)

#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kestro::test {
namespace {
void copyName(char (&to)[GPIO_MAX_NAME_SIZE], const std::string& from) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from.data(), std::min(from.size(), sizeof to));
}

// Whether a values mask names at least one line of the request.
bool inRequest(std::uint64_t mask, std::size_t lines) {
    return lines >= 64 ? mask != 0 : (mask & ((std::uint64_t{1} << lines) - 1)) != 0;
}

template <std::size_t N>
bool zero(const __u32 (&words)[N]) {
    return std::all_of(words, words + N, [](__u32 w) { return w == 0; });
}

constexpr std::uint64_t kValidFlags =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT |
    GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_OPEN_DRAIN |
    GPIO_V2_LINE_FLAG_OPEN_SOURCE | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
    GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED |
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;

// gpio_v2_line_flags_validate(): contradictions and flags that need a
// direction the word does not give.
int validateFlags(std::uint64_t f) {
    const std::uint64_t in = GPIO_V2_LINE_FLAG_INPUT, out = GPIO_V2_LINE_FLAG_OUTPUT;
    const std::uint64_t edges = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    const std::uint64_t drive = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
    const std::uint64_t up = GPIO_V2_LINE_FLAG_BIAS_PULL_UP,
                        down = GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN,
                        off = GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    if (f & ~kValidFlags) return -EINVAL;
    if (f & GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE) return -EOPNOTSUPP; // no hardware timestamps
    if ((f & in) && (f & out)) return -EINVAL;
    if ((f & edges) && !(f & in)) return -EINVAL;
    if ((f & drive) == drive) return -EINVAL;
    if ((f & drive) && !(f & out)) return -EINVAL;
    if ((f & (up | down | off)) && !(f & (in | out))) return -EINVAL;
    if (((f & off) && (f & (up | down))) || ((f & up) && (f & down))) return -EINVAL;
    return 0;
}

// The first attribute of `id` whose mask holds request index i.
const gpio_v2_line_config_attribute* attributeFor(const gpio_v2_line_config& lc, unsigned i,
                                                  std::uint32_t id) {
    // A count beyond the array is refused, but the log reads the request first.
    for (unsigned a = 0; a < lc.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a)
        if (lc.attrs[a].attr.id == id && (lc.attrs[a].mask >> i & 1)) return &lc.attrs[a];
    return nullptr;
}
std::uint64_t lineFlags(const gpio_v2_line_config& lc, unsigned i) {
    const auto* a = attributeFor(lc, i, GPIO_V2_LINE_ATTR_ID_FLAGS);
    return a ? a->attr.flags : lc.flags;
}
bool lineValue(const gpio_v2_line_config& lc, unsigned i) {
    const auto* a = attributeFor(lc, i, GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES);
    return a && (a->attr.values >> i & 1);
}

// gpio_v2_line_config_validate().
int validateConfig(const gpio_v2_line_config& lc, unsigned lines) {
    if (lc.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) return -EINVAL;
    if (!zero(lc.padding)) return -EINVAL;
    for (unsigned i = 0; i < lines; ++i) {
        const std::uint64_t f = lineFlags(lc, i);
        if (const int r = validateFlags(f)) return r;
        if (attributeFor(lc, i, GPIO_V2_LINE_ATTR_ID_DEBOUNCE) && !(f & GPIO_V2_LINE_FLAG_INPUT))
            return -EINVAL;
    }
    return 0;
}
} // namespace

std::string FakeGpio::flagText(std::uint64_t flags) {
    static const std::pair<std::uint64_t, const char*> kNames[] = {
        {GPIO_V2_LINE_FLAG_USED, "used"},
        {GPIO_V2_LINE_FLAG_ACTIVE_LOW, "active-low"},
        {GPIO_V2_LINE_FLAG_INPUT, "in"},
        {GPIO_V2_LINE_FLAG_OUTPUT, "out"},
        {GPIO_V2_LINE_FLAG_EDGE_RISING, "rising"},
        {GPIO_V2_LINE_FLAG_EDGE_FALLING, "falling"},
        {GPIO_V2_LINE_FLAG_OPEN_DRAIN, "open-drain"},
        {GPIO_V2_LINE_FLAG_OPEN_SOURCE, "open-source"},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, "pull-up"},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, "pull-down"},
        {GPIO_V2_LINE_FLAG_BIAS_DISABLED, "bias-off"},
        {GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME, "realtime"},
        {GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE, "hte"},
    };
    std::string text;
    for (const auto& [bit, name] : kNames) {
        if (!(flags & bit)) continue;
        if (!text.empty()) text += '+';
        text += name;
    }
    const std::uint64_t unknown = flags & ~(kValidFlags | GPIO_V2_LINE_FLAG_USED);
    if (unknown)
        text += (text.empty() ? "0x" : "+0x") + [unknown] {
            char buf[20];
            std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(unknown));
            return std::string(buf);
        }();
    return text.empty() ? "as-is" : text;
}

void FakeGpio::configure(unsigned line, std::uint64_t flags, bool value) {
    FakeGpioChip& c = *chip_;
    c.flags[line] = flags;
    if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
        // The pin level: the value as the line's active state, then the drive.
        const bool pin = value != ((flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0);
        const bool released = ((flags & GPIO_V2_LINE_FLAG_OPEN_DRAIN) && pin) ||
                              ((flags & GPIO_V2_LINE_FLAG_OPEN_SOURCE) && !pin);
        c.output[line] = !released;
        c.level[line] = pin;
        if (!released) c.everDriven |= std::uint64_t{1} << line;
    } else if (flags & GPIO_V2_LINE_FLAG_INPUT) {
        c.output[line] = false;
    }
}

// linereq_create(): the request checked as a whole, then its lines taken
// and set up one by one; a line that cannot be taken ends it, and the lines
// before it are released as they were left.
int FakeGpio::request(void* arg, int err) {
    FakeGpioChip& c = *chip_;
    auto* req = static_cast<gpio_v2_line_request*>(arg);
    const unsigned n = req->num_lines;
    std::string text =
        "REQUEST " + std::string(req->consumer, strnlen(req->consumer, sizeof req->consumer));
    for (unsigned i = 0; i < n && i < GPIO_V2_LINES_MAX; ++i) {
        const std::uint64_t f = lineFlags(req->config, i);
        text += ' ' + std::to_string(req->offsets[i]) + ':' + flagText(f);
        if (f & GPIO_V2_LINE_FLAG_OUTPUT) text += lineValue(req->config, i) ? "=1" : "=0";
    }
    log(text);
    if (err) return -err;
    if (n == 0 || n > GPIO_V2_LINES_MAX) return -EINVAL;
    if (!zero(req->padding)) return -EINVAL;
    if (const int r = validateConfig(req->config, n)) return r;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned line = req->offsets[i];
        if (line >= c.lines || line >= FakeGpioChip::kMaxLines) return -EINVAL;
        if (c.usedBy.count(line)) return -EBUSY;
        configure(line, lineFlags(req->config, i), lineValue(req->config, i));
    }
    c.requested = true;
    c.consumer = req->consumer;
    c.offsets.assign(req->offsets, req->offsets + n);
    req->fd = kFakeLinesFd;
    ++c.openFds;
    return 0;
}

// linereq_set_config(): checked as a whole, then applied line by line in
// request order; a line without a direction flag is left as it is.
int FakeGpio::setConfig(void* arg, int err) {
    FakeGpioChip& c = *chip_;
    const auto* lc = static_cast<const gpio_v2_line_config*>(arg);
    const auto n = static_cast<unsigned>(c.offsets.size());
    std::string text = "CONFIG";
    for (unsigned i = 0; i < n; ++i) {
        const std::uint64_t f = lineFlags(*lc, i);
        text += ' ' + std::to_string(c.offsets[i]) + ':' + flagText(f);
        if (f & GPIO_V2_LINE_FLAG_OUTPUT) text += lineValue(*lc, i) ? "=1" : "=0";
    }
    log(text);
    if (err) return -err;
    if (const int r = validateConfig(*lc, n)) return r;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint64_t f = lineFlags(*lc, i);
        if (f & (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT))
            configure(c.offsets[i], f, lineValue(*lc, i));
    }
    return 0;
}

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
    if (request == GPIO_V2_GET_LINE_IOCTL && fd == kFakeChipFd) return this->request(arg, err);
    if (request == GPIO_V2_LINE_SET_CONFIG_IOCTL && fd == kFakeLinesFd && c.requested)
        return setConfig(arg, err);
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
        if (!inRequest(v->mask, c.offsets.size())) return -EINVAL;
        for (unsigned i = 0; i < c.offsets.size(); ++i)
            if ((v->mask >> i & 1) && !(c.flags[c.offsets[i]] & GPIO_V2_LINE_FLAG_OUTPUT))
                return -EPERM;
        std::uint64_t lines = 0;
        for (unsigned i = 0; i < c.offsets.size(); ++i) {
            if (!(v->mask >> i & 1)) continue;
            const unsigned line = c.offsets[i];
            configure(line, c.flags[line], (v->bits >> i & 1) != 0);
            lines |= std::uint64_t{1} << (line & 63);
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
        if (!inRequest(v->mask, c.offsets.size())) return -EINVAL;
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
            const bool pin = c.output[line] ? c.level[line] : c.outside[line];
            const bool activeLow = (c.flags[line] & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
            if (pin != activeLow) bits |= std::uint64_t{1} << i;
        }
        v->bits = bits;
        return 0;
    }
    log("other");
    return -ENOTTY;
}

} // namespace kestro::test

#endif // __linux__
