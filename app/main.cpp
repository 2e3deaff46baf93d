#include <cstdio>
#include <cstring>

#include "app/Run.h"
#include "app/Usage.h"
#include "port/Host.h"

int main(int argc, char** argv) {
    // Installed setuid, setgid or with file capabilities: the user's own
    // rights before anything else runs (they come back only to open a port
    // that needs them, and are given up for good right after).
    if (!kestro::lowerPrivileges()) {
        std::fputs("kestro: cannot set the effective user to the real user\n", stderr);
        return 1;
    }
    // The conventional ways in, alone on the command line: nothing else runs.
    if (argc == 2) {
        const char* a = argv[1];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 ||
            std::strcmp(a, "/?") == 0) {
            // The general text only; an empty command line adds every device's help.
            kestro::printUsage(argv[0], false);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("kestro %s\n", KESTRO_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    kestro::exitProgram(kestro::runKestro(argc, argv));
}
