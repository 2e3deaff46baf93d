#include "image/ReplacingFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

int createTemp(std::string& path) {
    std::string name = path + ".XXXXXX";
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

ReplacingFile::~ReplacingFile() {
    if (file_ != nullptr) abandon();
}

bool ReplacingFile::open(const char* target) {
    if (file_ != nullptr) abandon();
    target_ = target;
    temp_.clear();
    existed_ = false;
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
    existed_ = exists;
    std::string temp = target_;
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
    track(this);
    return true;
}

void ReplacingFile::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
    untrack(this);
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
    if (ok) ok = moveOver(temp_, target_);
    if (!ok) std::remove(temp_.c_str());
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

} // namespace kestro
