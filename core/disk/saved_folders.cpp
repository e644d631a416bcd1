/*
 * Keeps the list of picked folders. The list is read and written as a JSON array of strings. Each
 * pick goes to the front without duplicates, and the list length is capped. Saved paths are
 * rewritten into a steady form, preferring "/" or home when a folder is one of them. Folders are
 * compared by component, so a trailing slash does not make a different folder.
 */
#include "core/disk/saved_folders.h"

#include <algorithm>

#include "core/disk/targets.h"
#include "core/json_record.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/path_text.h"

namespace brisklet::disk {
// Both paths must be absolute, or both relative, and equal component by component: "/a/b/" equals
// "/a/b", but "a/b" does not.
bool same_path(std::string_view a, std::string_view b) {
    return a.starts_with('/') == b.starts_with('/') && platform::path_components(a) == platform::path_components(b);
}

// All or nothing: bad JSON, a value that is not an array, or any element that is not a string
// gives an empty list rather than part of one.
std::vector<std::string> parse_folder_list(std::string_view text) {
    const Result<ParsedJson> parsed = parse_json_text(text);
    if (!parsed.ok() || !parsed->value.is_array()) return {};
    const Json& value = parsed->value;
    std::vector<std::string> out;
    for (const Json& item : value) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::vector<std::string> read_folder_list(const std::filesystem::path& file) {
    const auto text = platform::read_file(file);
    // A missing or unreadable file reads as an empty list.
    if (!text) return {};
    return parse_folder_list(*text);
}

namespace {

// The path with doubled "/", "." components and a trailing "/" dropped.
std::string plain_spelling(std::string_view path) {
    // Only "." is dropped; ".." stays as spelled. Example: "/a/./b//" becomes "/a/b", and "/./"
    // becomes "/".
    std::string out;
    for (std::string_view part : platform::path_components(path))
        if (part != ".") out += "/" + std::string(part);
    return out.empty() ? "/" : out;
}

}  // namespace

std::vector<std::string> normalised_folders(const std::vector<std::string>& saved, const platform::PlaceSystem& system) {
    // "/" and home are asked first, so a saved folder that is the same node as one of them is
    // written as that place.
    std::vector<std::string> places{"/"};
    if (const auto home = system.home()) places.push_back(*home);
    // Each folder is asked with its parent: the parent's real path and the folder's own name, so a
    // saved link stays a link.
    std::vector<std::string> asked = places;
    for (const std::string& folder : saved) {
        asked.push_back(folder);
        const std::string plain = plain_spelling(folder);
        // The parent is found from the plain spelling. For "/a/b", rfind gives 2, so the parent is
        // "/a". For "/b", rfind gives 0 and max raises it to 1, giving "/". A relative folder is
        // asked twice as itself.
        asked.push_back(folder.starts_with('/') ? plain.substr(0, std::max<std::size_t>(plain.rfind('/'), 1)) : folder);
    }
    std::vector<platform::PathLookup> found = system.look_up(asked);
    // Padding to asked.size() keeps the index arithmetic below inside the vector if the answer is
    // short; padded entries are default-constructed.
    found.resize(asked.size());

    std::vector<std::string> out;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        // Answers come in pairs after the places: saved[i] at places.size()+2i, and its parent
        // just after.
        const platform::PathLookup& folder = found[places.size() + 2 * i];
        const platform::PathLookup& parent = found[places.size() + 2 * i + 1];
        const std::vector<std::string_view> parts = platform::path_components(saved[i]);
        const std::string_view name = parts.empty() ? std::string_view() : parts.back();
        std::string path;
        // The spelling is chosen in order: a known place matched by identity; then the parent's
        // real path joined with the saved name; then the folder's own real path; last, the saved
        // text, plain-spelled when absolute.
        for (std::size_t p = 0; p < places.size() && path.empty(); ++p)
            if (folder.identity && folder.identity == found[p].identity) path = places[p];
        // An empty name, "." and ".." are not joined, since they would not name the folder under
        // its parent.
        if (path.empty() && !name.empty() && name != "." && name != ".." && parent.canonical &&
            parent.canonical->starts_with('/'))
            path = platform::join_path(*parent.canonical, name);
        if (path.empty() && folder.canonical && folder.canonical->starts_with('/')) path = *folder.canonical;
        if (path.empty()) path = saved[i].starts_with('/') ? plain_spelling(saved[i]) : saved[i];
        // When two saved entries come out as the same folder, only the first is kept, and the
        // order is otherwise unchanged.
        if (std::none_of(out.begin(), out.end(), [&](const std::string& p) { return same_path(p, path); }))
            out.push_back(std::move(path));
    }
    return out;
}

// Built by hand so each path gets its own indented line between "[" and "]". An empty list, or one
// whose paths are all skipped, gives "[]".
std::string folder_list_text(const std::vector<std::string>& paths) {
    std::string text = "[";
    bool first = true;
    for (const std::string& path : paths) {
        // A path that is not text cannot be a JSON string; it stays offered in memory only.
        if (!is_valid_utf8(path)) continue;
        text += first ? "\n  " : ",\n  ";
        text += Json(path).dump();
        first = false;
    }
    text += first ? "]" : "\n]";
    return text;
}

// Both results are discarded, so a failed save goes unreported.
void save_folder_list(const std::filesystem::path& file, const std::vector<std::string>& paths) {
    (void)platform::create_folders(file.parent_path());
    (void)platform::write_file_atomically(file, folder_list_text(paths));
}

// Any entry naming the same folder is removed first, then the pick goes to the front and the tail
// past kMaxSavedFolders is cut. Picking a listed folder again moves it to the front without
// growing the list.
void remember_picked_folder(std::vector<std::string>& saved, const std::string& picked) {
    std::erase_if(saved, [&](const std::string& p) { return same_path(p, picked); });
    saved.insert(saved.begin(), picked);
    if (saved.size() > kMaxSavedFolders) saved.resize(kMaxSavedFolders);
}

bool retain_other_folders(std::vector<std::string>& saved, std::string_view target_id) {
    // Drops each saved folder whose folder_target_id equals target_id, and returns true when at
    // least one was dropped.
    return std::erase_if(saved, [&](const std::string& p) { return folder_target_id(p) == target_id; }) > 0;
}

}  // namespace brisklet::disk
