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

OwnExecutable own_executable() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {std::nullopt, ec.message()};
    return {std::move(path), {}};
}

std::optional<std::string> write_autostart_entry(const std::filesystem::path& entry, std::string_view contents) {
    if (entry.empty()) return std::string("no home folder");
    SysStatus written = write_file_atomically(entry, contents);
    if (!written.ok()) return written.error().text;
    return std::nullopt;
}

std::optional<std::string> remove_autostart_entry(const std::filesystem::path& entry) {
    if (entry.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::remove(entry, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
    return std::nullopt;
}

}  // namespace brisklet::platform
