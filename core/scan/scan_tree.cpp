/*
 * Builds and edits the compact scan tree. add_folder first checks a RawFolder tree with
 * count_intake, then takes it in pre-order with a stack of IntakeFrames, filling each folder's
 * preallocated child-id run; finished folders sort their children largest first and pass size and
 * item totals up. detach later removes one node and repairs its ancestors.
 */
#include "core/scan/scan_tree.h"

#include <algorithm>
#include <string>

#include "core/saturating.h"

namespace brisklet::scan {

namespace {

// Name offsets are 32-bit.
constexpr std::uint64_t kMaxNameText = std::uint64_t{1} << 32;
// Timestamps and bucket counts are stored in 32 bits; larger values are clamped to this maximum
// instead of wrapping.
constexpr std::uint64_t kMaxStamp = 0xFFFF'FFFF;

std::uint32_t narrow_stamp(std::uint64_t value) { return static_cast<std::uint32_t>(std::min(value, kMaxStamp)); }
constexpr std::size_t kRankSortMax = 64;


Message too_large(std::string detail) {
    return Message("error.disk.scan_too_large").with("detail", detail);
}

}  // namespace

struct ScanTree::IntakeCount {
    std::uint64_t nodes = 0;
    std::uint64_t folders = 0;
    std::uint64_t name_bytes = 0;
};

// One folder being taken in: its raw record, its node and the fill state of its child list.
struct ScanTree::IntakeFrame {
    RawFolder* raw = nullptr;
    std::uint32_t id = 0;
    // next_slot is the next free index of this folder's run in child_ids_, next_subfolder the next
    // raw subfolder to enter, and size and items add up everything below.
    std::uint32_t next_slot = 0;
    std::size_t next_subfolder = 0;
    std::uint64_t size = 0;
    std::uint64_t items = 0;
};

ScanTree::ScanTree(std::filesystem::path root, std::uint32_t node_limit)
    : root_(std::move(root)), node_limit_(std::min(node_limit, kMaxNodes)) {}

std::uint32_t ScanTree::node_count() const {
    static_assert(sizeof(Node) == 24 && sizeof(Folder) == 12);
    return static_cast<std::uint32_t>(nodes_.size());
}

std::size_t ScanTree::memory_bytes() const {
    return sizeof(*this) + nodes_.capacity() * sizeof(Node) + folders_.capacity() * sizeof(Folder) +
           inodes_.capacity() * sizeof(std::uint64_t) +
           child_ids_.capacity() * sizeof(std::uint32_t) + names_.capacity() +
           big_items_.size() * (sizeof(std::pair<std::uint32_t, std::uint64_t>) + 2 * sizeof(void*));
}

Result<ScanTree::IntakeCount> ScanTree::count_intake(const RawFolder& top) const {
    IntakeCount count;
    const std::uint64_t room = node_limit_ - nodes_.size();
    std::vector<const RawFolder*> pending{&top};
    while (!pending.empty()) {
        const RawFolder& folder = *pending.back();
        pending.pop_back();
        // Each folder adds its own node, one node per listed file, and one bucket when it has
        // small files. For example, 3 files, small_count 4 and 2 subfolders add 5 here; the
        // subfolders count themselves when popped.
        count.nodes += 1 + folder.files.size() + (folder.small_count != 0 ? 1 : 0);
        if (count.nodes > room)
            return too_large("more than " + std::to_string(node_limit_) + " items");
        count.folders += 1;
        // A folder index equal to kBucketLink would read as a bucket mark in Node::link, so
        // indexes must stay below it.
        if (folders_.size() + count.folders >= kBucketLink)
            return too_large("more than " + std::to_string(kBucketLink - 1) + " folders");
        // The +1 leaves room for the bucket, whether or not there is one.
        if (folder.files.size() + folder.folders.size() + 1 > kMaxChildren)
            return too_large("more than " + std::to_string(kMaxChildren - 1) + " items in one folder");
        if (folder.name.size() > kMaxNameBytes) return too_large("a name is too long");
        count.name_bytes += folder.name.size();
        for (const RawFile& file : folder.files) {
            if (file.name.size() > kMaxNameBytes) return too_large("a name is too long");
            count.name_bytes += file.name.size();
        }
        for (const RawFolder& sub : folder.folders) pending.push_back(&sub);
    }
    // name_at is 32-bit, so every offset, including the end, must stay below 2^32.
    if (names_.size() + count.name_bytes >= kMaxNameText) return too_large("the names are too long");
    return count;
}

void ScanTree::append_node(std::string_view name, std::uint32_t link, std::uint32_t parent, std::uint64_t size,
                           std::uint32_t stamp, std::uint64_t inode) {
    inodes_.push_back(inode);
    Node& node = nodes_.emplace_back();
    node.size = size;
    node.parent = parent;
    node.stamp = stamp;
    // Names are appended in id order, which is how name_of finds the end of a name at the next
    // node's name_at.
    node.name_at = static_cast<std::uint32_t>(names_.size());
    node.link = link;
    names_.append(name);
}

std::uint64_t ScanTree::items_of(std::uint32_t id) const {
    const Node& node = nodes_[id];
    if (node.link == kFileLink) return 1;
    if (node.link == kBucketLink) return node.stamp;
    return folder_items(node.link);
}

std::uint64_t ScanTree::folder_items(std::uint32_t folder) const {
    const std::uint32_t items = folders_[folder].items;
    // kBigItems marks a count of 2^32-1 or more, which is kept in big_items_.
    return items == kBigItems ? big_items_.at(folder) : items;
}

void ScanTree::set_folder_items(std::uint32_t folder, std::uint64_t items) {
    if (items < kBigItems) {
        folders_[folder].items = static_cast<std::uint32_t>(items);
        big_items_.erase(folder);
        return;
    }
    folders_[folder].items = kBigItems;
    big_items_[folder] = items;
}

// Appends the folder, its files and its bucket, and reserves its child list; the
// subfolders follow through the frame.
std::uint32_t ScanTree::enter_folder(RawFolder& raw, std::uint32_t parent, IntakeFrame& frame) {
    if (raw.denied) ++denied_dirs_;
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    // The folder starts at size 0; add_folder writes its real total once all of its subfolders are
    // done.
    append_node(raw.name, static_cast<std::uint32_t>(folders_.size()), parent, 0, narrow_stamp(raw.modified),
                raw.inode);

    const bool has_bucket = raw.small_count != 0;
    // The child run gets its final length now. Files and the bucket fill its first slots here, and
    // each subfolder's id goes into the next slot when that subfolder finishes.
    const std::size_t child_count = raw.files.size() + raw.folders.size() + (has_bucket ? 1 : 0);
    const auto first = static_cast<std::uint32_t>(child_ids_.size());
    Folder& record = folders_.emplace_back();
    record.first_child = first;
    record.child_count = static_cast<std::uint32_t>(child_count);
    record.denied = raw.denied;
    child_ids_.resize(child_ids_.size() + child_count);

    // A folder's size is its own blocks and everything below it, as du counts it.
    frame = IntakeFrame{&raw, id, first, 0, raw.own_size, 0};
    for (const RawFile& file : raw.files) {
        child_ids_[frame.next_slot++] = static_cast<std::uint32_t>(nodes_.size());
        append_node(file.name, kFileLink, id, file.size, narrow_stamp(file.modified), file.inode);
        frame.size = saturating_add(frame.size, file.size);
        frame.items += 1;
    }
    // The file records now live in the arena, so their memory is freed here instead of with the
    // whole raw tree.
    raw.files = {};
    if (has_bucket) {
        const std::uint32_t count = narrow_stamp(raw.small_count);
        child_ids_[frame.next_slot++] = static_cast<std::uint32_t>(nodes_.size());
        // The bucket has an empty name and inode 0, and its stamp holds the clamped count:
        // small_count 7 with small_size 3000 adds one 3000-byte node counting 7 items.
        append_node({}, kBucketLink, id, raw.small_size, count);
        frame.size = saturating_add(frame.size, raw.small_size);
        frame.items = saturating_add(frame.items, count);
    }
    return id;
}

// Largest first; equal sizes keep their order (files, bucket, subfolders as listed).
// Short lists place each id at its rank (how many ids come before it), counted without
// branches: sizes are random enough that comparison sorts lose most time to mispredictions.
// Longer lists sort (size, position) keys, unique, so the order is the stable one.
void ScanTree::sort_children(std::uint32_t id, SortScratch& scratch) {
    std::span<std::uint32_t> list = children_of(id);
    const std::size_t n = list.size();
    if (n < 2) return;
    scratch.ids.assign(list.begin(), list.end());
    if (n <= kRankSortMax) {
        std::uint64_t sizes[kRankSortMax];
        for (std::size_t i = 0; i < n; ++i) sizes[i] = nodes_[list[i]].size;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t size = sizes[i];
            std::size_t rank = 0;
            // Earlier equal sizes count with >= and later ones only with >, so ties keep their
            // order. For example, sizes 5, 9, 5 get ranks 1, 0, 2, which gives 9, then the first
            // 5, then the second 5.
            for (std::size_t j = 0; j < i; ++j) rank += sizes[j] >= size;
            for (std::size_t j = i + 1; j < n; ++j) rank += sizes[j] > size;
            list[rank] = scratch.ids[i];
        }
        return;
    }
    auto& keys = scratch.keys;
    keys.clear();
    for (std::uint32_t i = 0; i < n; ++i) keys.emplace_back(nodes_[list[i]].size, i);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // Positions are unique, so the keys order totally and std::sort gives the stable result.
    for (std::size_t i = 0; i < n; ++i) list[i] = scratch.ids[keys[i].second];
}

Result<std::uint32_t> ScanTree::add_folder(RawFolder folder, std::optional<std::uint32_t> parent) {
    std::uint32_t parent_id = kNone;
    // A parent id outside the arena is ignored, and the folder is added with no parent.
    if (parent.has_value() && *parent < nodes_.size()) parent_id = *parent;
    // All limits are checked before anything changes, so a failure leaves the tree as it was.
    const IntakeCount count = TRY(count_intake(folder));
    if (nodes_.empty()) device_ = folder.device;
    nodes_.reserve(nodes_.size() + count.nodes);
    inodes_.reserve(inodes_.size() + count.nodes);
    folders_.reserve(folders_.size() + count.folders);
    child_ids_.reserve(child_ids_.size() + count.nodes);
    names_.reserve(names_.size() + count.name_bytes);

    // Pre-order ids with an explicit stack: depth costs heap, not call stack.
    SortScratch scratch;
    std::vector<IntakeFrame> stack(1);
    const std::uint32_t top = enter_folder(folder, parent_id, stack.back());
    while (!stack.empty()) {
        IntakeFrame& frame = stack.back();
        // Subfolders are entered one at a time in listed order, so their ids are pre-order and
        // their slots follow the files and bucket in the parent's run.
        if (frame.next_subfolder < frame.raw->folders.size()) {
            RawFolder& sub = frame.raw->folders[frame.next_subfolder++];
            // The id is read before emplace_back, which may reallocate the stack and leave frame
            // dangling.
            const std::uint32_t id = frame.id;
            stack.emplace_back();
            enter_folder(sub, id, stack.back());
            continue;
        }
        // Copied out because pop_back destroys the frame that the reference points to.
        const IntakeFrame done = frame;
        stack.pop_back();
        done.raw->folders = {};  // every subfolder is consumed; nothing deep is left to free
        // Every child's size is final by now, since each subfolder finished before its parent.
        sort_children(done.id, scratch);
        nodes_[done.id].size = done.size;
        set_folder_items(nodes_[done.id].link, done.items);
        // The top folder has no frame above it; its slot in a given parent's list is left to the
        // caller.
        if (stack.empty()) break;
        IntakeFrame& up = stack.back();
        child_ids_[up.next_slot++] = done.id;
        up.size = saturating_add(up.size, done.size);
        up.items = saturating_add(up.items, done.items);
    }
    return top;
}

std::span<const std::uint32_t> ScanTree::children_of(std::uint32_t id) const {
    if (!is_folder(id)) return {};
    const Folder& folder = folders_[nodes_[id].link];
    return {child_ids_.data() + folder.first_child, folder.child_count};
}

std::span<std::uint32_t> ScanTree::children_of(std::uint32_t id) {
    if (!is_folder(id)) return {};
    const Folder& folder = folders_[nodes_[id].link];
    return {child_ids_.data() + folder.first_child, folder.child_count};
}

std::string_view ScanTree::name_of(std::uint32_t id) const {
    const std::size_t begin = nodes_[id].name_at;
    const std::size_t end = id + 1 < nodes_.size() ? nodes_[id + 1].name_at : names_.size();
    return std::string_view(names_).substr(begin, end - begin);
}

ScanNode ScanTree::node(std::uint32_t id) const {
    const Node& raw = nodes_[id];
    ScanNode out;
    out.children = children_of(id);
    if (raw.parent != kNone) out.parent = raw.parent;
    out.name = name_of(id);
    out.size = raw.size;
    out.items = items_of(id);
    out.modified = modified_of(id);
    out.denied = denied_of(id);
    out.kind = kind_of(id);
    return out;
}

std::uint64_t ScanTree::own_size(std::uint32_t id) const {
    if (!is_folder(id)) return 0;
    std::uint64_t own = nodes_[id].size;
    // Each child's subtraction is clamped at what remains, so sizes that do not add up give 0
    // instead of wrapping: size 100 with children of 70 and 50 gives 0.
    for (std::uint32_t child : children_of(id)) own -= std::min(own, nodes_[child].size);
    return own;
}

NodeSummary ScanTree::summary(std::uint32_t id) const {
    const Node& raw = nodes_[id];
    NodeSummary out;
    out.name = std::string(name_of(id));
    out.size = raw.size;
    out.items = items_of(id);
    out.modified = modified_of(id);
    out.id = id;
    out.has_children = !children_of(id).empty();
    out.denied = denied_of(id);
    out.kind = kind_of(id);
    return out;
}

// After `child` shrank, moves it right past the siblings that are now strictly larger:
// the same order a stable re-sort of the list gives.
void ScanTree::sift_after_shrink(std::uint32_t parent, std::uint32_t child) {
    std::span<std::uint32_t> list = children_of(parent);
    auto at = std::find(list.begin(), list.end(), child);
    if (at == list.end()) return;
    const std::uint64_t size = nodes_[child].size;
    // Stops at the first sibling not strictly larger. For example, sizes 9, 6, 4, 4 where the 9
    // shrinks to 4 become 6, 4, 4, 4, with the shrunk node ahead of the older 4s.
    for (auto next = at + 1; next != list.end() && nodes_[*next].size > size; ++at, ++next) std::iter_swap(at, next);
}

std::pair<bool, std::uint64_t> ScanTree::detach(std::uint32_t id) {
    if (id >= nodes_.size()) return {false, 0};
    const Node& node = nodes_[id];
    // The root and buckets cannot be detached, and an already detached node has parent kNone, so
    // it is refused as well.
    if (node.parent == kNone || node.link == kBucketLink) return {false, 0};
    const std::uint32_t parent = node.parent;
    std::span<std::uint32_t> list = children_of(parent);
    auto at = std::find(list.begin(), list.end(), id);
    if (at == list.end()) return {false, 0};

    // Shifts the later siblings down one slot; the run keeps its allocated length, but its last
    // slot now falls outside child_count.
    std::copy(at + 1, list.end(), at);
    folders_[nodes_[parent].link].child_count -= 1;

    const std::uint64_t size = node.size;
    const std::uint64_t items = items_of(id);
    // Each ancestor loses the node's size and items and is then moved within its own parent's
    // list; the direct parent's remaining order still holds.
    for (std::uint32_t up = parent;;) {
        nodes_[up].size = saturating_sub(nodes_[up].size, size);
        const std::uint32_t folder = nodes_[up].link;
        set_folder_items(folder, saturating_sub(folder_items(folder), items));
        const std::uint32_t above = nodes_[up].parent;
        if (above == kNone) break;
        sift_after_shrink(above, up);
        up = above;
    }
    // The node's record and subtree stay in the arena but can no longer be reached from the root.
    nodes_[id].parent = kNone;
    return {true, size};
}

}  // namespace brisklet::scan
