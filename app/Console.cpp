#include "app/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "image/ReplacingFile.h"

namespace kestro {

bool standardOutputWorks() {
    static bool told = false;
    if (!std::ferror(stdout)) return true;
    if (!told) {
        told = true;
        std::fputs("kestro: standard output cannot be written: the run stops\n", stderr);
        noteInterrupt();
    }
    return false;
}

// ---------------------------------------------------------------------------
// Terminal byte sequences to PC console codes

namespace {

constexpr unsigned char kEsc = 0x1B;

// PC second codes of the keys terminals send as sequences.
constexpr int kF1 = 0x3B, kF6 = 0x40, kF11 = 0x85, kF12 = 0x86;
constexpr int kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kCenter = 0x4C, kRight = 0x4D,
              kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53, kBackTab = 0x0F;

int pc(int second) {
    return second << 8;
}

// ESC [ n ~ (VT220, xterm, the Linux console, rxvt).
int tildeKey(int n) {
    switch (n) {
    case 1:
    case 7:
        return pc(kHome);
    case 2:
        return pc(kIns);
    case 3:
        return pc(kDel);
    case 4:
    case 8:
        return pc(kEnd);
    case 5:
        return pc(kPgUp);
    case 6:
        return pc(kPgDn);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return pc(kF1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return pc(kF6 + n - 17);
    case 23:
        return pc(kF11);
    case 24:
        return pc(kF12);
    default:
        return 0;
    }
}

// ESC [ x and ESC O x with a letter x (cursor keys, F1..F4 of xterm).
int letterKey(char c) {
    switch (c) {
    case 'A':
        return pc(kUp);
    case 'B':
        return pc(kDown);
    case 'C':
        return pc(kRight);
    case 'D':
        return pc(kLeft);
    case 'E':
    case 'G':
        return pc(kCenter);
    case 'H':
        return pc(kHome);
    case 'F':
        return pc(kEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return pc(kF1 + (c - 'P'));
    case 'Z':
        return pc(kBackTab);
    default:
        return 0;
    }
}

// A sequence longer than this is garbage, not a key.
constexpr std::size_t kMaxSequence = 16;

} // namespace

int KeyDecoder::takeKey() {
    const int code = keys_.front();
    keys_.pop_front();
    return code;
}

void KeyDecoder::feed(unsigned char byte) {
    if (held_.empty()) {
        if (byte == kEsc) {
            held_.push_back(static_cast<char>(byte));
        } else {
            // Terminals send DEL for Backspace; the PC console reads 8.
            push(byte == 0x7F ? 0x08 : byte);
        }
        return;
    }
    held_.push_back(static_cast<char>(byte));
    if (held_.size() == 2) {
        if (byte == '[' || byte == 'O') return;
        // Escape followed at once by another key (or Alt+key): Escape first.
        held_.clear();
        push(kKeyEscape);
        feed(byte);
        return;
    }
    // The Linux console's F1..F5: ESC [ [ A..E.
    if (held_[1] == '[' && held_[2] == '[') {
        if (held_.size() == 3) return;
        push(byte >= 'A' && byte <= 'E' ? pc(kF1 + (byte - 'A')) : 0);
        held_.clear();
        return;
    }
    // rxvt ends its Shift forms with '$'.
    if ((byte >= 0x40 && byte <= 0x7E) || (byte == '$' && held_[1] == '[')) {
        finishSequence();
    } else if (byte >= 0x20 && byte <= 0x3F) {
        if (held_.size() > kMaxSequence) {
            held_.clear();
            push(0);
        }
    } else {
        // A control byte cannot be inside a sequence: what came before was
        // keys of their own.
        held_.pop_back();
        flush();
        feed(byte);
    }
}

void KeyDecoder::finishSequence() {
    const char kind = held_[1];
    const char final = held_.back();
    const std::string params = held_.substr(2, held_.size() - 3);
    held_.clear();

    // Parameters: first number (the key) and an optional modifier.
    int number = -1, modifier = 1, field = 0;
    for (char c : params) {
        if (c == ';') {
            if (++field > 1) return push(0);
            if (field == 1) modifier = 0;
        } else if (c >= '0' && c <= '9') {
            int& v = field == 0 ? number : modifier;
            if (v < 0) v = 0;
            v = v * 10 + (c - '0');
            if (v > 255) return push(0);
        } else {
            return push(0); // private or intermediate bytes: no PC key
        }
    }
    // Shift, Ctrl or Alt with the key: the PC gives other codes for those,
    // none of which the program acts on.
    if (modifier != 1) return push(0);

    if (kind == 'O') return push(number < 0 ? letterKey(final) : 0);
    if (final == '~') return push(tildeKey(number));
    if (number > 1) return push(0);
    push(letterKey(final));
}

void KeyDecoder::flush() {
    if (held_.empty()) return;
    const std::string rest = held_.substr(1);
    held_.clear();
    push(kKeyEscape);
    for (char c : rest) feed(static_cast<unsigned char>(c));
}

std::vector<int> decodeKeys(std::string_view bytes) {
    KeyDecoder decoder;
    for (char c : bytes) decoder.feed(static_cast<unsigned char>(c));
    decoder.flush();
    std::vector<int> codes;
    while (decoder.hasKey()) codes.push_back(decoder.takeKey());
    return codes;
}

// ---------------------------------------------------------------------------
// Platform pieces: wait for input on a descriptor, read from it.

namespace {

// How long the rest of an escape sequence may take to arrive before a lone
// Escape byte counts as the Escape key.
constexpr int kSequenceGapMs = 30;

#if defined(_WIN32)

// True when a read would not block (data, end of input or an error), false
// after the timeout (-1: none) or once interrupted.
bool waitReadable(int fd, int timeoutMs) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) return true;
    for (int waited = 0;; waited += 10) {
        DWORD avail = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
            // A broken pipe has ended: the read reports it. A pipe that cannot
            // be peeked at (wine's view of a host pipe) is only read when the
            // caller is prepared to wait.
            return GetLastError() == ERROR_BROKEN_PIPE || timeoutMs < 0;
        }
        if (avail > 0) return true;
        if (interrupted() || (timeoutMs >= 0 && waited >= timeoutMs)) return false;
        Sleep(10);
    }
}

int readSome(int fd, unsigned char* buf, unsigned size) {
    return _read(fd, buf, size);
}

#else

// Written by the signal handler so that a blocking wait for a key wakes up.
int gWakeRead = -1;
int gWakeWrite = -1;

bool waitReadable(int fd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {gWakeRead, POLLIN, 0}};
    const nfds_t count = gWakeRead >= 0 ? 2 : 1;
    for (;;) {
        if (interrupted()) return false;
        const int n = poll(fds, count, timeoutMs);
        if (n > 0) return fds[0].revents != 0;
        if (n == 0 || errno != EINTR) return n < 0; // an error: let read report it
    }
}

int readSome(int fd, unsigned char* buf, unsigned size) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
        if (interrupted()) return -1;
    }
}

#endif

// A pipe, a file or /dev/null as keyboard: one key per byte.
class StreamKeys final : public KeySource {
public:
    explicit StreamKeys(int fd) : fd_(fd) {}

    // Only Escape is taken by a poll between bytes: any other byte is an
    // answer written ahead for the next prompt, and stays for it.
    bool keyWaiting() override {
        if (interrupted()) return true;
        fill(0);
        return pos_ < len_ && buf_[pos_] == kEsc;
    }

    int readKey() override {
        for (;;) {
            if (interrupted()) return kKeyEscape;
            if (pos_ < len_) {
                const unsigned char byte = buf_[pos_++];
                return byte == kEsc ? kKeyEscape : byte;
            }
            if (ended_) return kNoMoreKeys;
            fill(-1);
        }
    }

    // A byte kept for a prompt blocks every later one from a poll.
    bool canEverHaveKey() override {
        if (interrupted()) return true;
        fill(0);
        if (pos_ < len_) return buf_[pos_] == kEsc;
        return !ended_;
    }

private:
    void fill(int timeoutMs) {
        if (pos_ < len_ || ended_ || !waitReadable(fd_, timeoutMs)) return;
        const int n = readSome(fd_, buf_, sizeof buf_);
        if (n > 0) {
            pos_ = 0;
            len_ = static_cast<unsigned>(n);
        } else if (!interrupted()) {
            ended_ = true; // end of input, or input that cannot be read
        }
    }

    int fd_;
    unsigned char buf_[256];
    unsigned pos_ = 0, len_ = 0;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<KeySource> makeStreamKeys(int fd) {
    return std::make_unique<StreamKeys>(fd);
}

// ---------------------------------------------------------------------------
// The console itself

#if defined(_WIN32)

namespace {

// The Windows console: _kbhit/_getch, with the 0 and 0xE0 prefixes of the
// function and cursor keys.
class WinConsoleKeys final : public KeySource {
public:
    bool keyWaiting() override { return interrupted() || _kbhit() != 0; }

    int readKey() override {
        // Polled rather than blocking in _getch, so that Ctrl+C ends the wait.
        while (!interrupted()) {
            if (_kbhit()) {
                const int c = _getch();
                if (c == 0 || c == 0xE0) return _getch() << 8;
                return c == kEsc ? kKeyEscape : c;
            }
            Sleep(10);
        }
        return kKeyEscape;
    }
};

BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (interrupted()) return FALSE; // second one: the default handler ends the process
        noteInterrupt();
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The process ends when this handler returns: give the run the time
        // to see Escape and release the target first.
        noteInterrupt();
        Sleep(4000);
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

void installConsole() {
    static bool installed = false;
    if (installed) return;
    installed = true;

    static std::unique_ptr<KeySource> source;
    DWORD mode = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
        source = std::make_unique<WinConsoleKeys>();
    } else {
        source = makeStreamKeys(0);
    }
    setKeys(source.get());
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

#else

namespace {

// Terminal keys: the decoder over the bytes of a terminal in non-canonical
// mode. Bytes of an escape sequence come in one burst; a lone Escape byte is
// told from the start of a sequence by the short gap after it.
class TerminalKeys final : public KeySource {
public:
    explicit TerminalKeys(int fd) : fd_(fd) {}

    bool keyWaiting() override {
        if (interrupted()) return true;
        pump(0);
        return decoder_.hasKey();
    }

    int readKey() override {
        for (;;) {
            if (interrupted()) return kKeyEscape;
            if (decoder_.hasKey()) return decoder_.takeKey();
            if (ended_) return kNoMoreKeys;
            pump(-1);
        }
    }

    bool canEverHaveKey() override {
        if (interrupted()) return true;
        pump(0);
        return decoder_.hasKey() || !ended_;
    }

private:
    void pump(int timeoutMs) {
        if (ended_) return;
        if (!readBurst(timeoutMs)) return;
        while (decoder_.pending()) {
            if (!readBurst(kSequenceGapMs)) {
                if (!interrupted()) decoder_.flush();
                return;
            }
        }
    }

    bool readBurst(int timeoutMs) {
        if (!waitReadable(fd_, timeoutMs)) return false;
        unsigned char buf[64];
        const int n = readSome(fd_, buf, sizeof buf);
        if (n <= 0) {
            // Hang-up or end of input: no key can come any more.
            if (!interrupted()) {
                ended_ = true;
                decoder_.flush();
            }
            return false;
        }
        for (int i = 0; i < n; ++i) decoder_.feed(buf[i]);
        return true;
    }

    int fd_;
    KeyDecoder decoder_;
    bool ended_ = false;
};

// Standard input in the background of a job-control shell: touching the
// terminal would stop the process, so no key comes from it.
class NoTerminalKeys final : public KeySource {
public:
    bool keyWaiting() override { return interrupted(); }
    int readKey() override { return interrupted() ? kKeyEscape : kNoMoreKeys; }
    bool canEverHaveKey() override { return interrupted(); }
};

termios gSavedTerminal;
volatile std::sig_atomic_t gTerminalChanged = 0;

// Async-signal-safe: called from the handler of a second signal too.
void restoreTerminal() {
    if (!gTerminalChanged) return;
    // A process moved to the background would be stopped by SIGTTOU here.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    gTerminalChanged = 0;
}

extern "C" void onStopSignal(int) {
    const int savedErrno = errno;
    if (interrupted()) {
        // Asked twice: the user means it. Leave at once, terminal restored and
        // no temporary image file left behind.
        ReplacingFile::abandonAllFromSignal();
        restoreTerminal();
        _exit(1);
    }
    noteInterrupt();
    // A call that blocks again after this one returned (a second open of a
    // FIFO) is woken up once a second until the run has ended.
    alarm(1);
    if (gWakeWrite >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(gWakeWrite, &byte, 1);
    }
    errno = savedErrno;
}

extern "C" void onWakeAlarm(int) {
    alarm(1);
}

void makeWakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
}

void catchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call blocked in open or read (a FIFO with no writer)
    // must return, so that one signal ends the run.
    action.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
    action.sa_handler = onWakeAlarm;
    sigaction(SIGALRM, &action, nullptr);
    // A reader that went away (kestro ... | head) is a write error like any
    // other: the run ends through its own cleanup, not killed in mid-file.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

// Standard output that can no longer be written (a closed pipe, a full disk)
// stops the run as a signal does: the image and the chip are left as a stop
// leaves them, with status 1. Checked at every poll for Escape.
class WatchedOutput final : public KeySource {
public:
    explicit WatchedOutput(KeySource& keys) : keys_(keys) {}
    bool keyWaiting() override {
        check();
        return keys_.keyWaiting();
    }
    int readKey() override {
        check();
        return keys_.readKey();
    }
    bool canEverHaveKey() override {
        check();
        return keys_.canEverHaveKey();
    }

private:
    static void check() { standardOutputWorks(); }
    KeySource& keys_;
};

std::unique_ptr<KeySource> terminalSource() {
    if (!isatty(STDIN_FILENO)) return makeStreamKeys(STDIN_FILENO);
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return std::make_unique<NoTerminalKeys>();
    if (tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return makeStreamKeys(STDIN_FILENO);

    termios raw = gSavedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL); // Enter reads 13, as on the PC
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Keys typed before the run do not answer its questions.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) gTerminalChanged = 1;
    return std::make_unique<TerminalKeys>(STDIN_FILENO);
}

} // namespace

void installConsole() {
    static bool installed = false;
    if (installed) return;
    installed = true;

    makeWakePipe();
    static std::unique_ptr<KeySource> source;
    static std::unique_ptr<KeySource> watched;
    source = terminalSource();
    watched = std::make_unique<WatchedOutput>(*source);
    setKeys(watched.get());
    atProgramExit(restoreTerminal);
    std::atexit(restoreTerminal); // also when something else ends the process
    catchStopSignals();
}

#endif

} // namespace kestro
