// Progress lines into a pipe or a log. A line that ends in a carriage return
// overwrites the one before it on a terminal; in a file every one of them
// stays, and a read of the largest flash leaves megabytes of them. When
// standard output is not a terminal, such lines are passed on at most once
// per interval of the clock; the one held back is passed on before the next
// other output, so each loop's last address and count stay in the log.
// KESTRO_PROGRESS=all passes every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestro {

constexpr std::uint64_t kProgressIntervalMicros = 100000;

class ProgressFilter {
public:
    // Text written at time now (microseconds of the clock); what is to reach
    // the output is appended to out.
    void write(const char* data, std::size_t size, std::uint64_t now, std::string& out);
    // The end of the output: the line held back, if any.
    void finish(std::string& out);

private:
    std::string line_;     // the line being collected
    std::string held_;     // a progress line not yet passed on
    bool midLine_ = false; // part of the current line already went out
    bool shown_ = false;   // a progress line went out at lastShown_
    std::uint64_t lastShown_ = 0;
};

// Puts the filter between the program and standard output when that is not
// a terminal and KESTRO_PROGRESS is not "all" (where the C library lets a
// stream be built on a function; elsewhere every line goes out).
void installProgressLog();

} // namespace kestro
