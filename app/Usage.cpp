#include "app/Usage.h"

#include <cstdio>

namespace kestro {

void printUsage(const char* programName) {
    std::printf("E. g.%s File.nam [Parameters]\n", programName);
}

}  // namespace kestro
