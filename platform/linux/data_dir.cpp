/*
 * Finds the user's home, configuration and application data folders. Each lookup returns an empty
 * path when it cannot be found, and each later folder inherits that emptiness.
 */
#include "platform/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace brisklet::platform {

namespace {

std::filesystem::path home_dir() {
    // HOME is used only when it is absolute; otherwise the password database entry for the real
    // user id is used.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, and then 16384 bytes are used.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

}  // namespace

std::filesystem::path user_home_dir() { return home_dir(); }

std::filesystem::path user_config_dir() {
    // Relative XDG values are ignored, as the base-directory rules require.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    auto home = home_dir();
    // Returns nothing rather than the relative path ".config".
    if (home.empty()) return {};
    return home / ".config";
}

std::filesystem::path app_data_dir() {
    auto config = user_config_dir();
    if (config.empty()) return {};
    // For example, with XDG_CONFIG_HOME unset and HOME=/home/u, the result is
    // /home/u/.config/Brisklet.
    return config / "Brisklet";
}

std::filesystem::path app_data_file(std::string_view name) {
    auto dir = app_data_dir();
    if (dir.empty()) return {};
    return dir / std::string(name);
}

}  // namespace brisklet::platform
