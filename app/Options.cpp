#include "app/Options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/Catalogue.h"
#include "engine/ArgMatch.h"
#include "engine/SckTiming.h"

namespace kestro {

namespace {

// Flags that the front end reads and value options it parses itself; an
// argument that begins with one of them is never reported as unknown.
const char* const kFlags[] = {
    "/UNLOCKLPTPORT", "/CW",     "/CR",      "/FR",    "/FW",     "/FC",
    "/ERACE",         "/ERASE",  "/LOCK",    "/RESET", "/SPI",    "/ALTERA",
    "/ATMEL",         "/XILINX", "/NOSTART", "/FORCE", "/FORMAT="};

// The value options with their base (1: hexadecimal).
struct ValueOption {
    const char* text;
    int hex;
};
const ValueOption kValues[] = {{"/LOCKCODE=", 1}, {"/DELAY=", 0},  {"/SIZE=", 0},
                               {"/SIZEV=", 0},    {"/ADRESS=", 1}, {"/DELAYRESET=", 0},
                               {"/DI=", 0},       {"/LP=", 1},     {"/BP=", 0},
                               {"/LPTADDR=", 1},  {"/SP=", 0},     {"/PP=", 0}};

class Searches {
public:
    Searches(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // True when some argument begins with the option text.
    bool flag(const char* option) const {
        for (int i = 1; i < argc_; ++i) {
            if (compareArg(argv_[i], option, 0) == 0) return true;
        }
        return false;
    }

    // The first argument that carries a well-formed value; malformed ones are
    // passed over.
    bool value(const char* option, int hex, std::uint32_t& out) {
        buffer_.reset();
        for (int i = 1; i < argc_; ++i) {
            if (parseValueOption(argv_[i], option, buffer_, out, hex) == 0) return true;
        }
        return false;
    }

    // The argument that names a device, from the left: a device table name,
    // or another name of a device in the table. -1 when none does.
    int device(SPI_CHIP* const* table, int& index) const {
        for (int i = 1; i < argc_; ++i) {
            const int d = deviceNamed(table, argv_[i]);
            if (d >= 0) {
                index = d;
                return i;
            }
        }
        return -1;
    }

private:
    int argc_;
    char** argv_;
    ScratchBuffer buffer_;
};

// "/FORMAT=RAW", "/FORMAT=IHEX" or "/FORMAT=SREC"; the first one counts.
void imageFormatOption(int argc, char** argv, RunSettings& s) {
    static const char kOption[] = "/FORMAT=";
    for (int i = 1; i < argc; ++i) {
        if (compareArg(argv[i], kOption, 0) != 0) continue;
        const char* value = argv[i] + sizeof kOption - 1;
        if (!parseFormatName(value, s.imageFormat)) s.badImageFormat = argv[i];
        return;
    }
}

// "/ADDRESS=", the usual spelling, is taken as "/ADRESS=".
void respellAddress(int argc, char** argv) {
    static const char kTypo[] = "/ADDRESS=";
    for (int i = 1; i < argc; ++i) {
        if (compareArg(argv[i], kTypo, 0) == 0) {
            char* d = argv[i] + 2;
            std::memmove(d, d + 1, std::strlen(d + 1) + 1);
        }
    }
}

// Letters, then a digit, then letters and digits: the shape of a part name
// (ATTINY1616, M4809).
bool looksLikeDevice(const char* arg) {
    int i = 0;
    while (arg[i] >= 'A' && arg[i] <= 'Z') ++i;
    if (i == 0 || !(arg[i] >= '0' && arg[i] <= '9')) return false;
    for (; arg[i] != 0; ++i) {
        const char c = arg[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Up to three devices of table whose names (or other names) come nearest to
// arg, each as its nearest spelling, in lower case.
std::string nearestDevices(SPI_CHIP* const* table, const char* arg) {
    struct Near {
        std::size_t distance;
        int device;
        std::string name;
    };
    std::vector<Near> best;
    auto consider = [&](const char* name, int device) {
        const std::size_t d = editDistance(arg, name);
        for (Near& n : best) {
            if (n.device != device) continue;
            if (d < n.distance) n = {d, device, name};
            return;
        }
        best.push_back({d, device, name});
    };
    for (int d = 0; table[d] != nullptr; ++d) {
        consider(table[d]->deviceName(), d);
        for (const DeviceAlias& a : deviceAliases()) {
            if (std::strcmp(a.device, table[d]->deviceName()) == 0) consider(a.name, d);
        }
    }
    std::stable_sort(best.begin(), best.end(),
                     [](const Near& x, const Near& y) { return x.distance < y.distance; });
    std::string text;
    for (std::size_t i = 0; i < best.size() && i < 3; ++i) {
        if (i != 0) text += ", ";
        text += lowerCase(best[i].name);
    }
    return text;
}

// A value of "/LPTADDR=" must name a parallel port: its three registers above
// the motherboard's own devices (interrupt controllers, timer, DMA, below
// 0x100), clear of the PCI configuration ports (CF8-CFF), within 16 bits.
bool portBaseAllowed(std::uint32_t base) {
    if (base < 0x100 || base > 0xFFFD) return false;
    return base + 2 < 0xCF8 || base > 0xCFF;
}

// An existing file with something in it that an unnamed read would replace.
bool holdsData(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

} // namespace

int deviceNamed(SPI_CHIP* const* table, const char* arg) {
    if (isPathArgument(arg)) return -1;
    const int len = textLength(arg);
    for (int d = 0; table[d] != nullptr; ++d) {
        const char* name = table[d]->deviceName();
        if (textLength(name) == len && compareArg(arg, name, 0) == 0) return d;
    }
    if (const char* name = aliasedDevice(arg)) {
        for (int d = 0; table[d] != nullptr; ++d) {
            if (std::strcmp(table[d]->deviceName(), name) == 0) return d;
        }
    }
    return -1;
}

bool parseOptions(int argc, char** argv, SPI_CHIP* const* table, RunSettings& s) {
    s.imageName = argv[1];
    const std::vector<std::string> typed(argv, argv + argc);
    for (int i = 1; i < argc; ++i) upperCase(argv[i]);
    respellAddress(argc, argv);

    Searches find(argc, argv);
    std::uint32_t v = 0;

    if (find.flag("/UNLOCKLPTPORT")) s.unlock = 1;
    if (find.flag("/CW")) {
        s.mode = kModeCodeWrite;
        s.eraseFirst = 0;
    }
    if (find.flag("/CWE")) {
        s.mode = kModeCodeWrite;
        s.eraseFirst = 1;
    }
    if (find.flag("/CR")) s.mode = kModeCodeRead;
    if (find.flag("/FR")) s.mode = kModeEepromRead;
    if (find.flag("/FW")) s.mode = kModeEepromWrite;
    if (find.flag("/FC")) s.mode = kModeEepromErase;
    const int deviceArg = find.device(table, s.device);
    if (find.flag("/ERACE")) s.mode = kModeChipErase;
    if (find.flag("/ERASE")) s.mode = kModeChipErase;
    // Also every "/LOCKCODE=" argument: a lock code alone selects lock mode.
    if (find.flag("/LOCK")) s.mode = kModeLock;
    if (find.flag("/RESET")) s.mode = kModeResetCpu;
    if (find.flag("/SPI")) s.cable = 0;
    if (find.flag("/ALTERA")) s.cable = 1;
    if (find.flag("/ATMEL")) s.cable = 2;
    if (find.flag("/XILINX")) s.cable = 3;
    if (find.value("/LOCKCODE=", 1, v)) s.lockCode = static_cast<std::uint8_t>(v & 0xFF);
    if (find.value("/DELAY=", 0, v)) s.exitDelay = static_cast<std::uint8_t>(v & 0xFF);
    if (find.value("/SIZE=", 0, v)) s.size = v;
    if (find.value("/SIZEV=", 0, v)) s.verifySize = v;
    if (find.value("/ADRESS=", 1, v)) {
        s.startAddress = v;
        s.startAddressGiven = true;
    }
    if (find.value("/DELAYRESET=", 0, v)) s.resetDelay = v;
    if (find.value("/DI=", 0, v)) s.initialDelay = v;
    // The first well-formed value ends the search even when it is not 1 or 2.
    if (find.value("/LP=", 1, v) && (v == 1 || v == 2)) s.lpt = static_cast<int>(v);

    imageFormatOption(argc, argv, s);

    SPI_CHIP& chip = *table[s.device];
    if (find.value("/BP=", 0, v) && v != 0) chip.setBeforePulse(static_cast<int>(v));
    if (find.value("/SP=", 0, v) && v != 0) chip.setPulseWidth(static_cast<int>(v));
    if (find.value("/PP=", 0, v) && v != 0) chip.setAfterPulse(static_cast<int>(v));

    // What the selected device's own options read, and whether one of them
    // replaces the main operation.
    std::vector<bool> deviceUses(static_cast<std::size_t>(argc)), deviceMalformed(deviceUses);
    bool deviceOperation = false;
    {
        ArgProbe probe(argc);
        chip.extendedOperation(argc, argv);
        for (int i = 1; i < argc; ++i) {
            deviceUses[static_cast<std::size_t>(i)] = probe.used(i);
            deviceMalformed[static_cast<std::size_t>(i)] = probe.malformed(i);
        }
        deviceOperation = probe.operation();
    }

    // Every argument but the image: known, or reported.
    bool ok = true;
    ScratchBuffer buffer;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        const char* as = typed[static_cast<std::size_t>(i)].c_str();
        // Checked on its own below.
        if (compareArg(arg, "/LPTADDR=", 0) == 0) continue;
        bool known = deviceUses[static_cast<std::size_t>(i)];
        bool malformed = deviceMalformed[static_cast<std::size_t>(i)];
        for (const char* f : kFlags) known = known || compareArg(arg, f, 0) == 0;
        known = known || compareArg(arg, "/CLOCK=", 0) == 0 || compareArg(arg, "/SCK=", 0) == 0;
        for (const ValueOption& o : kValues) {
            std::uint32_t ignored = 0;
            const int r = parseValueOption(arg, o.text, buffer, ignored, o.hex);
            if (r == 0) known = true;
            if (r > 0 && r != 4) malformed = true;
        }
        const int names = deviceNamed(table, arg);
        if (malformed) {
            std::fprintf(stderr, "kestro: malformed value in '%s' ignored\n", as);
        } else if (i != deviceArg && names >= 0 && names != s.device) {
            std::fprintf(stderr, "kestro: '%s' ignored: %s is named first\n", as,
                         chip.deviceName());
        } else if (known || names >= 0) {
            continue;
        } else if (deviceArg < 0 && !s.unlock && looksLikeDevice(arg)) {
            // The default device would be driven in its place; an unlock run
            // drives none, so there it is only reported.
            std::fprintf(stderr, "kestro: no device is named '%s'; the nearest are %s\n", as,
                         nearestDevices(table, arg).c_str());
            ok = false;
        } else {
            std::fprintf(stderr, "kestro: unknown argument '%s' ignored\n", as);
        }
    }

    // SCK from the chip's clock: a value that is not a frequency stops the run.
    SckRequest sck;
    for (int i = 2; i < argc; ++i) {
        std::string why;
        if (sckOption(argv[i], sck, why) < 0) {
            std::fprintf(stderr, "kestro: %s: %s\n", typed[static_cast<std::size_t>(i)].c_str(),
                         why.c_str());
            ok = false;
        }
    }
    chip.setSckRequest(sck);

    // A port the user did not name is never driven in place of the one named.
    bool portGiven = false;
    for (int i = 1; i < argc; ++i) {
        const int r = parseValueOption(argv[i], "/LPTADDR=", buffer, v, 1);
        if (r == 0 && portBaseAllowed(v)) {
            if (!portGiven) chip.setUserAddress(static_cast<int>(v));
            portGiven = true;
        } else if (r == 0 || (r > 0 && r != 4)) {
            std::fprintf(
                stderr,
                "kestro: %s names no parallel port: a port address is hexadecimal, 100 to FFFD, "
                "outside CF6-CFF\n",
                typed[static_cast<std::size_t>(i)].c_str());
            ok = false;
        }
    }

    // With no mode named the run reads the code memory into the image: never
    // over a file the user may have meant to write.
    const bool namedRead = find.flag("/CR");
    if (ok && s.mode == kModeCodeRead && !namedRead && !s.unlock && !deviceOperation &&
        holdsData(s.imageName)) {
        std::fprintf(stderr,
                     "kestro: %s exists and no mode was given: give /cr to read the chip "
                     "over it\n",
                     s.imageName.c_str());
        ok = false;
    }

    chip.setJob(s.imageName.c_str(), s.startAddress, s.size, s.mode);
    return ok;
}

} // namespace kestro
