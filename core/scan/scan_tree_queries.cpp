/*
 * Answers read-only queries over a scan tree stored as an arena of nodes indexed by id, where node
 * 0 is where downward walks start and each node links to its parent. Upward walks along parent
 * links build ancestor chains, display paths and filesystem paths, while find_by_path walks down
 * by folder name. visit_files walks every file with an explicit stack and feeds both files() and
 * largest_files(). subtree and snapshot_dirs give depth-bounded views that fold or skip small
 * entries, and file_sizes recomputes folder totals from the bottom up.
 */
#include <algorithm>
#include <string>

#include "core/saturating.h"
#include "core/text.h"
#include "core/scan/scan_tree.h"

namespace brisklet::scan {

namespace {

// A name that cannot stand as one path component would make path_of name another item.
bool is_single_component(std::string_view name) {
    // Empty, "." and ".." are refused because as a component they name the same folder or its
    // parent, not a child.
    if (name.empty() || name == "." || name == "..") return false;
    // A '/' would split the name into two components, and a NUL would end the path early in any C
    // string API.
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Position of a file in files() order, kept for the stable order of largest_files.
struct RankedFile {
    // Primary key: a larger size ranks first.
    std::uint64_t size;
    // Running count of files in visit order, which breaks ties between equal sizes.
    std::uint64_t order;
    // Node id, turned into a summary once the ranking is done.
    std::uint32_t id;
};

// Larger first; equal sizes by their position in files().
bool ranks_before(const RankedFile& a, const RankedFile& b) {
    // Example: sizes 10 and 7 put 10 first; two files of size 10 at orders 3 and 5 put order 3
    // first.
    if (a.size != b.size) return a.size > b.size;
    return a.order < b.order;
}

}  // namespace

// Follows parent links from `id` up to the node whose parent is kNone, then reverses so the chain
// runs root first. Example: 0 → 4 → 9 gives [(name of 0, 0), (name of 4, 4), (name of 9, 9)]. An
// out-of-range id gives an empty chain.
std::vector<std::pair<std::string, std::uint32_t>> ScanTree::ancestors(std::uint32_t id) const {
    std::vector<std::pair<std::string, std::uint32_t>> chain;
    if (id >= nodes_.size()) return chain;
    for (std::uint32_t at = id; at != kNone; at = nodes_[at].parent) chain.emplace_back(name_of(at), at);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::optional<std::string> ScanTree::display_path(std::uint32_t id) const {
    if (id >= nodes_.size()) return std::nullopt;
    const auto chain = ancestors(id);
    std::string out;
    // Starts at 1, so the root's own name is left out: a chain root, "a", "b" gives "a/b", and the
    // root itself gives an empty string rather than nullopt.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (i > 1) out += '/';
        out += chain[i].first;
    }
    return out;
}

std::optional<std::filesystem::path> ScanTree::path_of(std::uint32_t id) const {
    // Nodes whose link is kBucketLink get no path.
    if (id >= nodes_.size() || nodes_[id].link == kBucketLink) return std::nullopt;
    std::vector<std::uint32_t> below_root;
    std::uint32_t at = id;
    // Collects ids from `id` upward, stopping before the node with no parent, so the root's name
    // is never appended; root_ stands for it.
    for (; nodes_[at].parent != kNone; at = nodes_[at].parent) below_root.push_back(at);
    // A detached subtree no longer lies under the root: it has no path there.
    if (at != 0) return std::nullopt;
    std::string path = root_.native();
    for (auto it = below_root.rbegin(); it != below_root.rend(); ++it) {
        const std::string_view name = name_of(*it);
        // One unusable name anywhere on the chain makes the whole answer nullopt instead of a path
        // that names something else.
        if (!is_single_component(name)) return std::nullopt;
        append_path_component(path, name);
    }
    return std::filesystem::path(std::move(path));
}

std::optional<std::uint32_t> ScanTree::find_by_path(std::string_view relative) const {
    if (nodes_.empty()) return std::nullopt;
    std::uint32_t at = 0;
    while (!relative.empty()) {
        // Splits off one piece at a time. Empty pieces are skipped, so "/a//b/" finds the same
        // folder as "a/b", and an empty string answers node 0.
        const std::size_t cut = relative.find('/');
        const std::string_view piece = relative.substr(0, cut);
        relative = cut == std::string_view::npos ? std::string_view{} : relative.substr(cut + 1);
        if (piece.empty()) continue;
        // Only folders can match, so a path whose last piece names a file is not found.
        const auto children = children_of(at);
        auto match = std::find_if(children.begin(), children.end(),
                                  [&](std::uint32_t child) { return is_folder(child) && name_of(child) == piece; });
        // Snapshots write names as text: a name that is not UTF-8 is found by its lossy text.
        if (match == children.end()) {
            match = std::find_if(children.begin(), children.end(), [&](std::uint32_t child) {
                const std::string_view name = name_of(child);
                return is_folder(child) && !is_valid_utf8(name) && utf8_lossy(name) == piece;
            });
        }
        // A piece that matches neither by bytes nor by lossy text ends the search with nullopt.
        if (match == children.end()) return std::nullopt;
        at = *match;
    }
    return at;
}

template <class Visit>
void ScanTree::visit_files(Visit&& visit) const {
    if (nodes_.empty()) return;
    // LIFO stack from node 0: after a folder is popped, its files are visited in child order and
    // its subfolders are pushed, so the last pushed subfolder is walked next. Node 0 itself is
    // never visited, and kinds other than folder and file are neither visited nor entered.
    std::vector<std::uint32_t> pending{0};
    while (!pending.empty()) {
        const std::uint32_t folder = pending.back();
        pending.pop_back();
        for (std::uint32_t child : children_of(folder)) {
            const std::uint8_t kind = kind_of(child);
            if (kind == kKindFolder) pending.push_back(child);
            if (kind == kKindFile) visit(child);
        }
    }
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> ScanTree::files() const {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    // Each file appears once, as (id, stored size), in visit_files order; largest_files treats
    // this as "position in files()".
    visit_files([&](std::uint32_t id) { out.emplace_back(id, nodes_[id].size); });
    return out;
}

// The same answer as a stable sort of files() cut to 500, without holding every file:
// a heap of the best 500 so far, ordered by (size, position in files()).
std::vector<NodeSummary> ScanTree::largest_files() const {
    // With ranks_before as the heap comparator, front() is the kept file that ranks last.
    std::vector<RankedFile> best;
    if (nodes_.empty()) return {};
    // One above the limit, because a file is pushed before the worst one is popped.
    best.reserve(kLargestFilesLimit + 1);
    std::uint64_t order = 0;
    visit_files([&](std::uint32_t child) {
        const RankedFile file{nodes_[child].size, order++, child};
        // A file that does not rank strictly before the current worst is dropped. An equal size
        // with a later order ranks after, so ties keep the earlier file, as a stable sort would.
        // Example with a limit of 2 and sizes 5, 9, 5, 9: the second 5 is dropped and the last 9
        // evicts the first 5, leaving both 9s.
        if (best.size() == kLargestFilesLimit && !ranks_before(file, best.front())) return;
        best.push_back(file);
        std::push_heap(best.begin(), best.end(), ranks_before);
        if (best.size() > kLargestFilesLimit) {
            std::pop_heap(best.begin(), best.end(), ranks_before);
            best.pop_back();
        }
    });
    // sort_heap leaves the range ascending under the comparator, which puts the largest file
    // first.
    std::sort_heap(best.begin(), best.end(), ranks_before);
    std::vector<NodeSummary> out;
    out.reserve(best.size());
    for (const RankedFile& file : best) out.push_back(summary(file.id));
    return out;
}

// Expects `id` to be a node index, since it is indexed without a check. Depth 0 returns the node
// with no children; each level down spends one depth.
SubtreeNode ScanTree::subtree(std::uint32_t id, std::uint8_t depth, std::uint64_t min_size) const {
    SubtreeNode out;
    out.name = std::string(name_of(id));
    out.id = id;
    out.size = nodes_[id].size;
    out.kind = kind_of(id);
    if (depth == 0) return out;
    std::uint64_t others = 0;
    for (std::uint32_t child : children_of(id)) {
        const std::uint64_t size = nodes_[child].size;
        // Zero-size children are dropped entirely, and children below min_size are summed into
        // `others`.
        if (size == 0) continue;
        if (size < min_size) {
            others = saturating_add(others, size);
            continue;
        }
        out.children.push_back(subtree(child, depth - 1, min_size));
    }
    // The folded entry comes last, with no name or id of its own and kind kKindOthers. Example:
    // min_size 100 with children of 50, 30 and 200 gives one child for 200, then an entry of 80.
    if (others != 0) {
        SubtreeNode aggregate;
        aggregate.size = others;
        aggregate.kind = kKindOthers;
        out.children.push_back(std::move(aggregate));
    }
    return out;
}

void ScanTree::snapshot_dirs(std::uint32_t id, std::uint32_t depth, std::vector<std::string>& names,
                             std::vector<std::pair<std::string, std::uint64_t>>& out,
                             std::span<const std::uint64_t> measured) const {
    // Emits (path, size) for folders of at least kSnapshotMinSize up to `depth` levels below `id`.
    // Paths are prefixed by whatever `names` already holds.
    if (depth == 0) return;
    // One entry per open folder: the walk of its children and the depth left below it.
    struct Walk {
        // Folder whose children are being walked.
        std::uint32_t folder;
        // Index of its next child.
        std::size_t next;
        // Levels still allowed below this folder's children.
        std::uint32_t depth;
    };
    std::vector<Walk> stack{{id, 0, depth}};
    const std::size_t base = names.size();
    while (!stack.empty()) {
        Walk& walk = stack.back();
        const auto children = children_of(walk.folder);
        // A folder's walk ends at its first child whose stored size is below the minimum, so the
        // children after that one are never looked at.
        if (walk.next >= children.size() || nodes_[children[walk.next]].size < kSnapshotMinSize) {
            stack.pop_back();
            // Removes the name pushed when this folder was entered. The starting folder pushed
            // none, and the check against `base` keeps the caller's prefix.
            if (names.size() > base) names.pop_back();
            continue;
        }
        const std::uint32_t child = children[walk.next++];
        if (!is_folder(child)) continue;
        // When `measured` is given, it is indexed by node id and replaces the stored size.
        const std::uint64_t size = measured.empty() ? nodes_[child].size : measured[child];
        // Smaller by the measure: so is every folder below it.
        if (size < kSnapshotMinSize) continue;
        names.emplace_back(name_of(child));
        std::string path;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) path += '/';
            path += names[i];
        }
        out.emplace_back(std::move(path), size);
        // A folder is entered only while depth remains; otherwise its name is dropped at once,
        // because no deeper path will use it.
        if (walk.depth > 1) {
            stack.push_back({child, 0, walk.depth - 1});
        } else {
            names.pop_back();
        }
    }
}

std::vector<std::uint64_t> ScanTree::file_sizes() const {
    // Files keep their stored size, and each folder gets the sum of its children's sizes, capped
    // by saturating_add. Example: a folder holding files of 3 and 4 and a subfolder with one file
    // of 5 gets 12.
    std::vector<std::uint64_t> sizes(nodes_.size());
    // Children come after their parent in the arena: from the last node back, each folder's
    // children are done before it.
    for (std::size_t id = nodes_.size(); id-- > 0;) {
        if (!is_folder(static_cast<std::uint32_t>(id))) {
            sizes[id] = nodes_[id].size;
            continue;
        }
        std::uint64_t sum = 0;
        for (std::uint32_t child : children_of(static_cast<std::uint32_t>(id))) sum = saturating_add(sum, sizes[child]);
        sizes[id] = sum;
    }
    return sizes;
}

}  // namespace brisklet::scan
