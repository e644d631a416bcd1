/*
 * Lays out a squarified treemap of a scan tree into the tiles of a TreemapLayout. layout_treemap
 * keeps a stack of Level records. For each, plan_level scales the node's children by bytes, folds
 * the trailing small ones into a rest area and places them all with squarify. The loop then emits
 * one tile per placed child, and for a folder with room it takes an inner rectangle from nest_rect
 * and pushes a Level for it. Paths are built only while a known place lies below, and nested tiles
 * record their parent tile's index.
 */
#include "core/scan/treemap.h"

#include <algorithm>
#include <cfloat>
#include <limits>

#include "core/saturating.h"

namespace brisklet::scan {

namespace {

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

// One node whose children are being laid out; nested nodes go on a stack above it.
struct Level {
    std::uint32_t node = 0;
    // Depth written into every tile this level emits.
    std::uint16_t depth = 0;
    PlaceType type = PlaceType::other;
    bool match = false;  // a known place lies below: child paths are built and compared
    std::string path;
    // Index in layout.tiles of the tile these children are drawn in.
    std::optional<std::uint32_t> parent;
    // Children that get their own tile, in child order, each with its rectangle.
    std::vector<std::pair<std::uint32_t, Rect>> placed;
    // Index into `placed` of the next child to emit.
    std::size_t next = 0;
    // Bytes and item counts of the children folded into the rest tile, and its rectangle.
    std::uint64_t rest_size = 0;
    std::uint64_t rest_items = 0;
    Rect rest_rect;
};

// Top band height for folder tiles of at least 56 by 44, the thin band for smaller ones, and the
// smallest side that still nests children.
constexpr double kTitleBand = 16;
constexpr double kThinBand = 2;
constexpr double kMinNestSide = 12;

double worst_ratio(double side, double sum, double first, double last) {
    // Worst aspect ratio of a row of total area `sum` laid along `side`. It treats `first` as the
    // row's largest area and `last` as its smallest, which holds when the areas are
    // non-increasing. Example: side 4 and one area of 8 give max(16·8/64, 64/128) = 2, a 2 by 4
    // tile.
    const double side2 = side * side;
    const double sum2 = sum * sum;
    return std::max(side2 * first / sum2, sum2 / (side2 * last));
}

// Squarified rows into `free`: each row grows while its worst aspect ratio does not get worse.
std::vector<Rect> squarify(const std::vector<double>& areas, Rect free) {
    std::vector<Rect> out;
    out.reserve(areas.size());
    std::size_t start = 0;
    while (start < areas.size()) {
        const double side = std::max(std::min(free.w, free.h), DBL_MIN);
        const double first = areas[start];
        double sum = first;
        double worst = worst_ratio(side, sum, first, first);
        std::size_t end = start + 1;
        for (; end < areas.size(); ++end) {
            const double with_next = worst_ratio(side, sum + areas[end], first, areas[end]);
            // Stops before the area that would make the worst ratio larger; an equal ratio still
            // joins the row.
            if (with_next > worst) break;
            sum += areas[end];
            worst = with_next;
        }
        // The row runs along the shorter side. On a wide rectangle it is a strip of width t = sum
        // / h at the left. Example: free 10 by 4 and a row sum of 8 give t = 2, each tile's height
        // is its area / 2, and free becomes 8 wide starting at x + 2.
        if (free.w >= free.h) {
            const double t = free.h == 0 ? 0 : sum / free.h;
            double y = free.y;
            for (std::size_t i = start; i < end; ++i) {
                const double tall = t == 0 ? 0 : areas[i] / t;
                out.push_back({free.x, y, t, tall});
                y += tall;
            }
            free.x += t;
            // Clamped so that rounding cannot leave a negative side.
            free.w = std::max(free.w - t, 0.0);
        } else {
            const double t = free.w == 0 ? 0 : sum / free.w;
            double x = free.x;
            for (std::size_t i = start; i < end; ++i) {
                const double wide = t == 0 ? 0 : areas[i] / t;
                out.push_back({x, free.y, wide, t});
                x += wide;
            }
            free.y += t;
            free.h = std::max(free.h - t, 0.0);
        }
        start = end;
    }
    return out;
}

// Picks the children that get tiles, sends the rest to one rest tile and places them all.
std::optional<Level> plan_level(const TreemapLayout& layout, std::uint32_t id, Rect rect, std::uint16_t depth,
                                PlaceType type, std::optional<std::string> path, std::optional<std::uint32_t> parent) {
    const ScanNode node = layout.tree.node(id);
    // Empty nodes and rectangles without positive sides (NaN included) give no level.
    if (node.size == 0 || !(rect.w > 0) || !(rect.h > 0)) return std::nullopt;
    // Area per byte, so the children's areas add up to the rectangle. Example: 100 by 50 for 1000
    // bytes is 5 per byte, and a 300-byte child gets 1500.
    const double per_byte = rect.w * rect.h / static_cast<double>(node.size);

    // The path is kept only when a known place lies below it; otherwise it is dropped and children
    // build no paths.
    const bool match = path.has_value() && has_place_below(*path, layout.places);
    Level level{id, depth, type, match, match ? std::move(*path) : std::string(), parent, {}, 0, 0, 0, {}};
    std::vector<double> areas;
    bool resting = false;
    for (std::uint32_t child : node.children) {
        const ScanNode entry = layout.tree.node(child);
        if (entry.size == 0) continue;
        const double area = static_cast<double>(entry.size) * per_byte;
        // Sticky: once one child falls below min_area, every later non-empty child goes to the
        // rest as well, whatever its size.
        resting = resting || area < layout.min_area;
        if (resting) {
            level.rest_size = saturating_add(level.rest_size, entry.size);
            level.rest_items = saturating_add(level.rest_items, entry.items);
            continue;
        }
        level.placed.push_back({child, {}});
        areas.push_back(area);
    }
    // The rest area goes last, so placed[i] takes rects[i] and the rest takes rects.back().
    if (level.rest_size != 0) areas.push_back(static_cast<double>(level.rest_size) * per_byte);
    const std::vector<Rect> rects = squarify(areas, rect);
    for (std::size_t i = 0; i < level.placed.size(); ++i) level.placed[i].second = rects[i];
    if (level.rest_size != 0) level.rest_rect = rects.back();
    return level;
}

bool has_single_folder_child(const ScanTree& tree, const ScanNode& node) {
    // Only the first two children are looked at: the first must be a non-empty folder, and the
    // second must be absent or empty.
    if (node.children.empty()) return false;
    const ScanNode first = tree.node(node.children[0]);
    if (first.size == 0 || first.kind != kKindFolder) return false;
    return node.children.size() == 1 || tree.node(node.children[1]).size == 0;
}

// Where a folder tile's children go, setting the tile's flags; absent when they get no tiles.
std::optional<Rect> nest_rect(const TreemapLayout& layout, const ScanNode& node, TreemapTile& tile) {
    const Rect whole{tile.x, tile.y, tile.w, tile.h};
    // Passthrough hands the whole tile to the single folder child, with no border and no band.
    if (has_single_folder_child(layout.tree, node)) {
        tile.nested = true;
        tile.passthrough = true;
        return whole;
    }
    // Otherwise the tile is inset 2 on the left, right and bottom and by the band on top. Example:
    // 60 by 50 takes the title band and leaves 56 by 32; 30 by 20 takes the thin band and leaves
    // 26 by 16.
    if (!(whole.w >= kMinNestSide && whole.h >= kMinNestSide)) return std::nullopt;
    const double band = whole.w >= 56 && whole.h >= 44 ? kTitleBand : kThinBand;
    const Rect inner{whole.x + 2, whole.y + band, whole.w - 4, whole.h - band - 2};
    // Nesting is refused when the inner area is below min_area, or NaN.
    if (!(inner.w * inner.h >= layout.min_area)) return std::nullopt;
    tile.nested = true;
    tile.banded = band == kTitleBand;
    return inner;
}

TreemapTile make_tile(const ScanNode& node, std::uint32_t id, const Level& level, Rect rect, PlaceType place) {
    TreemapTile tile;
    tile.name = std::string(node.name);
    tile.node = id;
    tile.parent = level.parent;
    tile.size = node.size;
    tile.items = node.items;
    tile.x = static_cast<float>(rect.x);
    tile.y = static_cast<float>(rect.y);
    tile.w = static_cast<float>(rect.w);
    tile.h = static_cast<float>(rect.h);
    tile.depth = level.depth;
    tile.kind = node.kind;
    tile.place = place;
    return tile;
}

// The rest tile has no name or node, and it takes the level's place type.
TreemapTile make_rest_tile(const Level& level) {
    TreemapTile tile;
    tile.parent = level.parent;
    tile.size = level.rest_size;
    tile.items = level.rest_items;
    tile.x = static_cast<float>(level.rest_rect.x);
    tile.y = static_cast<float>(level.rest_rect.y);
    tile.w = static_cast<float>(level.rest_rect.w);
    tile.h = static_cast<float>(level.rest_rect.h);
    tile.depth = level.depth;
    tile.kind = kKindOthers;
    tile.place = level.type;
    return tile;
}

}  // namespace

void layout_treemap(TreemapLayout& layout, std::uint32_t id, double x, double y, double w, double h,
                    std::uint16_t depth, PlaceType type, const std::filesystem::path& path,
                    std::optional<std::uint32_t> parent) {
    // Emits tiles for the children of `id` only, never one for `id` itself; an out-of-range id
    // emits nothing.
    if (id >= layout.tree.node_count()) return;
    // Nesting is walked with an explicit stack: a chain of single subfolders is as deep as the tree.
    std::vector<Level> stack;
    if (auto top = plan_level(layout, id, {x, y, w, h}, depth, type, path.native(), parent)) {
        stack.push_back(std::move(*top));
    }
    while (!stack.empty()) {
        Level& level = stack.back();
        // The rest tile is emitted after the placed children and everything nested inside them.
        if (level.next == level.placed.size()) {
            if (level.rest_size != 0) layout.tiles.push_back(make_rest_tile(level));
            stack.pop_back();
            continue;
        }
        const auto [child, rect] = level.placed[level.next++];
        const ScanNode node = layout.tree.node(child);
        std::optional<std::string> child_path;
        // Child paths are extended only while a known place lies below this level.
        if (level.match) {
            child_path = level.path;
            append_path_component(*child_path, node.name);
        }
        static const KnownPlaces kNoPlaces;
        const PlaceType place = child_place_type(node.kind, node.name, child_path.value_or(std::string()), level.type,
                                                 level.match ? layout.places : kNoPlaces);
        // Index the child's tile is about to get; nested tiles use it as their parent.
        const auto index = static_cast<std::uint32_t>(layout.tiles.size());
        layout.tiles.push_back(make_tile(node, child, level, rect, place));

        if (node.kind != kKindFolder || node.children.empty()) continue;
        // The cap only stops new nesting. Levels already on the stack still emit their tiles, so
        // the count can end above tile_cap.
        if (layout.tiles.size() >= layout.tile_cap) continue;
        // One more level would overflow the 16-bit depth.
        if (level.depth == std::numeric_limits<std::uint16_t>::max()) continue;
        // nest_rect sets the nested, banded and passthrough flags on the tile just pushed.
        const auto inner = nest_rect(layout, node, layout.tiles.back());
        if (!inner) continue;
        const auto child_depth = static_cast<std::uint16_t>(level.depth + 1);
        if (auto nested = plan_level(layout, child, *inner, child_depth, place, std::move(child_path), index)) {
            stack.push_back(std::move(*nested));  // `level` is not used past this point
        }
    }
}

}  // namespace brisklet::scan
