#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/scan/place_type.h"
#include "core/scan/scan_tree.h"

namespace brisklet::scan {

// One rectangle of a treemap.
struct TreemapTile {
    std::string name;                    // empty for the rest tile
    std::optional<std::uint32_t> node;   // absent for the rest tile
    std::optional<std::uint32_t> parent; // index of the tile this one is nested in
    std::uint64_t size = 0;
    std::uint64_t items = 0;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    std::uint16_t depth = 0;
    bool nested = false;       // its children were laid out inside it
    bool banded = false;       // ... below a title band
    bool passthrough = false;  // ... over its whole rectangle: its one non-empty child is a folder
    std::uint8_t kind = kKindFolder;  // node kind, or kKindOthers for the rest tile
    PlaceType place = PlaceType::other;

    bool operator==(const TreemapTile&) const = default;
};

// The state of one layout run: the output and what it reads.
struct TreemapLayout {
    const ScanTree& tree;
    const KnownPlaces& places;
    std::uint64_t tile_cap = 30'000;
    float min_area = 6.0f;
    std::vector<TreemapTile> tiles;
};

// Appends the tiles of the children of `id` laid out in (x, y, w, h), and of their
// children nested inside them, each folder's tile before the tiles drawn inside it.
void layout_treemap(TreemapLayout& layout, std::uint32_t id, double x, double y, double w, double h,
                    std::uint16_t depth, PlaceType type, const std::filesystem::path& path,
                    std::optional<std::uint32_t> parent);

}  // namespace brisklet::scan
