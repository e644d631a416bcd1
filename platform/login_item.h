#pragma once

#include <filesystem>
#include <string_view>

#include "base/sys_error.h"

// Starting the program at login: a desktop entry in the user's autostart folder.
namespace brisklet::platform {

// $XDG_CONFIG_HOME/autostart/Brisklet.desktop (empty when there is no home folder).
std::filesystem::path autostart_entry_path();

// The path of the running program.
SysResult<std::filesystem::path> own_executable();
// As own_executable; an empty path when it cannot be read.
std::filesystem::path own_executable_or_empty();

// Writes the entry whole (through a temporary file and a rename).
SysStatus write_autostart_entry(const std::filesystem::path& entry, std::string_view contents);

// Removes the entry; a missing entry counts as removed.
SysStatus remove_autostart_entry(const std::filesystem::path& entry);

}  // namespace brisklet::platform
