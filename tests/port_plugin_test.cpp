// The plugin backend with a DlPortIO stand-in built beside the tests.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "app/PortSelect.h"
#include "port/LptPorts.h"
#include "port/PluginPort.h"

namespace kestro {
namespace {

// The stand-in's own view of the calls it received (same library instance:
// dlopen hands out the already loaded copy).
class PluginTrace {
public:
    PluginTrace() : lib_(dlopen(KESTRO_FAKE_DLPORTIO, RTLD_NOW | RTLD_LOCAL)) {
        if (lib_ == nullptr) return;
        trace_ = reinterpret_cast<const char* (*)()>(dlsym(lib_, "fakeDlPortIoTrace"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(lib_, "fakeDlPortIoReset"));
        if (reset_) reset_();
    }
    ~PluginTrace() {
        if (lib_) dlclose(lib_);
    }
    std::string text() const { return trace_ ? trace_() : "no trace"; }

private:
    void* lib_;
    const char* (*trace_)() = nullptr;
    void (*reset_)() = nullptr;
};

TEST(PluginPort, CallsReachTheLibrary) {
    PluginTrace trace;
    PluginPort port(KESTRO_FAKE_DLPORTIO, false);
    std::string error;
    ASSERT_TRUE(port.open(PortTarget{}, error)) << error;
    port.write(0x378, 0x5A);
    EXPECT_EQ(port.read(0x378), 0x5A);
    EXPECT_EQ(port.read(0x37A), 0x00);
    EXPECT_EQ(trace.text(), "W378=5a R378 R37a ");
}

TEST(PluginPort, SelectedByKestroPortItDrivesTheOpenedPort) {
    PluginTrace trace;
    auto previous = setPortIo(portBackendFor("plugin:" KESTRO_FAKE_DLPORTIO));
    {
        LPTPORTS_ lpt;
        lpt.setUserAddress(0x3BC);
        EXPECT_EQ(lpt.openLpt(1), 0);
    }
    setPortIo(std::move(previous));
    EXPECT_EQ(trace.text(), "W3bc=ff R3be W3be=01 R3be W3be=03 R3be W3be=03 R3be W3be=0b ");
}

struct Refusal {
    const char* name;
    std::string path;
    bool setId;
    std::string error; // prefix of the one line
};

class PluginRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(PluginRefusal, OneLineAndNoCalls) {
    PluginPort port(GetParam().path, GetParam().setId);
    std::string error;
    EXPECT_FALSE(port.open(PortTarget{}, error));
    EXPECT_EQ(error.substr(0, GetParam().error.size()), GetParam().error);
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(port.read(0x378), 0xFF);
    port.write(0x378, 0x00);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Plugins, PluginRefusal, testing::Values(
    Refusal{"missingLibrary", "/nonexistent/libdlportio.so", false,
            "cannot load port plugin /nonexistent/libdlportio.so: "},
    Refusal{"missingSymbol", KESTRO_FAKE_DLPORTIO_NOWRITE, false,
            std::string("port plugin ").append(KESTRO_FAKE_DLPORTIO_NOWRITE).append(" lacks DlPortWritePortUchar")},
    Refusal{"setuidProcess", KESTRO_FAKE_DLPORTIO, true,
            "refusing to load a port plugin into a process installed setuid, setgid or with "
            "file capabilities"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });
// clang-format on

} // namespace
} // namespace kestro
