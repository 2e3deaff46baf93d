// A file that replaces its target only when complete: the bytes go to a new
// temporary file beside the target, which is renamed over it at commit. The
// temporary file is created exclusively (never through a symbolic link, never
// over an existing file). A target that is a device or a pipe is written in
// place, since it cannot be replaced.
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

    // False when the target cannot be written (a directory, a folder that
    // refuses the temporary file); errno tells why.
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

private:
    void discard();

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temp_; // empty when writing in place
    bool existed_ = false;
};

} // namespace kestro
