#include "port/Host.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define KESTRO_ISATTY _isatty
#define KESTRO_FILENO _fileno
#else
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
};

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

void flushProgress() {
    static const bool tty = KESTRO_ISATTY(KESTRO_FILENO(stdout)) != 0;
    if (tty) std::fflush(stdout);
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
