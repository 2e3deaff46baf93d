// The console as the run sees it: keys in PC console codes, and a clean way
// out on Ctrl+C and termination signals.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port/Host.h"

namespace kestro {

// Installs the console key source for the run (see keys()). A terminal goes
// to non-canonical, no-echo mode and is restored on every way out; any other
// standard input hands out one key per byte. SIGINT, SIGTERM and SIGHUP (Ctrl+C
// on Windows) make the key poll report Escape from then on; a second one ends
// the process at once with status 1. SIGQUIT acts as SIGINT; SIGPIPE is
// ignored, and standard output that can no longer be written stops the run
// the same way (checked at every key poll). Calling it again does nothing.
void installConsole();

// False once standard output has failed (a closed pipe, a full disk): said in
// one line on stderr the first time, and the run stopped as by a signal.
bool standardOutputWorks();

// Turns the bytes a terminal sends into PC console key codes: an ordinary
// key its character, Escape 0x011B, function and cursor keys their second
// code << 8 (F1..F10 0x3B00..0x4400, up 0x4800...). A sequence that is
// recognised but means no PC key gives 0, which every caller ignores.
class KeyDecoder {
public:
    void feed(unsigned char byte);
    // No more bytes are coming soon: a lone Escape, or the start of a
    // sequence that never finished, is the Escape key after all.
    void flush();
    // Bytes of an unfinished escape sequence are held.
    bool pending() const { return !held_.empty(); }
    bool hasKey() const { return !keys_.empty(); }
    int takeKey();

private:
    void finishSequence();
    void push(int code) { keys_.push_back(code); }

    std::string held_;
    std::deque<int> keys_;
};

// Decodes a complete burst of bytes (flushed at its end).
std::vector<int> decodeKeys(std::string_view bytes);

// Key source over a file descriptor that is not a terminal (a pipe, a file,
// /dev/null): each byte is a key, byte 27 the Escape key. After the end of
// input no key is waiting, no key can ever come, and a read answers kNoMoreKeys
// (not Y), so confirmations are refused. Reports Escape once interrupted().
std::unique_ptr<KeySource> makeStreamKeys(int fd);
constexpr int kNoMoreKeys = 'N';

} // namespace kestro
