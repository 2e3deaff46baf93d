#include "app/Run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Console.h"
#include "app/ImageJob.h"
#include "app/Operations.h"
#include "app/Options.h"
#include "app/PortSelect.h"
#include "app/ProgressLog.h"
#include "app/Usage.h"
#include "devices/Catalogue.h"
#include "devices/ExtOptions.h"
#include "devices/Signatures.h"
#include "image/ElfImage.h"
#include "image/ImageFile.h"
#include "port/Host.h"
#include "port/PortIo.h"

namespace kestro {

namespace {

const char* const kCableNames[] = {" SPI", " ALTERA ByteBlaster", " ATMEL STK 200/300", " XILINX"};

void printBanner() {
    std::fputs(" --- PINWRIGHT V5.9J 07.04.2008 ---\n"
               "  W32 CONSOLE-VERSION (intel-386) W95-XP\n"
               "  DLPortIO (port95nt.exe) drivers need (MORLEX compatible)\n"
               "  for XP strongly it is recommended to use the driver Lptnixbar.sys\n"
               "  Lptnixbar.sys driver package: see docs/ports.md (in share/doc/kestro)\n"
               "\n"
               "  ESC - Exit\n",
               stdout);
    std::fflush(stdout);
}

// Signature bytes 16 to a line; nothing at all when there are none. The first
// three are kept in first; returns how many bytes there were.
int printSignature(SPI_CHIP& chip, unsigned char (&first)[3]) {
    unsigned char b = 0;
    if (chip.readSignatureByte(0, b) < 0) return 0;
    first[0] = b;
    std::printf("  Chip signature:\n  %02x", b);
    int onLine = 1;
    int i = 1;
    for (; chip.readSignatureByte(i, b) >= 0; ++i) {
        if (i < 3) first[i] = b;
        if (onLine == 16) {
            std::fputc('\n', stdout);
            onLine = 0;
        }
        std::printf("  %02x", b);
        ++onLine;
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return i;
}

// The exit delay. Escape (or a signal) ends it early: nothing is left to
// protect at this point.
void exitDelay(unsigned seconds) {
    SecondsDeadline d;
    d.start(seconds);
    while (!d.reached()) {
        if (escapePressed()) break;
    }
}

bool dropForGood() {
    if (dropPrivileges()) return true;
    std::fputs("kestro: cannot give up the rights kestro was installed with\n", stderr);
    return false;
}

// Installed with rights for raw port I/O: a port that needs them is taken
// first (nothing is driven yet), then they are given up for good, before
// any image, state file or setting is read. Every other port is opened with
// the user's own rights.
bool takePortThenDropPrivileges(SPI_CHIP& chip, int lpt) {
    PortTarget target;
    if (runsPrivileged() && portIo().needsPrivileges() && chip.portTarget(lpt, target)) {
        if (!raisePortPrivileges()) {
            std::fputs("kestro: cannot take the installed rights back to open the port\n", stderr);
            return false;
        }
        std::string error; // the port gives it again when the run opens it
        portIo().open(target, error);
    }
    return dropForGood();
}

// With no device named the run takes the default AT89S8252: never for an
// image built for an AVR, and always said.
bool defaultDeviceFits(SPI_CHIP& chip, const RunSettings& s, const AvrElfSections& elf) {
    if (elf.avr || elf.signature.size() == 3) {
        std::string built;
        if (elf.signature.size() == 3) {
            const unsigned char b[3] = {elf.signature[2], elf.signature[1], elf.signature[0]};
            const std::string part = devicesWithSignature(b);
            if (!part.empty()) built = " (its .signature says " + part + ")";
        }
        std::fprintf(stderr,
                     "kestro: %s is an AVR program%s: name its device after the image; nothing "
                     "was done\n",
                     s.imageName.c_str(), built.c_str());
        return false;
    }
    std::fprintf(stderr, "kestro: no device named: the %s is assumed\n", chip.deviceName());
    return true;
}

// The option each byte of a .fuse section is written with.
const char* const kFuseOptions[] = {"/WFUSE=", "/WFUSEH=", "/WFUSEE="};

bool readsOption(const RunSettings& s, const char* option) {
    return std::find(s.deviceOptionNames.begin(), s.deviceOptionNames.end(), option) !=
           s.deviceOptionNames.end();
}

int imageWritesOf(const RunSettings& s) {
    return (s.has(kModeCodeWrite) ? 1 : 0) + (s.has(kModeEepromWrite) ? 1 : 0);
}

// An ELF image's .signature against the bytes of the device named: false
// after the refusal line when they differ. The chip itself is then held to
// the device's signature once it answers.
bool builtForThis(const RunSettings& s, const AvrElfSections& elf, const unsigned char* sig,
                  const std::string& what) {
    const unsigned char built[3] = {elf.signature[2], elf.signature[1], elf.signature[0]};
    if (std::memcmp(built, sig, 3) == 0) return true;
    const std::string part = devicesWithSignature(built);
    std::fprintf(stderr,
                 "kestro: %s was built for the chip of signature %02x %02x %02x%s%s%s, %s is "
                 "%02x %02x %02x; nothing was erased or written (/FORCE writes anyway)\n",
                 s.imageName.c_str(), built[0], built[1], built[2], part.empty() ? "" : " (",
                 part.c_str(), part.empty() ? "" : ")", what.c_str(), sig[0], sig[1], sig[2]);
    return false;
}

// Before the port opens: an image built for another part than the device
// named is refused without touching the chip.
bool elfFitsDevice(SPI_CHIP& chip, const RunSettings& s, const AvrElfSections& elf,
                   int imageWrites) {
    if (s.force || imageWrites + (s.fuseSections ? 1 : 0) == 0 || elf.signature.size() != 3)
        return true;
    const DeviceSignature* named = signatureOf(chip.deviceName());
    return named == nullptr ||
           builtForThis(s, elf, named->bytes, std::string("the ") + named->part + "'s");
}

// /FUSES: an ELF image's .fuse bytes become fuse writes and its .lock byte
// the lock, after the memories, as if their values had been typed. Without
// it the sections are left alone, and said so.
bool planFuseSections(SPI_CHIP& chip, RunSettings& s, const AvrElfSections& elf,
                      std::string& unwritten) {
    const bool held = !elf.fuse.empty() || !elf.lock.empty();
    const char* name = s.imageName.c_str();
    if (!s.fuseSections) {
        // Said once the memories are written, not ahead of a refusal.
        if (held && (s.has(kModeCodeWrite) || s.has(kModeEepromWrite)))
            unwritten = std::string("kestro: ") + name + ": its " +
                        (elf.fuse.empty()   ? ".lock section was"
                         : elf.lock.empty() ? ".fuse section was"
                                            : ".fuse and .lock sections were") +
                        " not written (/fuses writes them)\n";
        return true;
    }
    if (!held) {
        std::fprintf(stderr, "kestro: /fuses: %s has no .fuse or .lock section; nothing was done\n",
                     name);
        return false;
    }
    std::vector<std::string> writes;
    for (std::size_t k = 0; k < elf.fuse.size(); ++k) {
        const char* option = k < 3 ? kFuseOptions[k] : nullptr;
        if (option == nullptr || !readsOption(s, option)) {
            std::fprintf(stderr,
                         "kestro: /fuses: the .fuse section of %s holds %zu bytes, more than the "
                         "%s has; nothing was done\n",
                         name, elf.fuse.size(), chip.deviceName());
            return false;
        }
        char arg[16];
        // Typed fuse values are the bits to program (1): the stored byte inverted.
        std::snprintf(arg, sizeof arg, "%s%02X", option,
                      static_cast<unsigned>(~elf.fuse[k] & 0xFF));
        writes.push_back(arg);
    }
    unsigned char lockCode = 0;
    if (!elf.lock.empty() && !lockCodeForByte(chip, elf.lock.front(), lockCode)) {
        std::fprintf(stderr,
                     "kestro: /fuses: the %s's lock code is not its lock byte: give /lock "
                     "/lockcode= for it; nothing was done\n",
                     chip.deviceName());
        return false;
    }
    for (const RunStep& step : s.steps) {
        const bool typedLock = step.mode == kModeLock && !elf.lock.empty();
        bool typedFuse = false;
        for (const std::string& a : step.deviceArgs)
            typedFuse = typedFuse || (!writes.empty() && a.rfind("/WFUSE", 0) == 0);
        if (typedLock || typedFuse) {
            std::fprintf(stderr,
                         "kestro: /fuses and a typed %s cannot both be written; nothing was "
                         "done\n",
                         typedLock ? "lock code" : "fuse value");
            return false;
        }
    }
    // After the memory writes and the EEPROM erase, before the lock and the reads.
    auto at = std::find_if(s.steps.begin(), s.steps.end(), [](const RunStep& step) {
        return step.mode != kModeChipErase && step.mode != kModeCodeWrite &&
               step.mode != kModeEepromErase && step.mode != kModeEepromWrite;
    });
    if (!elf.lock.empty()) {
        s.lockCode = lockCode;
        at = s.steps.insert(at, RunStep{kModeLock, {}});
    }
    if (!writes.empty()) s.steps.insert(at, RunStep{-1, writes});
    if (s.steps.front().mode >= 0) s.mode = s.steps.front().mode;
    return true;
}

} // namespace

int runFlow(SPI_CHIP* const* table, int argc, char** argv) {
    keepStandardOutputForImage(argc, argv);
    printBanner();
    // Installed with rights for the port: every file is opened as the user
    // (main lowers them first thing; a run started elsewhere does it here).
    if (!lowerPrivileges()) {
        std::fputs("kestro: cannot set the effective user to the real user\n", stderr);
        return kExitStopped;
    }
    if (argc < 2) {
        std::fputs("  No parametrs...\n\n", stdout);
        printUsage(argv[0]);
        return kExitOk;
    }

    RunSettings s;
    if (!parseOptions(argc, argv, table, s)) return kExitStopped;
    answerWritesYes(s.yes);

    if (s.unlock) {
        if (!dropForGood()) return kExitStopped;
        table[0]->unlockPort(s.lpt);
        std::fflush(stdout);
        return kExitOk;
    }

    SPI_CHIP& chip = *table[s.device];
    if (!takePortThenDropPrivileges(chip, s.lpt)) return kExitStopped;
    AvrElfSections elf;
    readAvrElfSections(s.imageName, elf);
    if (!s.deviceGiven && !defaultDeviceFits(chip, s, elf)) return kExitStopped;
    std::string sectionsUnwritten;
    if (!planFuseSections(chip, s, elf, sectionsUnwritten)) return kExitStopped;
    if (!elfFitsDevice(chip, s, elf, imageWritesOf(s))) return kExitStopped;

    chip.setCable(s.cable);
    std::printf("  CABLE TYPE:%s\n", kCableNames[s.cable]);
    chip.setInitialDelay(static_cast<int>(s.initialDelay));
    chip.setResetDelay(s.resetDelay);
    const unsigned long eepromSize = chip.eepromSize();
    const unsigned long codeSize = chip.codeSize();
    std::printf("  Chip : %s\n", chip.deviceName());
    std::fflush(stdout);

    // Every image a write takes is loaded and checked before the port opens.
    const std::uint32_t userStart = s.startAddress;
    const int imageWrites = imageWritesOf(s);
    if (imageWrites == 0) {
        // A read's file checks, for the memory the plan reads.
        const int first = s.mode;
        for (const int m : {kModeCodeRead, kModeEepromRead})
            if (s.has(m)) s.mode = m;
        const bool ready = prepareImage(chip, s);
        s.mode = first;
        if (!ready) return kExitStopped;
    }
    std::uint32_t writeStart[2] = {userStart, userStart}; // where each image write begins
    // One image feeding both memories: each memory's bytes, held at its write.
    std::vector<std::uint8_t> memoryBytes[2];
    for (const int m : {kModeCodeWrite, kModeEepromWrite}) {
        if (!s.has(m)) continue;
        const int k = m == kModeCodeWrite ? 0 : 1;
        s.mode = m;
        s.startAddress = userStart;
        if (!prepareImage(chip, s, imageWrites == 2 ? &memoryBytes[k] : nullptr))
            return kExitStopped;
        writeStart[k] = s.startAddress;
        // A chip without EEPROM says so at its write, as for /fw alone.
        if (imageWrites < 2 || (m == kModeEepromWrite && eepromSize == 0)) continue;
        if (!s.imageAddressed) {
            std::fprintf(stderr,
                         "kestro: %s is a raw image: it cannot feed both the code memory and the "
                         "EEPROM; write them from an ELF or HEX file that holds both, or in two "
                         "runs\n",
                         s.imageName.c_str());
            return kExitStopped;
        }
    }
    if (chip.openPort(s.lpt) != 0) return kExitStopped;

    // A chip that did not answer, or is not the one named, is not written
    // and not read over an image: the image would get its bytes.
    std::string mismatch; // why the chip is not the named device
    std::string refusal;  // why an image read is refused
    const bool resetOnly = s.steps.size() == 1 && s.steps.front().mode == kModeResetCpu;
    if (!resetOnly) {
        chip.beginProgramming();
        unsigned char sig[3] = {};
        const int sigCount = printSignature(chip, sig);
        std::printf("  Size ROM =%lu Size EEPROM =%lu\n", codeSize, eepromSize);
        std::fflush(stdout);

        const bool sigOk = signatureMatches(chip.deviceName(), sig, sigCount, mismatch);
        // Clock-timed, a chip that does not answer may run slower than asked.
        if (!sigOk && chip.clockTimed())
            mismatch += " (SCK " + std::to_string(sckKhz(chip.sckPhaseNs())) +
                        " kHz may be too fast for the chip's clock: try a slower /clock= or /sck=)";
        if (!s.force && !sigOk) {
            if (s.writesChip()) {
                std::fprintf(stderr,
                             "kestro: %s; nothing was erased or written (/FORCE writes anyway)\n",
                             mismatch.c_str());
                chip.finish();
                return kExitStopped;
            }
            refusal = mismatch + "; nothing was read, " + chip.fileName() +
                      " is as it was (/FORCE reads anyway)";
            noteRunError();
        } else {
            mismatch.clear();
        }
        // Clock-timed, a chip without a signature to compare that did not
        // answer is not written either: it may be missing the clock edges.
        const std::string slower = " (SCK " + std::to_string(sckKhz(chip.sckPhaseNs())) +
                                   " kHz: try a slower /clock= or /sck=)";
        if (!chip.connected() && chip.clockTimed() && sigOk && !s.force && s.writesChip()) {
            std::fprintf(stderr,
                         "kestro: no connection to the target; nothing was erased or written%s\n",
                         slower.c_str());
            chip.finish();
            return kExitStopped;
        }
        if (!chip.connected() && refusal.empty())
            refusal = std::string("no connection to the target: nothing was read, ") +
                      chip.fileName() + " is as it was";
        if (!chip.connected() && chip.clockTimed() && refusal.find("/sck=") == std::string::npos)
            refusal += slower;
    }

    bool told = false;
    auto refuseRead = [&] {
        std::fprintf(stderr, "kestro: %s\n", refusal.c_str());
        noteRunError();
        told = true;
    };
    OpResult result = OpResult::kDone;
    bool lineOpen = false; // a device's operation ends without a line break
    for (const RunStep& step : s.steps) {
        if (lineOpen) std::fputc('\n', stdout);
        lineOpen = step.mode < 0;
        if (step.mode < 0) {
            // The device's own options; the user signature row read (/RUSP)
            // fills the image like a memory read.
            std::vector<std::string> args = {argv[0], s.imageName};
            args.insert(args.end(), step.deviceArgs.begin(), step.deviceArgs.end());
            bool readsImage = false;
            for (const std::string& a : step.deviceArgs)
                readsImage = readsImage || a.rfind("/RUSP", 0) == 0;
            if (!refusal.empty() && readsImage) {
                refuseRead();
                continue;
            }
            std::vector<char*> ptrs;
            for (std::string& a : args) ptrs.push_back(a.data());
            chip.extendedOperation(static_cast<int>(ptrs.size()), ptrs.data());
        } else {
            if (!refusal.empty() && modeReadsImage(step.mode)) {
                refuseRead();
                continue;
            }
            s.mode = step.mode;
            const bool imageWrite = s.mode == kModeCodeWrite || s.mode == kModeEepromWrite;
            const int k = s.mode == kModeCodeWrite ? 0 : 1;
            s.startAddress = imageWrite ? writeStart[k] : userStart;
            if (imageWrites == 2 && imageWrite) holdImage(s.imageName, std::move(memoryBytes[k]));
            chip.setJob(s.imageName.c_str(), s.startAddress, s.size, s.mode);
            result = runOperation(chip, s);
        }
        if (result == OpResult::kFailed) return kExitStopped;
        // A stop (Escape, a write not confirmed) ends the run: nothing after
        // it, and never a lock.
        if (result == OpResult::kStopped || runWasStopped()) break;
    }
    std::fputs(sectionsUnwritten.c_str(), stderr);
    // A run that neither reads an image nor writes (a fuse read) still says
    // why it ends with status 2.
    if (!mismatch.empty() && !told) std::fprintf(stderr, "kestro: %s\n", mismatch.c_str());

    chip.finish();
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (s.exitDelay != 0) exitDelay(s.exitDelay);

    if (result == OpResult::kStopped || runWasStopped()) return kExitStopped;
    return runHadErrors() ? kExitErrors : kExitOk;
}

int runKestro(int argc, char** argv) {
    // Each line reaches a pipe or a log as soon as it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    installProgressLog();
    installConsole();
    installPortBackendFromEnvironment();
    const int status = runFlow(deviceTable(), argc, argv);
    // Texts that never reached standard output: the run did not say what it did.
    std::fflush(stdout);
    return standardOutputWorks() ? status : kExitStopped;
}

} // namespace kestro
