/*
 * Decides what a caller may see in a scanned tree by asking whether each folder can be listed. The
 * answers are cached per ListableFolders object, so each folder is asked about at most once. shows
 * walks one path's ancestors from the top down, and hide_unlistable walks a whole tree with an
 * explicit stack, stripping the folders that fail.
 */
#include "core/fastmode/listing_filter.h"

#include <utility>
#include <vector>

namespace brisklet::fastmode {

namespace {

// Adds a slash only when the parent has none, so "/" and "usr" give "/usr", not "//usr".
std::string child_path(const std::string& parent, std::string_view name) {
    std::string out = parent;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += name;
    return out;
}

void deny(scan::RawFolder& folder) {
    folder.denied = true;
    folder.small_size = 0;
    folder.small_count = 0;
    folder.files.clear();
    folder.files.shrink_to_fit();
    folder.links.reset();
    folder.folders.clear();  // RawFolder releases its subtree without deep recursion
    folder.folders.shrink_to_fit();
}

}  // namespace

// Both answers are cached, false included, so a folder that cannot be listed is not asked about
// again.
bool ListableFolders::can_list(const std::string& folder) {
    if (auto at = known_.find(folder); at != known_.end()) return at->second;
    const bool listable = can_list_(folder);
    known_.emplace(folder, listable);
    return listable;
}

bool ListableFolders::shows(std::string_view path) {
    if (!path.starts_with('/')) return false;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto last = path.rfind('/');
    const std::string_view parent = path.substr(0, last);
    // Every folder on the way, from the top down; the first that cannot be listed ends it.
    if (!can_list("/")) return false;
    std::string folder;
    std::size_t at = 1;
    while (at <= parent.size()) {
        std::size_t end = parent.find('/', at);
        if (end == std::string_view::npos) end = parent.size();
        // Doubled slashes give empty segments, which are skipped: a parent of "/a//b" checks "/",
        // "/a" and "/a/b".
        if (end > at) {
            folder += '/';
            folder += parent.substr(at, end - at);
            if (!can_list(folder)) return false;
        }
        at = end + 1;
    }
    return true;
}

void hide_unlistable(scan::RawFolder& top, const std::string& top_path, ListableFolders& listable,
                     const std::function<void(const scan::RawFolder&)>& judged) {
    // An explicit stack keeps deep trees off the call stack. The pointers stay valid because a
    // denied folder's subfolders are cleared before any of them are pushed.
    std::vector<std::pair<scan::RawFolder*, std::string>> stack{{&top, top_path}};
    while (!stack.empty()) {
        auto [folder, path] = std::move(stack.back());
        stack.pop_back();
        if (!listable.can_list(path)) {
            // Denying comes before judged, so the callback sees the folder already stripped.
            deny(*folder);
            if (judged) judged(*folder);
            continue;
        }
        if (judged) judged(*folder);
        for (scan::RawFolder& sub : folder->folders) stack.emplace_back(&sub, child_path(path, sub.name));
    }
}

}  // namespace brisklet::fastmode
