// Image file figures: parsing and writing the text formats for the largest
// flash (256 KiB, ATmega2560), and a whole read committed through the
// writer's temporary file.
//
//   image_bench [FOLDER]   FOLDER for the written files (default: the
//                          system's temporary folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/ImageData.h"
#include "image/ImageFile.h"
#include "image/IntelHex.h"
#include "image/SRecord.h"

using namespace kestro;

namespace {

template <class Body>
double millis(int rounds, Body body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) body();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / rounds;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    std::vector<std::uint8_t> flash(256 * 1024);
    unsigned x = 1;
    for (auto& b : flash) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);

    const std::string hex = writeIntelHex(0, flash);
    const std::string srec = writeSRecords(0, flash);
    const std::vector<std::uint8_t> hexText(hex.begin(), hex.end());
    const std::vector<std::uint8_t> srecText(srec.begin(), srec.end());
    const int rounds = 10;

    std::printf("256 KiB flash: Intel HEX %zu bytes, S-records %zu bytes\n", hex.size(),
                srec.size());
    std::printf("  write Intel HEX      %8.2f ms\n",
                millis(rounds, [&] { (void)writeIntelHex(0, flash).size(); }));
    std::printf("  write S-records      %8.2f ms\n",
                millis(rounds, [&] { (void)writeSRecords(0, flash).size(); }));
    std::printf("  parse + lay out HEX  %8.2f ms\n", millis(rounds, [&] {
                    std::vector<Segment> s;
                    std::string e;
                    FlatImage f;
                    if (!parseIntelHex(hexText, s, e) || !flatten(s, f, e)) std::abort();
                }));
    std::printf("  parse + lay out SREC %8.2f ms\n", millis(rounds, [&] {
                    std::vector<Segment> s;
                    std::string e;
                    FlatImage f;
                    if (!parseSRecords(srecText, s, e) || !flatten(s, f, e)) std::abort();
                }));
    for (const char* name : {"kestro-bench.bin", "kestro-bench.hex"}) {
        const std::string path = (folder / name).string();
        std::printf("  read into %-17s %6.2f ms (CASHW put per byte, close, rename)\n", name,
                    millis(rounds, [&] {
                        CASHW w;
                        if (w.open(path.c_str(), kImageBuffer) != 0) std::abort();
                        for (std::uint8_t b : flash) w.put(b);
                        if (w.close() != 0) std::abort();
                    }));
        std::filesystem::remove(path);
    }
    return 0;
}
