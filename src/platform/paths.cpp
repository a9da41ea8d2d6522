/*
 * Resolves per-user directories and the running binary's path. The home directory comes from a
 * non-empty $HOME, else the password database entry for the current user, else /tmp; the XDG
 * helpers take an absolute environment value as it is or append their fallback to that home.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace posella {
namespace {

std::string home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string xdg(const char* variable, const char* fallback) {
    // A relative or empty value is ignored, so XDG_CONFIG_HOME=config falls back to ~/.config.
    if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
    return home() + "/" + fallback;
}

}  // namespace

std::string dataHome() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
std::string configHome() {
    return xdg("XDG_CONFIG_HOME", ".config");
}

std::string executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // An unreadable link gives an empty string rather than throwing.
    return error ? std::string() : path.string();
}

}  // namespace posella
