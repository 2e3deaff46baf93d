#include "app/Run.h"

#include <cstdio>

#include "app/Usage.h"

namespace kestro {

int runKestro(int argc, char** argv) {
    std::puts(" --- PINWRIGHT V5.9J 07.04.2008 ---");
    if (argc < 2) {
        std::puts("  No parametrs...\n");
        printUsage(argv[0]);
        return 0;
    }
    return 0;
}

}  // namespace kestro
