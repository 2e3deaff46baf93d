#include "app/ProgressLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/Host.h"

#if defined(__GLIBC__)
#include <unistd.h>

#include <cerrno>
#endif

namespace kestro {

void ProgressFilter::write(const char* data, std::size_t size, std::uint64_t now,
                           std::string& out) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (midLine_) {
            out += c;
            if (c == '\n' || c == '\r') midLine_ = false;
            continue;
        }
        line_ += c;
        if (c == '\r') {
            if (!shown_ || now - lastShown_ >= kProgressIntervalMicros) {
                out += line_;
                held_.clear();
                shown_ = true;
                lastShown_ = now;
            } else {
                held_.swap(line_);
            }
            line_.clear();
        } else if (c == '\n') {
            out += held_;
            out += line_;
            held_.clear();
            line_.clear();
        }
    }
    // A line without its end yet (a prompt waiting for its answer) goes out
    // now; the rest of it follows as it comes.
    if (!line_.empty()) {
        out += held_;
        out += line_;
        held_.clear();
        line_.clear();
        midLine_ = true;
    }
}

void ProgressFilter::finish(std::string& out) {
    out += held_;
    out += line_;
    held_.clear();
    line_.clear();
}

#if defined(__GLIBC__)
namespace {

ProgressFilter gFilter;

bool writeAll(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t filterWrite(void*, const char* data, std::size_t size) {
    static std::string out; // keeps its room from line to line
    out.clear();
    gFilter.write(data, size, clock().monotonicMicros(), out);
    return writeAll(out) ? static_cast<ssize_t>(size) : -1;
}

void finishProgressLog() {
    std::fflush(stdout);
    std::string out;
    gFilter.finish(out);
    writeAll(out);
}

} // namespace
#endif

void installProgressLog() {
    const char* every = std::getenv("KESTRO_PROGRESS");
    if (every != nullptr && std::strcmp(every, "all") == 0) return;
#if defined(__GLIBC__)
    if (isatty(STDOUT_FILENO)) return;
    cookie_io_functions_t io{};
    io.write = filterWrite;
    FILE* filtered = fopencookie(nullptr, "w", io);
    if (filtered == nullptr) return;
    std::setvbuf(filtered, nullptr, _IOLBF, BUFSIZ);
    std::fflush(stdout);
    stdout = filtered;
    // Each progress line reaches the filter when it is printed, so that the
    // filter sees its time.
    setProgressFlush(true);
    std::atexit(finishProgressLog);
#endif
}

} // namespace kestro
