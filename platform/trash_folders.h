#pragma once

#include <string>
#include <string_view>
#include <vector>

// The shape of a freedesktop trash folder, as text: which folders are trash folders and whether a
// path lies inside one. Reads nothing; the callers say which folders they know of.
namespace brisklet::platform {

// The home trash folder under the data folder `data_home`: <data_home>/Trash.
std::string home_trash_folder(std::string_view data_home);

// The trash folders of the user `uid` at the top folder of a mount: <top>/.Trash-<uid> (the
// user's own) and <top>/.Trash/<uid> (in the shared folder).
std::vector<std::string> mount_trash_folders(std::string_view top, std::string_view uid);

// Whether `path` lies inside one of `folders` (a folder itself is not inside), compared by whole
// components as spelled; with `any_mount_trash`, also inside a mount's trash folder of any user
// wherever it lies: below a component ".Trash-<digits>", or below ".Trash" then "<digits>".
bool lies_in_trash(std::string_view path, const std::vector<std::string>& folders, bool any_mount_trash = false);

}  // namespace brisklet::platform
