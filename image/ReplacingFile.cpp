#include "image/ReplacingFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "port/Host.h"

namespace kestro {

namespace {

// Never destroyed: writers held by objects that live until the process ends
// are abandoned after the function-local statics are gone.
std::vector<ReplacingFile*>& openFiles() {
    static auto* files = new std::vector<ReplacingFile*>;
    return *files;
}

void track(ReplacingFile* f) {
#if !defined(_WIN32)
    // A file size limit then fails the write (and the read keeps the image it
    // would have replaced) instead of killing the process mid-file.
    static const bool limitFails = (::signal(SIGXFSZ, SIG_IGN), true);
    (void)limitFails;
#endif
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        atProgramExit([] {
            hooked = false;
            ReplacingFile::abandonAll();
        });
    }
    openFiles().push_back(f);
}

void untrack(ReplacingFile* f) {
    auto& v = openFiles();
    v.erase(std::remove(v.begin(), v.end(), f), v.end());
}

// What a second stop signal, which ends the process at once, still does with
// each temporary file: plain arrays, read by the handler.
constexpr int kSlots = 8;
constexpr std::size_t kPathBytes = 4096 + 16;
enum : int { kSlotFree = 0, kSlotRemove = 1, kSlotKeep = 2 };
struct SignalSlot {
    volatile std::sig_atomic_t state = kSlotFree;
    char temp[kPathBytes];
    char target[kPathBytes];
};
SignalSlot gSlots[kSlots];

int claimSlot(const std::string& temp, const std::string& target, bool keep) {
    if (temp.size() >= kPathBytes || target.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        SignalSlot& s = gSlots[i];
        if (s.state != kSlotFree) continue;
        std::memcpy(s.temp, temp.c_str(), temp.size() + 1);
        std::memcpy(s.target, target.c_str(), target.size() + 1);
        // The names are complete before the handler can see the slot in use.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        s.state = keep ? kSlotKeep : kSlotRemove;
        return i;
    }
    return -1;
}

void freeSlot(int& slot) {
    if (slot >= 0) gSlots[slot].state = kSlotFree;
    slot = -1;
}

// Stop signals held off while a temporary file exists but is not yet known to
// the handler.
class HoldStopSignals {
public:
    HoldStopSignals() {
#if !defined(_WIN32)
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
#endif
    }
    ~HoldStopSignals() {
#if !defined(_WIN32)
        sigprocmask(SIG_SETMASK, &old_, nullptr);
#endif
    }
    HoldStopSignals(const HoldStopSignals&) = delete;
    HoldStopSignals& operator=(const HoldStopSignals&) = delete;

private:
#if !defined(_WIN32)
    sigset_t old_;
#endif
};

int gStandardOutput = 1;

// Longest file name most file systems take.
constexpr std::size_t kNameMax = 255;

#if defined(_WIN32)

int createTemp(std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path + ".XXXXXX";
        if (_mktemp_s(name.data(), name.size() + 1) != 0) return -1;
        const int fd =
            _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool moveOver(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::FILE* streamOf(int fd) {
    return _fdopen(fd, "wb");
}

#else

// The temporary name beside path: path.XXXXXX, or a shorter name in the same
// folder when that would be too long for the file system.
std::string tempPattern(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() - base + 7 <= kNameMax) return path + ".XXXXXX";
    return path.substr(0, base) + ".kestro.XXXXXX";
}

int createTemp(std::string& path) {
    std::string name = tempPattern(path);
    const int fd = ::mkstemp(name.data()); // O_CREAT | O_EXCL: no link is followed
    if (fd >= 0) path = name;
    return fd;
}

bool moveOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::FILE* streamOf(int fd) {
    return ::fdopen(fd, "wb");
}

// The file a symbolic link names, so that the link itself stays a link.
bool resolveLink(const std::string& link, std::string& out) {
    char buf[PATH_MAX];
    if (::realpath(link.c_str(), buf) == nullptr) return false;
    out = buf;
    return true;
}

#endif

} // namespace

int processStreamFd(const std::string& name) {
    if (name == "-") return gStandardOutput;
#if defined(_WIN32)
    return -1;
#else
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t n = std::strlen(prefix);
        if (name.size() <= n || name.compare(0, n, prefix) != 0) continue;
        int fd = 0;
        for (std::size_t i = n; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9' || fd > 100000) return -1;
            fd = fd * 10 + (name[i] - '0');
        }
        return fd;
    }
    return -1;
#endif
}

void ReplacingFile::setStandardOutput(int fd) {
    gStandardOutput = fd;
}

ReplacingFile::~ReplacingFile() {
    if (file_ != nullptr) abandon();
}

bool ReplacingFile::writable(const char* target) {
    if (processStreamFd(target) >= 0) return true;
    struct stat st {};
#if defined(_WIN32)
    if (::stat(target, &st) == 0) {
        if (st.st_mode & _S_IFDIR) {
            errno = EISDIR;
            return false;
        }
        return _access(target, 2) == 0;
    }
    return true;
#else
    std::string path = target;
    if (::lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (!resolveLink(path, path) || ::stat(path.c_str(), &st) != 0) {
            errno = ENOENT;
            return false;
        }
    }
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // A read-only image is not replaced, as a plain open would not write it.
        if (::access(path.c_str(), W_OK) != 0) return false;
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return true;
    } else if (errno != ENOENT) {
        return false;
    }
    // The folder takes the temporary file (and the rename).
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

bool ReplacingFile::open(const char* target) {
    if (file_ != nullptr) abandon();
    target_ = target;
    temp_.clear();
    existed_ = false;
    linked_ = false;
    const int streamFd = processStreamFd(target_);
    if (streamFd >= 0) {
        // One of the process's own streams: written where it stands, never
        // reopened (that would empty a file it was redirected to).
#if defined(_WIN32)
        const int fd = _dup(streamFd);
#else
        const int fd = ::fcntl(streamFd, F_DUPFD_CLOEXEC, 3);
#endif
        if (fd < 0) return false;
        file_ = streamOf(fd);
        if (file_ == nullptr) {
#if defined(_WIN32)
            _close(fd);
#else
            ::close(fd);
#endif
            return false;
        }
        track(this);
        return true;
    }
    struct stat st {};
#if defined(_WIN32)
    const bool exists = ::stat(target, &st) == 0;
#else
    bool exists = ::lstat(target, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // A link to a missing file would be created through the link: refused.
        if (!resolveLink(target_, target_) || ::stat(target_.c_str(), &st) != 0) {
            errno = ENOENT;
            return false;
        }
    }
#endif
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: written as it stands.
        file_ = std::fopen(target_.c_str(), "wb");
        if (file_ != nullptr) track(this);
        return file_ != nullptr;
    }
#if !defined(_WIN32)
    if (exists && ::access(target_.c_str(), W_OK) != 0) return false;
    linked_ = exists && st.st_nlink > 1;
#endif
    existed_ = exists;
    std::string temp = target_;
    const HoldStopSignals hold;
    const int fd = createTemp(temp);
    if (fd < 0) return false;
#if !defined(_WIN32)
    // The permissions the replaced file had, or those a new file gets.
    mode_t mode = 0;
    if (existed_) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
#endif
    file_ = streamOf(fd);
    if (file_ == nullptr) {
        const int e = errno;
#if defined(_WIN32)
        _close(fd);
#else
        ::close(fd);
#endif
        std::remove(temp.c_str());
        errno = e;
        return false;
    }
    temp_ = temp;
    slot_ = claimSlot(temp_, target_, !existed_);
    track(this);
    return true;
}

void ReplacingFile::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    freeSlot(slot_);
    temp_.clear();
    untrack(this);
}

// The complete temporary file written over the target itself, which keeps its
// inode (and so its other names). The target is only overwritten, then cut to
// length: a disk that is full runs out only for bytes past its old end.
bool ReplacingFile::copyInPlace() {
#if defined(_WIN32)
    return false;
#else
    const int from = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return false;
    const int to = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (to < 0) {
        ::close(from);
        return false;
    }
    bool ok = true;
    off_t total = 0;
    char block[16384];
    for (;;) {
        const ssize_t n = ::read(from, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, block + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
        total += n;
    }
    ok = ok && ::ftruncate(to, total) == 0 && ::fsync(to) == 0;
    ok = ::close(to) == 0 && ok;
    ::close(from);
    return ok;
#endif
}

bool ReplacingFile::commit() {
    if (file_ == nullptr) return false;
    bool ok = std::fflush(file_) == 0;
#if !defined(_WIN32)
    // On the disk before it replaces anything.
    if (ok && !temp_.empty()) ok = ::fsync(fileno(file_)) == 0;
#endif
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    untrack(this);
    if (temp_.empty()) return ok;
    if (ok) ok = linked_ ? copyInPlace() : moveOver(temp_, target_);
    if (!ok || linked_) std::remove(temp_.c_str());
    freeSlot(slot_);
    temp_.clear();
    return ok;
}

void ReplacingFile::abandon() {
    if (file_ == nullptr) return;
    if (existed_ || temp_.empty()) {
        if (temp_.empty()) {
            // Written in place: nothing to keep or remove.
            std::fclose(file_);
            file_ = nullptr;
            untrack(this);
            return;
        }
        discard();
        return;
    }
    // Nothing stood there: keep what was written so far.
    if (!commit()) return;
}

void ReplacingFile::abandonAll() {
    while (!openFiles().empty()) openFiles().back()->abandon();
}

void ReplacingFile::abandonAllFromSignal() {
    for (SignalSlot& s : gSlots) {
        const std::sig_atomic_t state = s.state;
#if defined(_WIN32)
        if (state == kSlotRemove)
            std::remove(s.temp);
        else if (state == kSlotKeep)
            std::rename(s.temp, s.target);
#else
        if (state == kSlotRemove)
            ::unlink(s.temp);
        else if (state == kSlotKeep)
            ::rename(s.temp, s.target);
#endif
        s.state = kSlotFree;
    }
}

} // namespace kestro
