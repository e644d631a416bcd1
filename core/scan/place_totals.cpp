/*
 * Sums the bytes of a subtree into per-place-type totals without recursion. A heap stack of Walk
 * frames visits each folder once: the walk adds the folder's own blocks, adds each file and bucket
 * child at once, and pushes each folder child with the type child_place_type gives it. Full paths
 * are built only below folders where has_place_below says a known place can still match.
 */
#include <string>

#include "core/saturating.h"
#include "core/scan/scan_tree.h"

namespace brisklet::scan {

void ScanTree::sizes_by_place(std::uint32_t id, PlaceType type, const std::filesystem::path& path,
                              const KnownPlaces& places, std::map<PlaceType, std::uint64_t>& totals) const {
    if (id >= nodes_.size()) return;
    static const KnownPlaces kNoPlaces;
    struct Walk {
        std::uint32_t folder;
        PlaceType type;
        bool match;        // some known place lies below: paths are built
        std::string path;
    };
    std::vector<Walk> stack;
    const bool top_match = has_place_below(path.native(), places);
    stack.push_back({id, type, top_match, top_match ? path.native() : std::string()});
    std::string child_path;
    while (!stack.empty()) {
        Walk walk = std::move(stack.back());
        stack.pop_back();
        const bool match = walk.match;
        if (const std::uint64_t own = own_size(walk.folder); own != 0)
            totals[walk.type] = saturating_add(totals[walk.type], own);
        for (std::uint32_t child : children_of(walk.folder)) {
            const Node& node = nodes_[child];
            const std::uint8_t kind = kind_of(child);
            // A folder of size 0 has nothing to add, so its whole subtree is skipped.
            if (kind == kKindFolder && node.size == 0) continue;
            const std::string_view name = name_of(child);
            child_path.clear();
            if (match && kind != kKindBucket) {
                child_path = walk.path;
                append_path_component(child_path, name);
            }
            // Without a match, kNoPlaces keeps the empty child_path from being compared with the
            // known places.
            const PlaceType child_type = child_place_type(kind, name, child_path, walk.type, match ? places : kNoPlaces);
            if (kind != kKindFolder) {
                totals[child_type] = saturating_add(totals[child_type], node.size);
                continue;
            }
            const bool below = match && has_place_below(child_path, places);
            stack.push_back({child, child_type, below, below ? child_path : std::string()});
        }
    }
}

}  // namespace brisklet::scan
