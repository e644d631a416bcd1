/*
 * Builds the paths of home and mount trash folders and tells whether a path lies inside one. It
 * compares whole components from path_components, not text prefixes.
 */
#include "platform/trash_folders.h"

#include <algorithm>

#include "platform/path_text.h"

namespace brisklet::platform {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether some folder above the last component is a mount's trash folder of any user.
bool below_mount_trash(const std::vector<std::string_view>& parts) {
    constexpr std::string_view kOwn = ".Trash-";
    // The last component is never tested, so a path naming a trash folder itself is not inside it.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].starts_with(kOwn) && all_digits(parts[i].substr(kOwn.size()))) return true;
        // ".Trash" counts only with a numeric user folder and at least one more component below
        // that one.
        if (parts[i] == ".Trash" && i + 2 < parts.size() && all_digits(parts[i + 1])) return true;
    }
    return false;
}

}  // namespace

std::string home_trash_folder(std::string_view data_home) { return join_path(data_home, "Trash"); }

std::vector<std::string> mount_trash_folders(std::string_view top, std::string_view uid) {
    return {join_path(top, ".Trash-" + std::string(uid)), join_path(join_path(top, ".Trash"), uid)};
}

bool lies_in_trash(std::string_view path, const std::vector<std::string>& folders, bool any_mount_trash) {
    const std::vector<std::string_view> parts = path_components(path);
    for (const std::string& folder : folders) {
        const std::vector<std::string_view> root = path_components(folder);
        // Requires strictly more components. /m/.Trash-1000 holds /m/.Trash-1000/files but not
        // /m/.Trash-10000/files.
        if (parts.size() > root.size() && std::equal(root.begin(), root.end(), parts.begin())) return true;
    }
    return any_mount_trash && below_mount_trash(parts);
}

}  // namespace brisklet::platform
