#pragma once

#include <string>
#include <string_view>
#include <vector>

// The user folders named in "user-dirs.dirs" ($XDG_CONFIG_HOME/user-dirs.dirs), read as the
// xdg-user-dirs lookup reads them.
namespace brisklet::places {

struct UserDir {
    std::string key;   // "XDG_DESKTOP_DIR"
    std::string path;  // absolute, without a trailing "/"
    bool operator==(const UserDir&) const = default;
};

// The folders of a user-dirs.dirs text, in the order their keys first appear. A line is
// XDG_<NAME>_DIR="$HOME/<path>" or XDG_<NAME>_DIR="/<path>", with blanks allowed before the key
// and around "="; inside the quotes a backslash takes the next character as it is, and the
// closing quote ends the value. Only a leading "$HOME/" is expanded (to `home`); other lines,
// "#" comments among them, are skipped. The last line for a key holds, and a folder that
// resolves to the home folder is disabled and left out. Without a home, "$HOME/" lines are
// skipped.
std::vector<UserDir> read_user_dirs(std::string_view text, std::string_view home);

}  // namespace brisklet::places
