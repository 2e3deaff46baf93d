// The run of one operation on one device: banner, options, port, contact,
// extended options, the operation mode, finish. Returns the exit status.
#pragma once

namespace kestro {

int runKestro(int argc, char** argv);

}  // namespace kestro
