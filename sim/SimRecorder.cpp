#include "sim/SimRecorder.h"

#include <cerrno>
#include <cstring>

namespace kestro::sim {
namespace {

std::FILE* openFor(const std::string& path, const char* what, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        error = std::string("cannot write the simulator ") + what + " " + path + ": " +
                std::strerror(errno);
    return f;
}

} // namespace

// ---- trace ------------------------------------------------------------------

TraceWriter::~TraceWriter() {
    close();
}

bool TraceWriter::open(const std::string& path, const char* chip, const char* cable,
                       std::string& error) {
    file_ = openFor(path, "trace", error);
    if (!file_) return false;
    std::fprintf(file_, "# kestro simulator: %s on the %s cable\n", chip, cable);
    std::fprintf(file_, "# virtual time (us), bytes in (MOSI) -> bytes out (MISO), instruction\n");
    return true;
}

void TraceWriter::frame(std::uint64_t timeNs, const std::uint8_t* in, const std::uint8_t* out,
                        int count, const char* what, bool lost) {
    if (!file_) return;
    std::fprintf(file_, "%14llu.%03u ", static_cast<unsigned long long>(timeNs / 1000),
                 static_cast<unsigned>(timeNs % 1000));
    for (int i = 0; i < count; ++i) std::fprintf(file_, " %02X", in[i]);
    std::fputs(" ->", file_);
    for (int i = 0; i < count; ++i) std::fprintf(file_, " %02X", out[i]);
    std::fprintf(file_, "  %s%s\n", what, lost ? " (lost: busy)" : "");
}

bool TraceWriter::close() {
    if (!file_) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

// ---- value-change dump --------------------------------------------------------

VcdWriter::~VcdWriter() {
    close(lastTime_);
}

bool VcdWriter::open(const std::string& path, const char* chip, const char* cable,
                     std::string& error) {
    file_ = openFor(path, "waveform", error);
    if (!file_) return false;
    std::fprintf(file_,
                 "$comment kestro simulator: %s on the %s cable, levels at the target $end\n"
                 "$timescale 1ns $end\n"
                 "$scope module target $end\n"
                 "$var wire 1 ! SCK $end\n"
                 "$var wire 1 \" MOSI $end\n"
                 "$var wire 1 # MISO $end\n"
                 "$var wire 1 $ RESET $end\n"
                 "$var wire 1 %% ENABLE $end\n"
                 "$upscope $end\n"
                 "$enddefinitions $end\n",
                 chip, cable);
    return true;
}

void VcdWriter::change(std::uint64_t timeNs, const PinLevels& now) {
    if (!file_) return;
    const bool first = !started_;
    if (!first && now.sck == last_.sck && now.mosi == last_.mosi && now.miso == last_.miso &&
        now.reset == last_.reset && now.enable == last_.enable)
        return;
    std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(timeNs));
    if (first) std::fputs("$dumpvars\n", file_);
    if (first || now.sck != last_.sck) std::fprintf(file_, "%d!\n", now.sck ? 1 : 0);
    if (first || now.mosi != last_.mosi) std::fprintf(file_, "%d\"\n", now.mosi ? 1 : 0);
    if (first || now.miso != last_.miso) std::fprintf(file_, "%d#\n", now.miso ? 1 : 0);
    if (first || now.reset != last_.reset) std::fprintf(file_, "%c$\n", now.reset);
    if (first || now.enable != last_.enable) std::fprintf(file_, "%d%%\n", now.enable ? 1 : 0);
    if (first) std::fputs("$end\n", file_);
    started_ = true;
    last_ = now;
    lastTime_ = timeNs;
}

bool VcdWriter::close(std::uint64_t timeNs) {
    if (!file_) return true;
    if (timeNs > lastTime_) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(timeNs));
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

} // namespace kestro::sim
