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
#if defined(__linux__)
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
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

#if defined(__linux__)
// Capability sets through the system calls themselves (no libcap).
bool capabilitySets(__user_cap_data_struct (&d)[2]) {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &h, d) == 0;
}
bool setCapabilitySets(__user_cap_data_struct (&d)[2]) {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &h, d) == 0;
}
#endif

class ProcessIds final : public UserIds {
public:
    bool privileged() override {
#if defined(__linux__)
        return getauxval(AT_SECURE) != 0;
#elif defined(_WIN32)
        return false;
#else
        return getuid() != geteuid() || getgid() != getegid();
#endif
    }
    IdSet get() override {
        IdSet ids;
#if defined(__linux__)
        uid_t r = 0, e = 0, sv = 0;
        gid_t rg = 0, eg = 0, sg = 0;
        getresuid(&r, &e, &sv);
        getresgid(&rg, &eg, &sg);
        ids = {r, e, sv, rg, eg, sg};
#elif !defined(_WIN32)
        ids.ruid = getuid();
        ids.euid = ids.suid = geteuid();
        ids.rgid = getgid();
        ids.egid = ids.sgid = getegid();
#endif
        return ids;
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
    bool setCapabilities(Caps caps) override {
#if defined(__linux__)
        __user_cap_data_struct d[2] = {};
        if (!capabilitySets(d)) return false;
        for (auto& set : d) {
            set.effective = caps == Caps::kRaised ? set.permitted : 0;
            if (caps == Caps::kCleared) set.permitted = set.inheritable = 0;
        }
        if (!setCapabilitySets(d)) return false;
        if (caps != Caps::kCleared) return true;
        // Ambient capabilities would pass to a program run from here, and a
        // setuid or capability-carrying program would bring rights back.
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
        return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
#else
        (void)caps;
        return true;
#endif
    }
    bool hasCapabilities() override {
#if defined(__linux__)
        __user_cap_data_struct d[2] = {};
        if (!capabilitySets(d)) return true;
        for (const auto& set : d)
            if (set.permitted != 0 || set.effective != 0) return true;
#endif
        return false;
    }
    bool canBecomeRoot() override {
#if defined(_WIN32)
        return false;
#else
        return setuid(0) == 0;
#endif
    }
};

struct Privileges {
    bool known = false;      // the state at the start was looked at
    bool privileged = false; // setuid, setgid or file capabilities
    bool dropped = false;    // given up for good
    IdSet start;             // as at the start
};

ProcessIds gProcessIds;
UserIds* gUserIds = &gProcessIds;
Privileges gPrivileges;

Privileges& privileges() {
    Privileges& p = gPrivileges;
    if (!p.known) {
        p.start = gUserIds->get();
        p.privileged = gUserIds->privileged();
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
    if (!p.privileged || p.dropped) return true;
    return gUserIds->setEffective(p.start.ruid, p.start.rgid) &&
           gUserIds->setCapabilities(UserIds::Caps::kLowered);
}

bool raisePortPrivileges() {
    const Privileges& p = privileges();
    if (!p.privileged || p.dropped) return true;
    return gUserIds->setEffective(p.start.euid, p.start.egid) &&
           gUserIds->setCapabilities(UserIds::Caps::kRaised);
}

bool dropPrivileges() {
    Privileges& p = privileges();
    if (!p.privileged || p.dropped) return true;
    p.dropped = true;
    const unsigned uid = p.start.ruid, gid = p.start.rgid;
    // From the effective ids it started with every system can set all three.
    gUserIds->setEffective(p.start.euid, p.start.egid);
    if (!gUserIds->setAll(uid, gid)) return false;
    if (!gUserIds->setCapabilities(UserIds::Caps::kCleared)) return false;
    // Confirmed, not assumed: all six ids the user's, no capability left,
    // and no way back to root.
    const IdSet now = gUserIds->get();
    if (now.ruid != uid || now.euid != uid || now.suid != uid || now.rgid != gid ||
        now.egid != gid || now.sgid != gid)
        return false;
    if (gUserIds->hasCapabilities()) return false;
    return uid == 0 || !gUserIds->canBecomeRoot();
}

bool runsPrivileged() {
    return privileges().privileged;
}

unsigned realUserId() {
    return privileges().start.ruid;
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
