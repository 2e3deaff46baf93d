// A stand-in for a DlPortIO library: 64 KiB of port registers that read back
// what was written, and a trace of the first calls. The trace can be read
// through fakeDlPortIoTrace() or, when KESTRO_FAKE_DLPORTIO_TRACE names a
// file, is written there (with the call counts) when the library unloads.
#include <cstdio>
#include <cstdlib>

namespace {

unsigned char gRegisters[65536];
char gTrace[4096];
unsigned long gTraceLength = 0;
unsigned long gReads = 0;
unsigned long gWrites = 0;

void note(const char* fmt, unsigned port, unsigned value) {
    char entry[32];
    const int n = std::snprintf(entry, sizeof entry, fmt, port, value);
    if (n <= 0 || gTraceLength + static_cast<unsigned long>(n) >= sizeof gTrace) return;
    for (int i = 0; i < n; ++i) gTrace[gTraceLength++] = entry[i];
    gTrace[gTraceLength] = 0;
}

__attribute__((destructor)) void saveTrace() {
    const char* path = std::getenv("KESTRO_FAKE_DLPORTIO_TRACE");
    if (path == nullptr) return;
    if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "reads=%lu writes=%lu\n%s\n", gReads, gWrites, gTrace);
        std::fclose(f);
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned char DlPortReadPortUchar(unsigned short port) {
    ++gReads;
    note("R%x ", port, 0);
    return gRegisters[port];
}

#if !defined(FAKE_DLPORTIO_NO_WRITE)
__attribute__((visibility("default"))) void DlPortWritePortUchar(unsigned short port,
                                                                 unsigned char value) {
    ++gWrites;
    note("W%x=%02x ", port, value);
    gRegisters[port] = value;
}
#endif

__attribute__((visibility("default"))) const char* fakeDlPortIoTrace() {
    return gTrace;
}

__attribute__((visibility("default"))) void fakeDlPortIoReset() {
    gTraceLength = 0;
    gTrace[0] = 0;
    gReads = gWrites = 0;
    for (unsigned char& r : gRegisters) r = 0;
}
}
