#include "port/PluginPort.h"

#include "port/Host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestro {

#if defined(_WIN32)
// DlPortIO.dll: stdcall, the port number passed as a 32-bit ULONG.
using ReadFn = unsigned char(__stdcall*)(unsigned long);
using WriteFn = void(__stdcall*)(unsigned long, unsigned char);
#else
using ReadFn = unsigned char (*)(unsigned short);
using WriteFn = void (*)(unsigned short, unsigned char);
#endif

struct PluginPort::Calls {
    ReadFn read = nullptr;
    WriteFn write = nullptr;
};

bool processRunsSetId() {
#if defined(_WIN32)
    return false;
#else
    // As the process started: the run lowers its rights at once.
    return runsPrivileged();
#endif
}

namespace {

#if defined(_WIN32)
void* loadLibrary(const std::string& path) {
    return LoadLibraryA(path.c_str());
}
void* findSymbol(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void unloadLibrary(void* lib) {
    FreeLibrary(static_cast<HMODULE>(lib));
}
std::string loadError() {
    return "error " + std::to_string(GetLastError());
}
bool notAFile(const std::string&) {
    return false;
}
#else
void* loadLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
// A FIFO or a device would block the loader's open, or feed it endless bytes.
// (A bare name the loader looks up in its own folders is not checked here.)
bool notAFile(const std::string& path) {
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}
void* findSymbol(void* lib, const char* name) {
    return dlsym(lib, name);
}
void unloadLibrary(void* lib) {
    dlclose(lib);
}
std::string loadError() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}
#endif

} // namespace

PluginPort::PluginPort(std::string path, bool setId)
    : path_(std::move(path)), setId_(setId), calls_(std::make_unique<Calls>()) {}

PluginPort::~PluginPort() {
    if (library_ != nullptr) unloadLibrary(library_);
}

bool PluginPort::open(const PortTarget&, std::string& error) {
    if (library_ != nullptr) return true;
    if (setId_) {
        error = "refusing to load a port plugin into a process installed setuid, setgid or with "
                "file capabilities";
        return false;
    }
    if (notAFile(path_)) {
        error = "port plugin " + path_ + " is not a regular file";
        return false;
    }
    void* lib = loadLibrary(path_);
    if (lib == nullptr) {
        error = "cannot load port plugin " + path_ + ": " + loadError();
        return false;
    }
    void* r = findSymbol(lib, "DlPortReadPortUchar");
    void* w = findSymbol(lib, "DlPortWritePortUchar");
    if (r == nullptr || w == nullptr) {
        error = "port plugin " + path_ + " lacks " +
                (r == nullptr ? "DlPortReadPortUchar" : "DlPortWritePortUchar");
        unloadLibrary(lib);
        return false;
    }
    calls_->read = reinterpret_cast<ReadFn>(r);
    calls_->write = reinterpret_cast<WriteFn>(w);
    library_ = lib;
    return true;
}

std::uint8_t PluginPort::read(std::uint16_t port) {
    if (calls_->read == nullptr) return 0xFF;
    return calls_->read(port);
}

void PluginPort::write(std::uint16_t port, std::uint8_t value) {
    if (calls_->write == nullptr) return;
    calls_->write(port, value);
}

} // namespace kestro
