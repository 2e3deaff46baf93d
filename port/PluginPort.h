// A DlPortIO-compatible library as the port backend: it exports
// DlPortReadPortUchar and DlPortWritePortUchar. Loaded when the port is
// opened (dlopen; LoadLibrary on Windows, where DlPortIO.dll is the default).
#pragma once

#include <memory>
#include <string>

#include "port/PortIo.h"

namespace kestro {

// True when the process runs setuid, setgid or with file capabilities: then
// no library named by the environment may be loaded into it.
bool processRunsSetId();

class PluginPort final : public PortIo {
public:
    // setId: whether to refuse loading (the process's own state by default).
    explicit PluginPort(std::string path, bool setId = processRunsSetId());
    ~PluginPort() override;
    PluginPort(const PluginPort&) = delete;
    PluginPort& operator=(const PluginPort&) = delete;

    bool open(const PortTarget& target, std::string& error) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

    // Opaque function pointers of the two calls (platform calling convention).
    struct Calls;

private:
    std::string path_;
    bool setId_;
    void* library_ = nullptr;
    std::unique_ptr<Calls> calls_;
};

} // namespace kestro
