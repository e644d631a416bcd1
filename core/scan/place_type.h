#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace brisklet::scan {

// The kind of place an item lies in.
enum class PlaceType : std::uint8_t {
    apps = 0,
    system = 1,
    app_data = 2,
    caches = 3,
    dev = 4,
    documents = 5,
    downloads = 6,
    media = 7,
    other = 8,
};

// (full path, type), matched byte for byte against a node's full path; the first match wins.
using KnownPlaces = std::vector<std::pair<std::filesystem::path, PlaceType>>;

// Folder names that mark a development folder, compared byte for byte.
inline constexpr std::array<std::string_view, 10> kDevFolderNames = {
    "node_modules", ".git", ".venv", "venv", "__pycache__",
    "Pods", "DerivedData", ".gradle", ".next", ".nuxt",
};

bool is_dev_folder_name(std::string_view name);

// The place type of a child (kind, name, full path) of a node of type `inherited`.
PlaceType child_place_type(std::uint8_t kind, std::string_view name, std::string_view path,
                           PlaceType inherited, const KnownPlaces& places);

// Whether some known place lies strictly below `folder_path`. When none does, no path
// below the folder can match and walks need not build those paths.
bool has_place_below(std::string_view folder_path, const KnownPlaces& places);

// Appends `name` to `path` as one path component.
void append_path_component(std::string& path, std::string_view name);

}  // namespace brisklet::scan
