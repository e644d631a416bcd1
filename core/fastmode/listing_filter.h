#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/scan/raw_folder.h"

namespace brisklet::fastmode {

// Which folders the caller could list, asked of the mounted file system once per folder.
class ListableFolders {
public:
    explicit ListableFolders(std::function<bool(const std::string& folder)> can_list)
        : can_list_(std::move(can_list)) {}

    bool can_list(const std::string& folder);
    // Whether a name at `path` is one the caller could see by listing: every folder from "/" down
    // to the one that holds it can be listed. False for a path that is not absolute.
    bool shows(std::string_view path);

private:
    std::function<bool(const std::string&)> can_list_;
    std::unordered_map<std::string, bool> known_;
};

// Hides in the tree of folder `top_path` what the caller could not list: a folder it cannot
// list keeps its name (its parent shows it) and its own size, is marked denied, and loses its
// files, subfolders and the sums of its small files. The top itself is checked too. `judged` is
// called with each folder once it is judged, as it is returned (its subfolders are judged later).
void hide_unlistable(scan::RawFolder& top, const std::string& top_path, ListableFolders& listable,
                     const std::function<void(const scan::RawFolder&)>& judged = {});

}  // namespace brisklet::fastmode
