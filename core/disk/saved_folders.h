#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk_places.h"

namespace brisklet::disk {

inline constexpr std::size_t kMaxSavedFolders = 6;
inline constexpr std::string_view kSavedFoldersFile = "disk_folders.json";

// Paths equal component by component (doubled and trailing "/" do not count).
bool same_path(std::string_view a, std::string_view b);

// A JSON array of texts, white space around it allowed; anything else gives an empty list.
std::vector<std::string> parse_folder_list(std::string_view text);
// parse_folder_list of the file; missing or unreadable gives an empty list.
std::vector<std::string> read_folder_list(const std::filesystem::path& file);

// The saved folders as they are read: each by its real path (so "//var", "/var/", "/./var",
// "/var/../var" and "/proc/self/root/var" are all "/var"), "/" or the home folder for a folder that
// is one of them by identity (a bind mount), each folder once (the first kept). A folder that is
// not there or does not answer keeps its spelling without doubled "/", "." and a trailing "/".
// The folders are looked up together through `system`.
std::vector<std::string> normalised_folders(const std::vector<std::string>& saved, const platform::PlaceSystem& system);

// "[]" for none, else "[\n  \"p\",\n  \"q\"\n]". A path that is not valid UTF-8 is left out
// (it stays in the caller's list).
std::string folder_list_text(const std::vector<std::string>& paths);

// Writes folder_list_text through a temporary sibling renamed over the file, creating the
// folder first. Failures are ignored.
void save_folder_list(const std::filesystem::path& file, const std::vector<std::string>& paths);

// The picked folder to the front: equal paths removed, then cut to kMaxSavedFolders.
void remember_picked_folder(std::vector<std::string>& saved, const std::string& picked);

// Removes every saved path whose folder_target_id equals `target_id`, keeping the order.
// Answers whether anything was removed.
bool retain_other_folders(std::vector<std::string>& saved, std::string_view target_id);

}  // namespace brisklet::disk
