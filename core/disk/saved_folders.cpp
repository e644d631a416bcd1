#include "core/disk/saved_folders.h"

#include <algorithm>

#include "core/disk/targets.h"
#include "core/json_record.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/path_text.h"

namespace brisklet::disk {
bool same_path(std::string_view a, std::string_view b) {
    return a.starts_with('/') == b.starts_with('/') && platform::path_components(a) == platform::path_components(b);
}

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
    if (!text) return {};
    return parse_folder_list(*text);
}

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

void save_folder_list(const std::filesystem::path& file, const std::vector<std::string>& paths) {
    (void)platform::create_folders(file.parent_path());
    (void)platform::write_file_atomically(file, folder_list_text(paths));
}

void remember_picked_folder(std::vector<std::string>& saved, const std::string& picked) {
    std::erase_if(saved, [&](const std::string& p) { return same_path(p, picked); });
    saved.insert(saved.begin(), picked);
    if (saved.size() > kMaxSavedFolders) saved.resize(kMaxSavedFolders);
}

bool retain_other_folders(std::vector<std::string>& saved, std::string_view target_id) {
    return std::erase_if(saved, [&](const std::string& p) { return folder_target_id(p) == target_id; }) > 0;
}

}  // namespace brisklet::disk
