#pragma once

#include <filesystem>
#include <string_view>

namespace brisklet::platform {

// The user's home folder: $HOME when absolute, else the account's; empty when there is none.
std::filesystem::path user_home_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config; empty when
// no home folder can be found.
std::filesystem::path user_config_dir();

// The per-user data folder: $XDG_CONFIG_HOME/Brisklet, else ~/.config/Brisklet.
// Worked out anew on every call; never creates anything and never falls back to a shared
// world-writable folder (an empty path when no home folder can be found).
std::filesystem::path app_data_dir();

// app_data_dir() joined with a file name.
std::filesystem::path app_data_file(std::string_view name);

}  // namespace brisklet::platform
