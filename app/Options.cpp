#include "app/Options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/ImageJob.h"
#include "devices/Catalogue.h"
#include "engine/ArgMatch.h"
#include "engine/SckTiming.h"

namespace kestro {

namespace {

// The front end's options, one a line: the text an argument begins with and
// what its value is. Adding an option is adding its line here and asking the
// record for it where it is used.
enum class Value { kNone, kHex, kDecimal, kText };
enum class Kind { kMode, kOption };
struct FrontOption {
    const char* text;
    Value value;
    Kind kind;
};
// clang-format off
const FrontOption kFrontOptions[] = {
    {"/CW",            Value::kNone,    Kind::kMode},
    {"/CWE",           Value::kNone,    Kind::kMode},
    {"/CR",            Value::kNone,    Kind::kMode},
    {"/FR",            Value::kNone,    Kind::kMode},
    {"/FW",            Value::kNone,    Kind::kMode},
    {"/FC",            Value::kNone,    Kind::kMode},
    {"/ERASE",         Value::kNone,    Kind::kMode},
    {"/ERACE",         Value::kNone,    Kind::kMode},
    {"/LOCK",          Value::kNone,    Kind::kMode},
    {"/LOCKCODE=",     Value::kHex,     Kind::kMode}, // a lock code alone selects lock mode
    {"/RESET",         Value::kNone,    Kind::kMode},
    {"/UNLOCKLPTPORT", Value::kNone,    Kind::kOption},
    {"/SPI",           Value::kNone,    Kind::kOption},
    {"/ALTERA",        Value::kNone,    Kind::kOption},
    {"/ATMEL",         Value::kNone,    Kind::kOption},
    {"/XILINX",        Value::kNone,    Kind::kOption},
    {"/NOSTART",       Value::kNone,    Kind::kOption},
    {"/FORCE",         Value::kNone,    Kind::kOption},
    {"/YES",           Value::kNone,    Kind::kOption},
    {"/FUSES",         Value::kNone,    Kind::kOption},
    {"/FORMAT=",       Value::kText,    Kind::kOption},
    {"/CLOCK=",        Value::kText,    Kind::kOption},
    {"/SCK=",          Value::kText,    Kind::kOption},
    {"/DELAY=",        Value::kDecimal, Kind::kOption},
    {"/SIZE=",         Value::kDecimal, Kind::kOption},
    {"/SIZEV=",        Value::kDecimal, Kind::kOption},
    {"/ADRESS=",       Value::kHex,     Kind::kOption},
    {"/DELAYRESET=",   Value::kDecimal, Kind::kOption},
    {"/DI=",           Value::kDecimal, Kind::kOption},
    {"/LP=",           Value::kHex,     Kind::kOption},
    {"/BP=",           Value::kDecimal, Kind::kOption},
    {"/SP=",           Value::kDecimal, Kind::kOption},
    {"/PP=",           Value::kDecimal, Kind::kOption},
    {"/LPTADDR=",      Value::kHex,     Kind::kOption},
};
// clang-format on

enum class Role { kUnclaimed, kImage, kMode, kOption, kDevice, kDeviceOption };

// What one argument was taken for.
struct Claim {
    Role role = Role::kUnclaimed;
    const char* option = nullptr; // the option text it begins with
    Value value = Value::kNone;
    bool malformed = false;
    bool setting = false; // a device option that sets something, not an operation
    std::uint32_t number = 0;
};

// The command line as one record: each argument, upper-cased and as typed,
// with what it was taken for. Filled once; every question about the command
// line is asked here.
class ArgRecord {
public:
    // Upper-cases argv in place; the arguments as typed are kept.
    ArgRecord(int argc, char** argv) : argv_(argv), typed_(argv, argv + argc), claims_(argc) {
        for (int i = 1; i < argc; ++i) upperCase(argv[i]);
    }

    int size() const { return static_cast<int>(claims_.size()); }
    const char* arg(int i) const { return argv_[i]; }
    const std::string& typed(int i) const { return typed_[static_cast<std::size_t>(i)]; }
    char** argv() const { return argv_; }
    Claim& at(int i) { return claims_[static_cast<std::size_t>(i)]; }
    const Claim& at(int i) const { return claims_[static_cast<std::size_t>(i)]; }

    // The arguments that begin with exactly this option (the longest one they match).
    std::vector<int> all(const char* option) const {
        std::vector<int> found;
        for (int i = 1; i < size(); ++i)
            if (at(i).option != nullptr && std::strcmp(at(i).option, option) == 0)
                found.push_back(i);
        return found;
    }
    bool has(const char* option) const { return !all(option).empty(); }
    // The value of an option given (once, or each time with the same value).
    bool number(const char* option, std::uint32_t& out) const {
        for (int i : all(option)) {
            if (at(i).malformed) continue;
            out = at(i).number;
            return true;
        }
        return false;
    }
    std::string text(const char* option) const {
        const std::vector<int> found = all(option);
        return found.empty() ? std::string() : arg(found.front()) + std::strlen(option);
    }

private:
    char** argv_;
    std::vector<std::string> typed_;
    std::vector<Claim> claims_;
};

// The front-end option an upper-cased argument begins with, the longest of
// those it matches ("/CWE" over "/CW", "/LOCKCODE=" over "/LOCK").
const FrontOption* frontOption(const char* arg) {
    const FrontOption* best = nullptr;
    for (const FrontOption& o : kFrontOptions) {
        if (compareArg(arg, o.text, 0) != 0) continue;
        if (best == nullptr || std::strlen(o.text) > std::strlen(best->text)) best = &o;
    }
    return best;
}

// "/ADDRESS=", the usual spelling, is taken as "/ADRESS=".
void respellAddress(int argc, char** argv) {
    static const char kTypo[] = "/ADDRESS=";
    for (int i = 2; i < argc; ++i) {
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

namespace {

// Option names as the user types them: lower case, "=" kept.
std::string shown(const char* option) {
    return lowerCase(option);
}

// What remains of an argument once its dashes and slash are taken off, and
// its value: "--CWE" and "-CWE" are "CWE", "/WFUSEE=C0" is "WFUSEE".
std::string bareName(const char* arg) {
    std::string a = arg;
    const std::size_t lead = a.find_first_not_of("-/");
    a = lead == std::string::npos ? std::string() : a.substr(lead);
    const std::size_t eq = a.find('=');
    return eq == std::string::npos ? a : a.substr(0, eq);
}

std::string bareOption(const char* option) {
    return bareName(option);
}

// The option (front end or device) nearest to arg: the same name with other
// dashes, or one or two letters away. Empty when none is that near.
std::string nearestOption(const char* arg, const std::vector<const char*>& options) {
    const std::string name = bareName(arg);
    if (name.empty()) return {};
    std::size_t best = 3;
    std::string found;
    for (const char* o : options) {
        const std::size_t d = editDistance(name, bareOption(o));
        const std::size_t allowed = name.size() <= 3 ? 1 : 2;
        if (d < best && d <= allowed) {
            best = d;
            found = o;
        }
    }
    return found;
}

// The conventional ways in that only work alone on the command line.
bool isHelpWord(const char* upper) {
    for (const char* w : {"--HELP", "-H", "/?", "--USAGE", "-HELP", "HELP", "USAGE", "--VERSION",
                          "-V", "VERSION", "-?"})
        if (std::strcmp(upper, w) == 0) return true;
    return false;
}

const char* helpHint(const char* upper) {
    const std::string b = bareName(upper);
    return b == "V" || b == "VERSION" ? "kestro --version prints the version"
                                      : "kestro --help prints the usage";
}

bool existsAsFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
}

// The device options whose text begins with "/W" write the chip; "/RUSP"
// reads into the image and "/WUSP" writes from it.
bool deviceWrites(const char* option) {
    return option[0] == '/' && option[1] == 'W';
}
bool usesImage(const char* option) {
    return std::strcmp(option, "/RUSP") == 0 || std::strcmp(option, "/WUSP") == 0;
}

// Whether an upper-cased argument is, letter for letter, a flag option that a
// device of table reads.
bool namesOptionOfAnotherDevice(SPI_CHIP* const* table, const char* arg) {
    char* probeArgs[] = {const_cast<char*>("kestro"), const_cast<char*>("")};
    for (int d = 0; table[d] != nullptr; ++d) {
        ArgProbe probe(2);
        table[d]->extendedOperation(2, probeArgs);
        for (const char* o : probe.searched())
            if (std::strcmp(o, arg) == 0) return true;
    }
    return false;
}

void refuse(const std::string& text) {
    std::fprintf(stderr, "kestro: %s; nothing was done\n", text.c_str());
}

// One parse: the record, the device table, the settings it fills, and
// whether the run may go on.
struct Parse {
    Parse(ArgRecord& r, SPI_CHIP* const* t, RunSettings& settings)
        : rec(r), table(t), s(settings), argv(r.argv()), argc(r.size()) {}

    ArgRecord& rec;
    SPI_CHIP* const* table;
    RunSettings& s;
    char** const argv; // upper-cased
    const int argc;
    bool ok = true;
    std::vector<const char*> deviceNames; // the options the selected device reads
    bool lptFallback = false;             // /LP= named no port kestro knows
    std::uint32_t lptAsked = 0;

    // The selected device: the default until claimArguments names one.
    SPI_CHIP& chip() const { return *table[s.device]; }
    std::string quoted(int i) const { return "'" + rec.typed(i) + "'"; }

    // The phases, in this order.
    void claimArguments();
    void claimDeviceOptions();
    void reportStrays();
    void readSettings();
    bool planRun();
};

// The front end's options and the device names, from argument 2 on; the
// image names the device when nothing after it does.
void Parse::claimArguments() {
    // The front end's options and the device names.
    int deviceArg = -1;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        Claim& c = rec.at(i);
        if (isPathArgument(arg)) continue;
        const int d = deviceNamed(table, arg);
        if (d >= 0) {
            c.role = Role::kDevice;
            if (deviceArg < 0) {
                deviceArg = i;
                s.device = d;
            } else if (d != s.device) {
                refuse(quoted(deviceArg) + " and " + quoted(i) + " name two devices");
                ok = false;
            }
            continue;
        }
        const FrontOption* o = frontOption(arg);
        if (o == nullptr) continue;
        c.role = o->kind == Kind::kMode ? Role::kMode : Role::kOption;
        c.option = o->text;
        c.value = o->value;
        if (o->value == Value::kHex || o->value == Value::kDecimal) {
            ScratchBuffer buffer;
            const int r = parseValueOption(arg, o->text, buffer, c.number, o->value == Value::kHex);
            c.malformed = r != 0;
        }
    }
    // The image may name the device too, when nothing after it does.
    if (deviceArg < 0) {
        const int d = deviceNamed(table, argv[1]);
        if (d >= 0) {
            deviceArg = 1;
            s.device = d;
        }
    }
    s.deviceGiven = deviceArg >= 0;
}

// What the selected device reads of what is left.
void Parse::claimDeviceOptions() {
    // The selected device's own options. A copy of the arguments keeps the
    // front end's claims out of the device's search.
    {
        std::vector<char*> args(argv, argv + argc);
        std::string blank;
        for (int i = 1; i < argc; ++i)
            if (rec.at(i).role != Role::kUnclaimed)
                args[static_cast<std::size_t>(i)] = blank.data();
        ArgProbe probe(argc);
        chip().extendedOperation(argc, args.data());
        for (int i = 2; i < argc; ++i) {
            if (!probe.used(i)) continue;
            // Options match by their beginning, but an argument that is
            // another device's option ("/RFUSEE" where only "/RFUSE" is
            // read) names that one: the device lacks it.
            if (std::strcmp(argv[i], probe.option(i)) != 0 &&
                namesOptionOfAnotherDevice(table, argv[i]))
                continue;
            Claim& c = rec.at(i);
            c.role = Role::kDeviceOption;
            c.option = probe.option(i);
            c.malformed = probe.malformed(i);
            c.setting = !probe.isOperation(i);
            if (c.option[std::strlen(c.option) - 1] == '=') {
                c.value = Value::kHex;
                ScratchBuffer buffer;
                if (!c.malformed) parseValueOption(argv[i], c.option, buffer, c.number, 1);
            }
        }
        deviceNames = probe.searched();
    }
    s.deviceOptionNames.assign(deviceNames.begin(), deviceNames.end());
}

// Malformed values, what nothing reads and options given two values: one
// line each.
void Parse::reportStrays() {
    // Malformed values and what nothing reads.
    std::vector<const char*> known;
    for (const FrontOption& o : kFrontOptions) known.push_back(o.text);
    known.insert(known.end(), deviceNames.begin(), deviceNames.end());
    for (int i = 2; i < argc; ++i) {
        const Claim& c = rec.at(i);
        if (c.malformed) {
            refuse(quoted(i) + ": the value of " + shown(c.option) + " is not a " +
                   (c.value == Value::kDecimal ? "decimal" : "hexadecimal") +
                   " number (0x before it reads it as hexadecimal)");
            ok = false;
            continue;
        }
        if (c.role != Role::kUnclaimed) continue;
        const char* arg = argv[i];
        std::string why = quoted(i) + " is no option";
        // Options are suggested for what looks like one, or spells one's name.
        std::string near = nearestOption(arg, known);
        if (arg[0] != '/' && arg[0] != '-' && bareName(arg) != bareOption(near.c_str()))
            near.clear();
        std::string other; // a device that has this option
        if (arg[0] == '/') {
            for (int d = 0; table[d] != nullptr && other.empty(); ++d) {
                ArgProbe probe(argc);
                table[d]->extendedOperation(argc, argv);
                // That very option, not one its beginning matches.
                const char* o = probe.used(i) ? probe.option(i) : nullptr;
                if (o != nullptr && (std::strcmp(o, arg) == 0 || o[std::strlen(o) - 1] == '='))
                    other = table[d]->deviceName();
            }
        }
        if (isPathArgument(arg)) {
            why += " (the image is the first argument)";
        } else if (isHelpWord(arg)) {
            why += " (" + std::string(helpHint(arg)) + " alone)";
        } else if (!near.empty() && bareName(arg) == bareOption(near.c_str())) {
            why += " (did you mean " + shown(near.c_str()) + "?)";
        } else if (!other.empty()) {
            why += " of the " + std::string(chip().deviceName()) + " (the " + other + " has it)";
        } else if (!near.empty()) {
            why += " (did you mean " + shown(near.c_str()) + "?)";
        } else if (!s.deviceGiven && looksLikeDevice(arg)) {
            why = "no device is named " + quoted(i) + "; the nearest are " +
                  nearestDevices(table, arg);
        }
        refuse(why);
        ok = false;
    }

    // One value per option.
    for (int i = 2; i < argc; ++i) {
        const Claim& c = rec.at(i);
        if (c.option == nullptr || c.malformed || c.value == Value::kNone) continue;
        for (int j = 2; j < i; ++j) {
            const Claim& e = rec.at(j);
            if (e.option == nullptr || e.malformed || std::strcmp(e.option, c.option) != 0)
                continue;
            const bool same =
                c.value == Value::kText ? std::strcmp(argv[i], argv[j]) == 0 : c.number == e.number;
            if (!same) {
                refuse(quoted(j) + " and " + quoted(i) + " give " + shown(c.option) +
                       " two values");
                ok = false;
            }
            break;
        }
    }
}

// The settings, asked of the record.
void Parse::readSettings() {
    // Settings.
    std::uint32_t v = 0;
    s.unlock = rec.has("/UNLOCKLPTPORT") ? 1 : 0;
    s.force = rec.has("/FORCE");
    s.yes = rec.has("/YES");
    s.fuseSections = rec.has("/FUSES");
    {
        const char* const cables[] = {"/SPI", "/ALTERA", "/ATMEL", "/XILINX"};
        std::string named;
        for (int k = 0; k < 4; ++k) {
            if (!rec.has(cables[k])) continue;
            if (!named.empty()) {
                refuse(named + " and " + shown(cables[k]) + " name two cables");
                ok = false;
            }
            named = shown(cables[k]);
            s.cable = k;
        }
    }
    if (rec.number("/LOCKCODE=", v)) s.lockCode = static_cast<std::uint8_t>(v & 0xFF);
    if (rec.number("/DELAY=", v)) s.exitDelay = static_cast<std::uint8_t>(v & 0xFF);
    if (rec.number("/SIZE=", v)) s.size = v;
    if (rec.number("/SIZEV=", v)) s.verifySize = v;
    if (rec.number("/ADRESS=", v)) {
        s.startAddress = v;
        s.startAddressGiven = true;
    }
    if (rec.number("/DELAYRESET=", v)) s.resetDelay = v;
    if (rec.number("/DI=", v)) s.initialDelay = v;
    // A port number other than 1 or 2 falls back to LPT1, said below.
    lptFallback = rec.number("/LP=", v) && v != 1 && v != 2;
    lptAsked = v;
    if (rec.number("/LP=", v) && !lptFallback) s.lpt = static_cast<int>(v);
    if (rec.has("/FORMAT=")) {
        const std::string value = rec.text("/FORMAT=");
        if (!parseFormatName(value, s.imageFormat))
            s.badImageFormat = rec.typed(rec.all("/FORMAT=").front());
    }
    if (rec.number("/BP=", v) && v != 0) chip().setBeforePulse(static_cast<int>(v));
    if (rec.number("/SP=", v) && v != 0) chip().setPulseWidth(static_cast<int>(v));
    if (rec.number("/PP=", v) && v != 0) chip().setAfterPulse(static_cast<int>(v));

    // SCK from the chip's clock: a value that is not a frequency stops the run.
    SckRequest sck;
    for (const char* option : {"/CLOCK=", "/SCK="}) {
        for (int i : rec.all(option)) {
            std::string why;
            if (sckOption(rec.argv()[i], sck, why) < 0) {
                std::fprintf(stderr, "kestro: %s: %s\n", rec.typed(i).c_str(), why.c_str());
                ok = false;
            }
        }
    }
    chip().setSckRequest(sck);

    // A port the user did not name is never driven in place of the one named.
    for (int i : rec.all("/LPTADDR=")) {
        if (rec.at(i).malformed) continue;
        if (portBaseAllowed(rec.at(i).number)) {
            chip().setUserAddress(static_cast<int>(rec.at(i).number));
        } else {
            std::fprintf(
                stderr,
                "kestro: %s names no parallel port: a port address is hexadecimal, 100 to FFFD, "
                "outside CF6-CFF\n",
                rec.typed(i).c_str());
            ok = false;
        }
    }
}

// Whether one run can do everything asked, and the steps it takes; true when
// nothing was asked and the run reads the code memory.
bool Parse::planRun() {
    // The operations asked for, and whether one run can do them all.
    const bool codeWrite = rec.has("/CW") || rec.has("/CWE");
    const bool erase = rec.has("/ERASE") || rec.has("/ERACE");
    const bool lock = rec.has("/LOCK") || rec.has("/LOCKCODE=");
    std::vector<std::string> deviceWriteArgs, deviceReadArgs, deviceSettings;
    std::vector<std::string> imageReaders, imageWriters; // as typed, to name them
    for (int i = 2; i < argc; ++i) {
        const Claim& c = rec.at(i);
        // An option given twice (with one value) counts once.
        if (c.option == nullptr || rec.all(c.option).front() != i) continue;
        if (c.role == Role::kDeviceOption) {
            std::vector<std::string>& into = c.setting                ? deviceSettings
                                             : deviceWrites(c.option) ? deviceWriteArgs
                                                                      : deviceReadArgs;
            into.push_back(argv[i]);
            if (usesImage(c.option))
                (deviceWrites(c.option) ? imageWriters : imageReaders).push_back(rec.typed(i));
        }
        const char* o = c.option;
        if (std::strcmp(o, "/FUSES") == 0) imageWriters.push_back(rec.typed(i));
        if (c.role != Role::kMode) continue;
        if (std::strcmp(o, "/CR") == 0 || std::strcmp(o, "/FR") == 0)
            imageReaders.push_back(rec.typed(i));
        if (std::strcmp(o, "/CW") == 0 || std::strcmp(o, "/CWE") == 0 || std::strcmp(o, "/FW") == 0)
            imageWriters.push_back(rec.typed(i));
    }
    auto joined = [](const std::vector<std::string>& names) {
        std::string t;
        for (std::size_t k = 0; k < names.size(); ++k)
            t += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
        return t;
    };
    std::vector<std::string> conflict;
    std::string because;
    // Everything the run would do, as typed, to name it in a refusal.
    std::vector<std::string> operations;
    for (int i = 2; i < argc; ++i) {
        const Claim& c = rec.at(i);
        if (c.role == Role::kMode || (c.role == Role::kDeviceOption && !c.setting))
            operations.push_back(rec.typed(i));
    }
    if (rec.has("/RESET") && operations.size() > rec.all("/RESET").size()) {
        conflict = operations;
        because = "a reset runs alone";
    } else if (s.unlock && !operations.empty()) {
        conflict = operations;
        conflict.insert(conflict.begin(), "/unlocklptport");
        because = "unlocking the port runs alone";
    } else if (imageReaders.size() > 1) {
        conflict = imageReaders;
        because = "one image file cannot hold two reads";
    } else if (!imageReaders.empty() && !imageWriters.empty()) {
        conflict = imageWriters;
        conflict.insert(conflict.end(), imageReaders.begin(), imageReaders.end());
        because = "the read would replace the image being written";
    } else if (rec.has("/FC") && rec.has("/FW")) {
        conflict = {rec.typed(rec.all("/FC").front()), rec.typed(rec.all("/FW").front())};
        because = "the EEPROM write replaces the erase";
    } else if (lock && !imageReaders.empty()) {
        conflict = operations;
        because = "a locked chip reads back scrambled";
    } else if (imageWriters.size() > 1 && (rec.has("/WUSP"))) {
        conflict = imageWriters;
        because = "one image cannot feed two memories and the user signature";
    } else if (deviceWriteArgs.size() > 1) {
        // The megaAVR drivers take several fuse bytes under one confirmation.
        bool batch = std::find_if(deviceNames.begin(), deviceNames.end(), [](const char* n) {
                         return std::strcmp(n, "/WFUSEH=") == 0;
                     }) != deviceNames.end();
        for (int i = 2; i < argc; ++i)
            if (rec.at(i).role == Role::kDeviceOption && deviceWrites(rec.at(i).option) &&
                std::strncmp(rec.at(i).option, "/WFUSE", 6) != 0)
                batch = false;
        if (!batch) {
            for (int i = 2; i < argc; ++i)
                if (rec.at(i).role == Role::kDeviceOption && deviceWrites(rec.at(i).option))
                    conflict.push_back(rec.typed(i));
            because = std::string("the ") + chip().deviceName() + " writes one of them a run";
        }
    }
    if (!conflict.empty()) {
        refuse(joined(conflict) + " cannot be done in one run: " + because);
        ok = false;
    }

    // The plan, in its fixed order: erase, code write, EEPROM erase and
    // write, fuse writes, lock; then the reads.
    auto add = [this](int mode) { s.steps.push_back({mode, {}}); };
    auto addDevice = [this, &deviceSettings](std::vector<std::string> args) {
        args.insert(args.end(), deviceSettings.begin(), deviceSettings.end());
        s.steps.push_back({-1, std::move(args)});
    };
    if (codeWrite) {
        s.eraseFirst = erase || rec.has("/CWE") ? 1 : 0;
        add(kModeCodeWrite);
    } else if (erase) {
        add(kModeChipErase);
    }
    if (rec.has("/FC")) add(kModeEepromErase);
    if (rec.has("/FW")) add(kModeEepromWrite);
    if (!deviceWriteArgs.empty()) addDevice(deviceWriteArgs);
    if (lock) add(kModeLock);
    if (rec.has("/CR")) add(kModeCodeRead);
    if (rec.has("/FR")) add(kModeEepromRead);
    for (const std::string& a : deviceReadArgs) addDevice({a});
    if (rec.has("/RESET")) add(kModeResetCpu);
    // /FUSES alone writes the image's fuse and lock bytes.
    const bool implicitRead = s.steps.empty() && !s.unlock && !s.fuseSections;
    if (implicitRead) add(kModeCodeRead);
    if (!s.steps.empty() && s.steps.front().mode >= 0) s.mode = s.steps.front().mode;
    return implicitRead;
}

} // namespace

bool RunSettings::has(int m) const {
    for (const RunStep& step : steps)
        if (step.mode == m) return true;
    return false;
}

bool RunSettings::writesChip() const {
    for (const RunStep& step : steps) {
        switch (step.mode) {
        case kModeCodeWrite:
        case kModeEepromWrite:
        case kModeLock:
        case kModeChipErase:
        case kModeEepromErase:
            return true;
        case -1:
            for (const std::string& a : step.deviceArgs)
                if (deviceWrites(a.c_str())) return true;
            break;
        default:
            break;
        }
    }
    return false;
}

bool parseOptions(int argc, char** argv, SPI_CHIP* const* table, RunSettings& s) {
    s.imageName = argv[1];
    ArgRecord rec(argc, argv);
    respellAddress(argc, argv);
    Parse p(rec, table, s);

    // Argument 1 is the image, whatever it looks like ("/crash.bin" too);
    // only the conventional help words, which no one names a file, stop here.
    rec.at(1).role = Role::kImage;
    // "kestro /unlocklptport", as the usage text shows it: the whole option
    // alone in the image's place (an unlock run touches no image).
    if (std::strcmp(argv[1], "/UNLOCKLPTPORT") == 0) {
        rec.at(1).role = Role::kOption;
        rec.at(1).option = "/UNLOCKLPTPORT";
    }
    if (isHelpWord(argv[1]) && !existsAsFile(s.imageName)) {
        refuse(p.quoted(1) + " only works alone on the command line: " + helpHint(argv[1]));
        p.ok = false;
    }
    p.claimArguments();
    p.claimDeviceOptions();
    p.reportStrays();
    p.readSettings();
    const bool implicitRead = p.planRun();
    bool ok = p.ok;
    SPI_CHIP& chip = p.chip();

    // With no mode named the run reads the code memory into the image: never
    // over a file the user may have meant to write.
    if (ok && implicitRead && imageHoldsData(s.imageName)) {
        std::fprintf(stderr,
                     "kestro: %s exists and no mode was given: give /cr to read the chip over it, "
                     "or a write (/cw, /cwe, /fw)\n",
                     s.imageName.c_str());
        ok = false;
    }

    if (ok && p.lptFallback)
        std::fprintf(stderr, "kestro: /lp=%X names no port kestro knows (1 or 2): LPT1 is used\n",
                     static_cast<unsigned>(p.lptAsked));

    chip.setJob(s.imageName.c_str(), s.startAddress, s.size, s.mode);
    return ok;
}

} // namespace kestro
