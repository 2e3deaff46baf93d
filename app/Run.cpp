#include "app/Run.h"

#include <cstdio>
#include <string>

#include "app/Console.h"
#include "app/ImageJob.h"
#include "app/Operations.h"
#include "app/Options.h"
#include "app/PortSelect.h"
#include "app/ProgressLog.h"
#include "app/Usage.h"
#include "devices/Catalogue.h"
#include "devices/ExtOptions.h"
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

} // namespace

int runFlow(SPI_CHIP* const* table, int argc, char** argv) {
    printBanner();
    // Installed setuid root for the port: every file is opened as the user.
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

    if (s.unlock) {
        table[0]->unlockPort(s.lpt);
        std::fflush(stdout);
        return kExitOk;
    }

    SPI_CHIP& chip = *table[s.device];
    chip.setCable(s.cable);
    std::printf("  CABLE TYPE:%s\n", kCableNames[s.cable]);
    chip.setInitialDelay(static_cast<int>(s.initialDelay));
    chip.setResetDelay(s.resetDelay);
    const unsigned long eepromSize = chip.eepromSize();
    const unsigned long codeSize = chip.codeSize();
    std::printf("  Chip : %s\n", chip.deviceName());
    std::fflush(stdout);

    if (!prepareImage(chip, s)) return kExitStopped;
    // Root's rights only for opening a hardware port; given up for good
    // before anything else (a simulated port's files are the user's).
    const bool hardware = portIo().needsPrivileges();
    if (!(hardware ? raisePortPrivileges() : dropPrivileges())) {
        std::fputs(hardware ? "kestro: cannot take root's rights back to open the port\n"
                            : "kestro: cannot give up root's rights\n",
                   stderr);
        return kExitStopped;
    }
    const int portFailed = chip.openPort(s.lpt);
    if (!dropPrivileges()) {
        std::fputs("kestro: cannot give up root's rights after opening the port\n", stderr);
        if (portFailed == 0) chip.finish();
        return kExitStopped;
    }
    if (portFailed != 0) return kExitStopped;

    // A chip that did not answer, or is not the one named, is not written
    // and not read over an image: the image would get its bytes.
    std::string mismatch; // why the chip is not the named device
    std::string refusal;  // why an image read is refused
    if (s.mode != kModeResetCpu) {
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
        if (!findFlag(argc, argv, "/FORCE") && !sigOk) {
            if (runWritesChip(s.mode, argc, argv)) {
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
        if (!chip.connected() && chip.clockTimed() && sigOk && !findFlag(argc, argv, "/FORCE") &&
            runWritesChip(s.mode, argc, argv)) {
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
    // The user signature row read (/RUSP) fills the image like a memory read.
    if (!refusal.empty() && findFlag(argc, argv, "/RUSP")) {
        refuseRead();
    } else if (chip.extendedOperation(argc, argv) == 0) {
        if (!refusal.empty() && modeReadsImage(s.mode)) {
            refuseRead();
        } else {
            result = runOperation(chip, s);
        }
    }
    // A run that neither reads an image nor writes (a fuse read) still says
    // why it ends with status 2.
    if (!mismatch.empty() && !told) std::fprintf(stderr, "kestro: %s\n", mismatch.c_str());
    if (result == OpResult::kFailed) return kExitStopped;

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
    return runFlow(deviceTable(), argc, argv);
}

} // namespace kestro
