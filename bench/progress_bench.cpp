// Progress lines into a log: what the filter between the program and a pipe
// costs per line, and how much of the text of a whole ATmega2560 read (one
// line per byte, 1.1 ms of port time each) it passes on.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/ProgressLog.h"

using namespace kestro;

int main() {
    constexpr unsigned long kBytes = 256 * 1024;
    constexpr std::uint64_t kMicrosPerByte = 1100;
    ProgressFilter filter;
    std::string out;
    std::size_t in = 0, passed = 0;
    char line[64];
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned long a = 0; a < kBytes; ++a) {
        const int n = std::snprintf(line, sizeof line, "  ADR=%05lx DATA=%02x\r", a, 0xFFu);
        in += static_cast<std::size_t>(n);
        out.clear();
        filter.write(line, static_cast<std::size_t>(n), a * kMicrosPerByte, out);
        passed += out.size();
    }
    out.clear();
    filter.write("  size file x = 262144\n", 23, kBytes * kMicrosPerByte, out);
    passed += out.size();
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / kBytes;
    std::printf("ATmega2560 read, %lu progress lines: %zu bytes in, %zu bytes out, %.0f ns a line "
                "(formatting included)\n",
                kBytes, in, passed, ns);
}
