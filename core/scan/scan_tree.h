#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/scan/place_type.h"
#include "core/scan/raw_folder.h"
#include "core/scan/scan_progress.h"
#include "core/scan/step_times.h"

namespace brisklet::scan {

// Node kinds; kKindOthers only appears in ring-chart and treemap output.
inline constexpr std::uint8_t kKindFolder = 0;
inline constexpr std::uint8_t kKindFile = 1;
inline constexpr std::uint8_t kKindBucket = 2;
inline constexpr std::uint8_t kKindOthers = 3;

// A read-only view of one arena entry; valid until the tree changes.
struct ScanNode {
    std::span<const std::uint32_t> children;  // largest first
    std::optional<std::uint32_t> parent;      // absent for the root and detached nodes
    std::string_view name;                    // empty for a small-file bucket
    std::uint64_t size = 0;
    std::uint64_t items = 0;
    std::uint64_t modified = 0;
    bool denied = false;
    std::uint8_t kind = kKindFolder;
};

struct NodeSummary {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t items = 0;
    std::uint64_t modified = 0;
    std::uint32_t id = 0;
    bool has_children = false;
    bool denied = false;
    std::uint8_t kind = kKindFolder;

    bool operator==(const NodeSummary&) const = default;
};

// One ring-chart segment; kind kKindOthers is the aggregate of the small children.
struct SubtreeNode {
    std::string name;
    std::vector<SubtreeNode> children;
    std::optional<std::uint32_t> id;
    std::uint64_t size = 0;
    std::uint8_t kind = kKindFolder;

    bool operator==(const SubtreeNode&) const = default;
};

// A finished scan: an arena of folder, file and bucket nodes addressed by 32-bit ids.
class ScanTree {
public:
    // Ids run from 0 to kMaxNodes - 1; the largest value marks "no node".
    static constexpr std::uint32_t kMaxNodes = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint64_t kSnapshotMinSize = 20'000'000;
    static constexpr std::size_t kLargestFilesLimit = 500;
    static constexpr std::size_t kMaxNameBytes = (std::size_t{1} << 21) - 1;

    explicit ScanTree(std::filesystem::path root, std::uint32_t node_limit = kMaxNodes);

    // Takes over the folder and appends it with everything below it; the first call
    // (no parent) gives the root, id 0. A given parent's child list is the caller's.
    // Fails with "error.disk.scan_too_large" when the nodes would not fit 32-bit ids or a
    // name is longer than kMaxNameBytes.
    Result<std::uint32_t> add_folder(RawFolder folder, std::optional<std::uint32_t> parent = std::nullopt);

    const std::filesystem::path& root() const { return root_; }
    std::uint64_t denied_dirs() const { return denied_dirs_; }
    std::uint32_t node_count() const;
    // Bytes held by the arena, child lists and names.
    std::size_t memory_bytes() const;

    // `id` must be below node_count().
    ScanNode node(std::uint32_t id) const;
    // The inode a scanner found the node's item at, on device(); 0 for a bucket or when the
    // scanner did not say.
    std::uint64_t inode_of(std::uint32_t id) const { return inodes_[id]; }
    // The root's device, which every scanned item lies on; 0 when the scanner did not say.
    std::uint64_t device() const { return device_; }
    NodeSummary summary(std::uint32_t id) const;

    // A folder's own blocks: its size beyond its children's; 0 for a file or a bucket.
    std::uint64_t own_size(std::uint32_t id) const;

    // (name, id) from the root down to the node; empty for an unknown id.
    std::vector<std::pair<std::string, std::uint32_t>> ancestors(std::uint32_t id) const;
    // Names below the root joined by "/" (their bytes as stored); the root gives "".
    std::optional<std::string> display_path(std::uint32_t id) const;
    // root() with the names below it appended; absent for a bucket or an unknown id.
    std::optional<std::filesystem::path> path_of(std::uint32_t id) const;
    // The folder reached by the "/"-separated names (empty pieces skipped); where no name is
    // equal, a name that is not UTF-8 is reached by its lossy text, as snapshots write it.
    std::optional<std::uint32_t> find_by_path(std::string_view relative) const;

    // (id, size) of every file reachable from the root.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> files() const;
    // Up to 500 files, largest first; equal sizes keep the order of files().
    std::vector<NodeSummary> largest_files() const;
    // Ring chart below `id` (a known id), `depth` levels deep.
    SubtreeNode subtree(std::uint32_t id, std::uint8_t depth, std::uint64_t min_size) const;
    // Appends (relative path, size) of folders of at least 20,000,000 bytes. With `measured`
    // (a size per node id, never above the node's size), folders are chosen and reported by it.
    void snapshot_dirs(std::uint32_t id, std::uint32_t depth, std::vector<std::string>& names,
                       std::vector<std::pair<std::string, std::uint64_t>>& out,
                       std::span<const std::uint64_t> measured = {}) const;
    // Every node's size without the folders' own blocks, by node id: what the files below
    // it take.
    std::vector<std::uint64_t> file_sizes() const;

    // Takes a node out of its parent's list after its item was removed from disk:
    // (true, its size), or (false, 0) with nothing changed.
    std::pair<bool, std::uint64_t> detach(std::uint32_t id);

    // Adds the bytes of every file, bucket and folder's own blocks below `id` (of type `type`,
    // at full path `path`) to the total of its place type.
    void sizes_by_place(std::uint32_t id, PlaceType type, const std::filesystem::path& path,
                        const KnownPlaces& places, std::map<PlaceType, std::uint64_t>& totals) const;
    // The name the disk usage code knows the place totals by.
    void sizes_by_kind(std::uint32_t id, PlaceType type, const std::filesystem::path& path,
                       const KnownPlaces& places, std::map<PlaceType, std::uint64_t>& totals) const {
        sizes_by_place(id, type, path, places, totals);
    }

private:
    static constexpr std::uint32_t kNone = kMaxNodes;

    // Marks in Node::link for the nodes without a Folder record.
    static constexpr std::uint32_t kFileLink = kNone;
    static constexpr std::uint32_t kBucketLink = kNone - 1;

    // 24 bytes. A name is the run of names_ from its name_at to the next node's name_at (names
    // are appended in id order); a folder's item count, denied mark and child list sit in its
    // Folder record, a file counts one item and a bucket keeps its count in `stamp`.
    struct Node {
        std::uint64_t size = 0;
        std::uint32_t parent = kNone;
        std::uint32_t stamp = 0;  // folder and file: modified, Unix seconds; bucket: item count
        std::uint32_t name_at = 0;
        std::uint32_t link = kFileLink;  // folder: index into folders_
    };
    // A folder's child list is a run of child_ids_, allocated once at its final size. An item
    // count beyond 32 bits is kept in big_items_.
    struct Folder {
        std::uint32_t first_child = 0;
        std::uint32_t child_count : 31 = 0;
        std::uint32_t denied : 1 = 0;
        std::uint32_t items = 0;
    };
    static constexpr std::uint32_t kBigItems = 0xFFFF'FFFF;
    static constexpr std::uint32_t kMaxChildren = (std::uint32_t{1} << 31) - 1;

    struct IntakeCount;
    struct IntakeFrame;

    Result<IntakeCount> count_intake(const RawFolder& top) const;
    std::uint32_t enter_folder(RawFolder& raw, std::uint32_t parent, IntakeFrame& frame);
    void append_node(std::string_view name, std::uint32_t link, std::uint32_t parent, std::uint64_t size,
                     std::uint32_t stamp, std::uint64_t inode = 0);
    // Reused buffers for sorting long child lists.
    struct SortScratch {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;  // (size, position)
        std::vector<std::uint32_t> ids;
    };
    void sort_children(std::uint32_t id, SortScratch& scratch);
    void sift_after_shrink(std::uint32_t parent, std::uint32_t child);

    std::span<const std::uint32_t> children_of(std::uint32_t id) const;
    // Calls visit(id) for every file, in the order files() lists them.
    template <class Visit>
    void visit_files(Visit&& visit) const;
    std::span<std::uint32_t> children_of(std::uint32_t id);
    std::string_view name_of(std::uint32_t id) const;
    std::uint8_t kind_of(std::uint32_t id) const {
        const std::uint32_t link = nodes_[id].link;
        return link == kFileLink ? kKindFile : link == kBucketLink ? kKindBucket : kKindFolder;
    }
    bool is_folder(std::uint32_t id) const { return nodes_[id].link < kBucketLink; }
    std::uint64_t items_of(std::uint32_t id) const;
    std::uint64_t folder_items(std::uint32_t folder) const;
    void set_folder_items(std::uint32_t folder, std::uint64_t items);
    std::uint64_t modified_of(std::uint32_t id) const {
        return nodes_[id].link == kBucketLink ? 0 : nodes_[id].stamp;
    }
    bool denied_of(std::uint32_t id) const { return is_folder(id) && folders_[nodes_[id].link].denied; }

    std::filesystem::path root_;
    std::uint32_t node_limit_;
    std::uint64_t denied_dirs_ = 0;
    std::vector<Node> nodes_;
    std::vector<Folder> folders_;
    std::vector<std::uint32_t> child_ids_;
    std::string names_;
    std::unordered_map<std::uint32_t, std::uint64_t> big_items_;  // folder index -> items
    std::vector<std::uint64_t> inodes_;  // by node id
    std::uint64_t device_ = 0;
};

}  // namespace brisklet::scan
