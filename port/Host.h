// Host services shared by every layer: the key poll, the clock, seconds
// deadlines, the run's error tally and the one way out of the process.
// The front end installs the real console and clock; the simulator installs
// its virtual clock (and scripted keys); tests install fakes.
#pragma once

#include <cstdint>
#include <functional>

namespace kestro {

// Key codes as the PC console reports them.
constexpr int kKeyEscape = 0x011B;
constexpr int kKeyF10 = 0x4400;

class KeySource {
public:
    virtual ~KeySource() = default;
    // Nonzero when a key press is waiting.
    virtual bool keyWaiting() = 0;
    // Waits for a key and returns its code: the character for an ordinary key,
    // 0x011B for Escape, a function or cursor key's second code << 8.
    virtual int readKey() = 0;
    // False once no key can ever arrive (input is not a terminal and has
    // ended): loops that wait for a key must then move on by themselves.
    virtual bool canEverHaveKey() { return true; }
};

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds of local time since the epoch (only the seconds matter to
    // the program; the fraction lets deadlines keep their meaning).
    virtual std::uint64_t nowMicros() = 0;
    // Microseconds on a clock that never steps back or jumps (the waits
    // that protect a chip's self-timed writes). A virtual clock gives its
    // own time; a test clock that only has nowMicros() serves both.
    virtual std::uint64_t monotonicMicros() { return nowMicros(); }
    // The same clock in nanoseconds, for SCK phases of a few hundred.
    virtual std::uint64_t monotonicNanos() { return monotonicMicros() * 1000u; }
    // Returns once monotonicNanos() has reached t (a virtual clock moves
    // there at once).
    virtual void waitUntilNanos(std::uint64_t t) {
        while (monotonicNanos() < t) {
        }
    }
};

// Current services (never null: a key source with no keys and the system
// clock until something else is installed). The setters do not take
// ownership; pass nullptr to go back to the default.
KeySource& keys();
void setKeys(KeySource* source);
Clock& clock();
void setClock(Clock* source);

// Escape test: if a key is waiting, read it; true when it was Escape.
// Any other key is consumed and ignored.
bool escapePressed();

// The Escape test of a loop that Escape ends early: a stop is also noted for
// the run, which then exits with status 1 like any stopped run.
bool escapeStopsRun();
void noteRunStopped();
bool runWasStopped();

// A wait of n whole seconds of the local clock. Armed at second s it ends
// when the clock reaches second s + n, i.e. between n-1 and n seconds after
// arming. Unlike a bare seconds-field compare it cannot miss its second: a
// clock that has passed the target counts as reached.
class SecondsDeadline {
public:
    void start(unsigned seconds);
    // Stays true once true, until the next start().
    bool reached();

private:
    std::uint64_t targetSecond_ = 0;
    bool reached_ = true;
};

// Polls the clock until an n-second wait has elapsed.
void waitSeconds(unsigned seconds);

// The run completed but something went wrong (verify or blank-check errors,
// no connection, a polling time-out): the normal end then exits with 2.
void noteRunError();
bool runHadErrors();
void clearRunErrors(); // tests: also clears a noted stop and exit failure

// Something that had to happen on the way out failed (the simulated chip's
// state could not be saved): the process then exits with status 1.
void noteExitFailure();

// Flushes standard output when it is a terminal, so that carriage-return
// progress lines show up while a slow port works (or, once set, always: a
// filter behind standard output needs each line when it is printed).
void flushProgress();
void setProgressFlush(bool always);

// The process's user and group ids and capabilities, behind a seam: tests
// cannot run setuid or with file capabilities.
struct IdSet {
    unsigned ruid = 0, euid = 0, suid = 0; // real, effective, saved
    unsigned rgid = 0, egid = 0, sgid = 0;
};
class UserIds {
public:
    virtual ~UserIds() = default;
    // The kernel started the process with rights its user does not have:
    // setuid, setgid or file capabilities (AT_SECURE).
    virtual bool privileged() = 0;
    virtual IdSet get() = 0;
    // The effective ids alone: the saved ones keep the way back.
    virtual bool setEffective(unsigned uid, unsigned gid) = 0;
    // Real, effective and saved ids at once: no way back.
    virtual bool setAll(unsigned uid, unsigned gid) = 0;
    enum class Caps {
        kLowered, // none in effect, the permitted ones kept
        kRaised,  // the permitted ones in effect
        kCleared, // every set empty, and no exec can give new rights
    };
    virtual bool setCapabilities(Caps caps) = 0;
    // Any capability left, permitted or in effect.
    virtual bool hasCapabilities() = 0;
    // Tries setuid(0): after the drop it must fail.
    virtual bool canBecomeRoot() = 0;
};
UserIds& userIds();
void setUserIds(UserIds* ids); // nullptr: the process's own

// Installed setuid, setgid or with file capabilities (the rights raw port
// I/O needs), kestro opens no file with rights the user does not have. At
// the start the effective ids and capabilities become the user's; only the
// opening of a port that needs them takes the rights back, and right after
// it they are given up for good: the ids become the user's, real, effective
// and saved, and every capability is cleared. Each returns false when that
// could not be done, or (the drop) could not be confirmed: the run must stop.
bool lowerPrivileges();
bool raisePortPrivileges();
bool dropPrivileges();
// True when the process started with rights its user does not have.
bool runsPrivileged();
// The real user id the process started with.
unsigned realUserId();
void resetPrivileges(); // tests

// Cleanup to run on every way out (restore the terminal, release the port,
// save simulator state). Hooks run once, last registered first.
void atProgramExit(std::function<void()> hook);
void runExitHooks();

// A stop asked for from outside the run (SIGINT, SIGTERM, SIGHUP; Ctrl+C on
// Windows). Safe to call from a signal handler: it only sets a flag. The
// console then reports Escape, and the process exits with status 1.
void noteInterrupt();
bool interrupted();

// Flushes output, runs the exit hooks and ends the process (status 1 after
// an interrupt).
[[noreturn]] void exitProgram(int status);

} // namespace kestro
