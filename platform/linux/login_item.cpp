/*
 * Manages the autostart desktop entry under the user's config folder and finds this program's own
 * path through /proc/self/exe. An empty entry path, given when no config folder is known, makes
 * writing fail with a message and makes removing succeed without doing anything.
 */
#include "platform/login_item.h"

#include <system_error>

#include "platform/data_dir.h"
#include "platform/file_io.h"

namespace brisklet::platform {

std::filesystem::path autostart_entry_path() {
    auto config = user_config_dir();
    if (config.empty()) return {};
    return config / "autostart" / "Brisklet.desktop";
}

SysResult<std::filesystem::path> own_executable() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return SysError{"readlink", "/proc/self/exe", ec.value(), ec.message()};
    return path;
}

std::filesystem::path own_executable_or_empty() {
    SysResult<std::filesystem::path> own = own_executable();
    // Any readlink error collapses to an empty path.
    return own.ok() ? own.take_value() : std::filesystem::path();
}

SysStatus write_autostart_entry(const std::filesystem::path& entry, std::string_view contents) {
    if (entry.empty()) return SysError{"", "", 0, "no home folder"};
    return write_file_atomically(entry, contents);
}

SysStatus remove_autostart_entry(const std::filesystem::path& entry) {
    if (entry.empty()) return {};
    std::error_code ec;
    std::filesystem::remove(entry, ec);
    // A missing entry counts as removed, so removing twice succeeds.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return SysError{"remove", entry.native(), ec.value(), ec.message()};
    return {};
}

}  // namespace brisklet::platform
