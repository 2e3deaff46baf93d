// The console: key poll from the terminal or a pipe, signals as Escape, the
// terminal restored on every way out.
#pragma once

namespace kestro {
void installConsole();
}
