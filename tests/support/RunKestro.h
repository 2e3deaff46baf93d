// Runs the kestro binary as a user would: arguments, environment, standard
// input; collects the exit status and both output streams.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestro::test {

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunOptions {
    bool stdinPipe = false;  // an empty stdinText still comes through a pipe
    long fileSizeLimit = -1; // RLIMIT_FSIZE of the run in bytes (SIGXFSZ ignored)
};

// The kestro program under test: the build's own, or the one
// KESTRO_TEST_BINARY names (a sanitized variant of the same build runs the
// same tests on its own program).
const char* kestroBinary();
// The simulator as a DlPortIO-compatible library, likewise
// (KESTRO_TEST_SIM_LIBRARY).
const char* simLibrary();

// env entries are added to (or replace) the test's own environment; a value
// of "\x01" removes the variable. Every progress line is printed
// (KESTRO_PROGRESS=all) unless env says otherwise. stdinText is fed to
// standard input, which then ends (empty: standard input is /dev/null).
RunResult runKestro(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {},
                    const std::string& stdinText = {}, const RunOptions& options = {});

// A fresh directory under the system temp dir, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whether text holds part somewhere.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// Deterministic pseudo-random bytes.
std::string randomBytes(std::size_t n, unsigned seed);

} // namespace kestro::test
