// Placeholder until the console lands: no key source is installed, so the
// key poll reports no key.
#include "app/Console.h"

namespace kestro {

void installConsole() {}

} // namespace kestro
