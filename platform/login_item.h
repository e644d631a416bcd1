#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Starting the program at login: a desktop entry in the user's autostart folder.
namespace brisklet::platform {

// $XDG_CONFIG_HOME/autostart/Brisklet.desktop (empty when there is no home folder).
std::filesystem::path autostart_entry_path();

// The path of the running program, or the system's description of why it cannot be read.
struct OwnExecutable {
    std::optional<std::filesystem::path> path;
    std::string error;
};
OwnExecutable own_executable();

// Writes the entry whole (through a temporary file and a rename); the system's text on failure.
std::optional<std::string> write_autostart_entry(const std::filesystem::path& entry, std::string_view contents);

// Removes the entry; a missing entry counts as removed. The system's text on failure.
std::optional<std::string> remove_autostart_entry(const std::filesystem::path& entry);

}  // namespace brisklet::platform
