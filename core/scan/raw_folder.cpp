/*
 * Gives the scanner's folder tree value semantics without recursion. Copying, comparing and
 * destroying each walk the subfolders with a heap vector of pending entries, and copy_own_fields
 * and own_fields_equal handle one level at a time.
 */
#include "core/scan/raw_folder.h"

#include <utility>

namespace brisklet::scan {

void RawFolder::copy_own_fields(const RawFolder& other) {
    name = other.name;
    modified = other.modified;
    small_size = other.small_size;
    small_count = other.small_count;
    own_size = other.own_size;
    denied = other.denied;
    inode = other.inode;
    device = other.device;
    // links is deep-copied, so each copy owns its own LinkedNames; subfolders are left to the
    // caller's walk.
    links = other.links ? std::make_unique<LinkedNames>(*other.links) : nullptr;
    files = other.files;
}

bool RawFolder::own_fields_equal(const RawFolder& other) const {
    // inode, device and links are not compared. Subfolder counts are compared, which lets
    // operator== index the right side's subfolders by the left side's indexes.
    return name == other.name && modified == other.modified && small_size == other.small_size &&
           small_count == other.small_count && own_size == other.own_size && denied == other.denied &&
           files == other.files && folders.size() == other.folders.size();
}

RawFolder::RawFolder(const RawFolder& other) {
    copy_own_fields(other);
    std::vector<std::pair<const RawFolder*, RawFolder*>> pending{{&other, this}};
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        // Reserved first, so the pointers taken below stay valid while siblings are added.
        to->folders.reserve(from->folders.size());
        for (const RawFolder& sub : from->folders) {
            to->folders.emplace_back().copy_own_fields(sub);
            pending.emplace_back(&sub, &to->folders.back());
        }
    }
}

RawFolder& RawFolder::operator=(const RawFolder& other) {
    // Building the full copy first leaves *this untouched if copying throws; the noexcept move
    // then takes it over.
    if (this != &other) *this = RawFolder(other);
    return *this;
}

RawFolder::~RawFolder() {
    if (folders.empty()) return;
    std::vector<RawFolder> pending = std::move(folders);
    while (!pending.empty()) {
        // Each popped folder hands its subfolders to the vector before it is destroyed, so its own
        // destructor finds folders empty and returns at once, and depth never nests destructor
        // calls.
        RawFolder last = std::move(pending.back());
        pending.pop_back();
        for (RawFolder& sub : last.folders) pending.push_back(std::move(sub));
        last.folders.clear();  // moved-from subfolders hold nothing below them
    }
}

bool RawFolder::operator==(const RawFolder& other) const {
    std::vector<std::pair<const RawFolder*, const RawFolder*>> pending{{this, &other}};
    while (!pending.empty()) {
        auto [left, right] = pending.back();
        pending.pop_back();
        if (!left->own_fields_equal(*right)) return false;
        for (std::size_t i = 0; i < left->folders.size(); ++i) pending.emplace_back(&left->folders[i], &right->folders[i]);
    }
    return true;
}

}  // namespace brisklet::scan
