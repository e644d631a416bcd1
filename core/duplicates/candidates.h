#pragma once

#include <optional>
#include <string_view>

namespace brisklet::duplicates {

// A folder name whose files are never candidates: tool and system folders by exact name (this
// platform's trash and application-data folders among them), bundles by their extension in any
// ASCII case.
bool skipped_folder_name(std::string_view name);

// The path relative to `home` when it lies inside it (whole components, bytes exact), else the path.
// `inside` tells which.
struct BasePath {
    std::string_view path;
    bool inside = false;
};
BasePath base_path(std::string_view path, std::optional<std::string_view> home);

// The folder-name rule over a file's path: false when the base path has no parent or any component
// of its parent is a skipped name. Paths use "/" only; the root counts as the component "/".
bool passes_folder_rule(std::string_view path, std::optional<std::string_view> home);

}  // namespace brisklet::duplicates
