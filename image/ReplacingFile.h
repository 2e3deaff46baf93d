// A file that replaces its target only when complete: the bytes go to a new
// temporary file beside the target, which is renamed over it at commit. The
// temporary file is created exclusively (never through a symbolic link, never
// over an existing file). A target that is a device, a pipe or one of the
// process's own streams ("-", /dev/stdout, /dev/fd/N) is written in place,
// since it cannot be replaced; a file with more than one hard link is
// rewritten in place at commit, so that every link keeps naming it.
#pragma once

#include <cstdio>
#include <string>

namespace kestro {

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the target cannot be written (a directory, a read-only file,
    // a folder that refuses the temporary file); errno tells why.
    bool open(const char* target);
    std::FILE* stream() const { return file_; }
    // Whether a file stood at the target when it was opened.
    bool replacing() const { return existed_; }

    // Closes the stream and moves the file into place. False when closing or
    // the rename failed; the target is then as it was and the temporary file
    // is gone.
    bool commit();
    // Gives up: a target that existed is left exactly as it was and the
    // temporary file removed; where there was none, what was written so far
    // becomes the target.
    void abandon();

    // Temporary files of every open ReplacingFile are removed (or kept, as
    // abandon does) on every way out of the process.
    static void abandonAll();
    // The same from a signal handler (async-signal-safe): nothing is flushed,
    // a temporary file is removed or, where no file stood, renamed into place.
    static void abandonAllFromSignal();

    // Whether open would succeed, without creating anything: false with errno
    // set as open would set it.
    static bool writable(const char* target);

    // The descriptor "-" writes to (standard output unless the program's own
    // texts were moved off it).
    static void setStandardOutput(int fd);

private:
    void discard();
    bool copyInPlace();

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temp_; // empty when writing in place
    bool existed_ = false;
    bool linked_ = false; // several hard links: rewritten in place at commit
    int slot_ = -1;       // in the signal handler's list
};

// The descriptor a name stands for when it is one of the process's own
// streams ("-" is standard output here; /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N); -1 otherwise.
int processStreamFd(const std::string& name);

} // namespace kestro
