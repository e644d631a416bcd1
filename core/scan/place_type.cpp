/*
 * Decides a node's place type. An exact full-path match with a known place wins. A development
 * folder name under documents, downloads or other becomes dev. Otherwise the parent's type carries
 * down.
 */
#include "core/scan/place_type.h"

#include <algorithm>
#include <string>

#include "core/scan/scan_tree.h"

namespace brisklet::scan {

namespace {

std::optional<PlaceType> known_place(std::string_view path, const KnownPlaces& places) {
    for (const auto& [place_path, type] : places) {
        if (place_path.native() == path) return type;
    }
    return std::nullopt;
}

bool inherits_dev(PlaceType type) {
    return type == PlaceType::documents || type == PlaceType::downloads || type == PlaceType::other;
}

}  // namespace

bool is_dev_folder_name(std::string_view name) {
    return std::find(kDevFolderNames.begin(), kDevFolderNames.end(), name) != kDevFolderNames.end();
}

PlaceType child_place_type(std::uint8_t kind, std::string_view name, std::string_view path,
                           PlaceType inherited, const KnownPlaces& places) {
    // A bucket has no name or path of its own, so it always takes its parent's type, before any
    // known-place lookup.
    if (kind == kKindBucket) return inherited;
    if (auto known = known_place(path, places)) return *known;
    if (kind == kKindFolder && inherits_dev(inherited) && is_dev_folder_name(name)) return PlaceType::dev;
    return inherited;
}

bool has_place_below(std::string_view folder_path, const KnownPlaces& places) {
    // Below an empty path the children's paths are bare names, with no "/" to look for.
    if (folder_path.empty()) return !places.empty();
    std::string prefix(folder_path);
    // The trailing slash makes the match strictly below and whole-component: for folder /a/b,
    // place /a/b/c matches, while /a/bc and /a/b itself do not.
    if (prefix.back() != '/') prefix += '/';
    for (const auto& place : places) {
        if (place.first.native().starts_with(prefix)) return true;
    }
    return false;
}

void append_path_component(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
}

}  // namespace brisklet::scan
