#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::platform::browsers {

// One folder where a browser keeps its profiles: a Chromium-family user-data folder, or a
// Firefox-family folder whose entries are the profiles.
struct DataRoot {
    std::string browser;  // the browser's id ("chrome", "firefox", ...)
    std::filesystem::path path;
};

// Where this user's browsers keep their data, in scan order: each browser's own folder, then its
// Flatpak copy. Rows whose base folder cannot be found are left out; nothing is checked to exist.
std::vector<DataRoot> data_roots();

// The desktop entry ids that stand for a browser's program, in the order they are tried; empty for a
// browser this system has no program of.
std::vector<std::string_view> desktop_entry_ids(std::string_view browser);

// The browser's program icon as PNG bytes: the first of its desktop entries found under the
// applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, then that entry's Icon from the
// hicolor theme (64x64, else the nearest larger size), else from a pixmaps folder of those data
// folders (/usr/share/pixmaps by default). None when any step finds nothing.
std::optional<std::string> program_icon_png(std::string_view browser);

}  // namespace brisklet::platform::browsers
