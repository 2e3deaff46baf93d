#include "port/Host.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define KESTRO_ISATTY _isatty
#define KESTRO_FILENO _fileno
#else
#include <sys/types.h>
#include <unistd.h>
#define KESTRO_ISATTY isatty
#define KESTRO_FILENO fileno
#endif

namespace kestro {
namespace {

class NoKeys final : public KeySource {
public:
    bool keyWaiting() override { return false; }
    int readKey() override { return 0; }
    bool canEverHaveKey() override { return false; }
};

class SystemClock final : public Clock {
public:
    std::uint64_t nowMicros() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    }
    std::uint64_t monotonicMicros() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }
    std::uint64_t monotonicNanos() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void waitUntilNanos(std::uint64_t t) override {
        // Long waits (a page write) sleep most of their time; the last
        // stretch, and every SCK phase, spins: a sleep may overshoot by far.
        constexpr std::uint64_t kSpin = 1000000;
        std::uint64_t now = monotonicNanos();
        if (now + 2 * kSpin < t)
            std::this_thread::sleep_for(std::chrono::nanoseconds(t - now - kSpin));
        while (monotonicNanos() < t) {
        }
    }
};

class ProcessIds final : public UserIds {
public:
    void get(unsigned& ruid, unsigned& euid, unsigned& rgid, unsigned& egid) override {
#if defined(_WIN32)
        ruid = euid = rgid = egid = 0;
#else
        ruid = getuid();
        euid = geteuid();
        rgid = getgid();
        egid = getegid();
#endif
    }
    bool setEffective(unsigned uid, unsigned gid) override {
#if defined(_WIN32)
        (void)uid;
        (void)gid;
        return true;
#else
        // Both ids are ones the process started with, which the kernel
        // allows in either order; when the group cannot go first (it needs
        // root's user id back), the user id goes first.
        if (setegid(gid) == 0) return seteuid(uid) == 0;
        return seteuid(uid) == 0 && setegid(gid) == 0;
#endif
    }
    bool setAll(unsigned uid, unsigned gid) override {
#if defined(_WIN32)
        (void)uid;
        (void)gid;
        return true;
#elif defined(__linux__)
        return setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
#else
        return setgid(gid) == 0 && setuid(uid) == 0;
#endif
    }
};

struct Privileges {
    bool known = false;                              // the ids at the start were looked at
    bool setId = false;                              // they differed: setuid or setgid
    bool dropped = false;                            // given up for good
    unsigned ruid = 0, euid = 0, rgid = 0, egid = 0; // as at the start
};

ProcessIds gProcessIds;
UserIds* gUserIds = &gProcessIds;
Privileges gPrivileges;

Privileges& privileges() {
    Privileges& p = gPrivileges;
    if (!p.known) {
        gUserIds->get(p.ruid, p.euid, p.rgid, p.egid);
        p.setId = p.ruid != p.euid || p.rgid != p.egid;
        p.known = true;
    }
    return p;
}

NoKeys gNoKeys;
SystemClock gSystemClock;
KeySource* gKeys = &gNoKeys;
Clock* gClock = &gSystemClock;
bool gRunErrors = false;
bool gRunStopped = false;
bool gExitFailed = false;
volatile std::sig_atomic_t gInterrupted = 0;

std::vector<std::function<void()>>& exitHooks() {
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

} // namespace

KeySource& keys() {
    return *gKeys;
}
void setKeys(KeySource* source) {
    gKeys = source ? source : &gNoKeys;
}
Clock& clock() {
    return *gClock;
}
void setClock(Clock* source) {
    gClock = source ? source : &gSystemClock;
}

bool escapePressed() {
    if (!keys().keyWaiting()) return false;
    return keys().readKey() == kKeyEscape;
}

bool escapeStopsRun() {
    if (!escapePressed()) return false;
    gRunStopped = true;
    return true;
}
void noteRunStopped() {
    gRunStopped = true;
}
bool runWasStopped() {
    return gRunStopped;
}

void SecondsDeadline::start(unsigned seconds) {
    targetSecond_ = clock().nowMicros() / 1000000u + seconds;
    reached_ = false;
}

bool SecondsDeadline::reached() {
    if (!reached_ && clock().nowMicros() / 1000000u >= targetSecond_) reached_ = true;
    return reached_;
}

void waitSeconds(unsigned seconds) {
    SecondsDeadline d;
    d.start(seconds);
    while (!d.reached()) {
    }
}

void noteRunError() {
    gRunErrors = true;
}
bool runHadErrors() {
    return gRunErrors;
}
void clearRunErrors() {
    gRunErrors = false;
    gRunStopped = false;
    gExitFailed = false;
}
void noteExitFailure() {
    gExitFailed = true;
}

namespace {
bool gFlushAlways = false;
}

UserIds& userIds() {
    return *gUserIds;
}
void setUserIds(UserIds* ids) {
    gUserIds = ids ? ids : &gProcessIds;
    resetPrivileges();
}

bool lowerPrivileges() {
    const Privileges& p = privileges();
    if (!p.setId || p.dropped) return true;
    return gUserIds->setEffective(p.ruid, p.rgid);
}

bool raisePortPrivileges() {
    const Privileges& p = privileges();
    if (!p.setId || p.dropped) return true;
    return gUserIds->setEffective(p.euid, p.egid);
}

bool dropPrivileges() {
    Privileges& p = privileges();
    if (!p.setId || p.dropped) return true;
    p.dropped = true;
    // From root's effective ids every system can set all three.
    gUserIds->setEffective(p.euid, p.egid);
    if (!gUserIds->setAll(p.ruid, p.rgid)) return false;
    unsigned ruid = 0, euid = 0, rgid = 0, egid = 0;
    gUserIds->get(ruid, euid, rgid, egid);
    return ruid == p.ruid && euid == p.ruid && rgid == p.rgid && egid == p.rgid;
}

bool runsSetId() {
    return privileges().setId;
}

void resetPrivileges() {
    gPrivileges = Privileges{};
}

void flushProgress() {
    static const bool tty = KESTRO_ISATTY(KESTRO_FILENO(stdout)) != 0;
    if (tty || gFlushAlways) std::fflush(stdout);
}

void setProgressFlush(bool always) {
    gFlushAlways = always;
}

void atProgramExit(std::function<void()> hook) {
    exitHooks().push_back(std::move(hook));
}

void runExitHooks() {
    auto& hooks = exitHooks();
    while (!hooks.empty()) {
        auto hook = std::move(hooks.back());
        hooks.pop_back();
        hook();
    }
}

void noteInterrupt() {
    gInterrupted = 1;
}
bool interrupted() {
    return gInterrupted != 0;
}

void exitProgram(int status) {
    std::fflush(stdout);
    runExitHooks();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(interrupted() || gExitFailed ? 1 : status);
}

} // namespace kestro
