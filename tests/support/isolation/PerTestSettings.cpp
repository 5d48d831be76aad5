// Linked into every test program: each gets a settings folder of its own under the one the
// environment gives, so tests that run in parallel never see each other's settings (one
// switching the personal key off while another dictates, say). Set before main, before
// anything reads the standard settings; child processes inherit it.
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

struct PerTestSettings {
    PerTestSettings()
    {
        const char *config = std::getenv("XDG_CONFIG_HOME");
        const char *home = std::getenv("HOME");
        const std::string root = config && *config ? std::string(config) : std::string(home ? home : "/tmp") + "/.config";
        const std::string own = root + "/per-test/" + program_invocation_short_name;
        setenv("XDG_CONFIG_HOME", own.c_str(), 1);
    }
} perTestSettings;

} // namespace
