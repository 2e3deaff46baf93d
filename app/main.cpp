#include "app/Run.h"
#include "port/Host.h"

int main(int argc, char** argv) { kestro::exitProgram(kestro::runKestro(argc, argv)); }
