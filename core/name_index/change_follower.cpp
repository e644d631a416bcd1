/*
 * Keeps a volume's name index in step with the folders its mount shows. start checks that the root
 * shows the indexed folder and watches each directory record of the table whose path the mount
 * shows with the same inode. It then relists the folders modified since the read began. tick reads
 * batches of watch events and applies them under the index's lock: added names are identified and
 * appended, with new folders watched and listed below them, and removed names are matched to live
 * entries and removed. watched_, which maps watch ids to folder records, is shared by every step.
 * failed_ ends following once the index cannot take a name.
 */
#include "core/name_index/change_follower.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "core/ntfs/ntfs_error.h"

namespace brisklet::names {

namespace {

using platform::FolderEntry;
using platform::WatchChange;
using platform::WatchEvent;

// For example, "/mnt" and "a" give "/mnt/a", and "/" and "a" give "/a".
std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

// device_ is the root's device. It is used to leave out entries of other file systems mounted
// below.
ChangeFollower::ChangeFollower(std::shared_ptr<VolumeIndex> index, std::unique_ptr<platform::FolderWatcher> watcher,
                               std::uint64_t device)
    : index_(std::move(index)), watcher_(std::move(watcher)), device_(device) {}

Result<std::unique_ptr<ChangeFollower>> ChangeFollower::start(std::shared_ptr<VolumeIndex> index,
                                                              const ntfs::MftListing& listing,
                                                              std::int64_t read_start) {
    auto watcher = platform::open_folder_watcher();
    if (!watcher) return ntfs::failure(platform::os_error_text(watcher.error().code));
    FolderEntry root;
    if (!platform::identify_entry(index->root, root)) return ntfs::failure("cannot identify " + index->root);
    // The root must be a folder whose inode is the index's top record, or the mount does not show
    // this volume.
    if (!root.directory || root.inode != index->top)
        return ntfs::failure(index->root + " does not show the indexed folder");

    std::unique_ptr<ChangeFollower> follower(new ChangeFollower(std::move(index), watcher.take_value(), root.device));
    VolumeIndex& volume = *follower->index_;
    // The lock is held through the whole walk and relist.
    const std::lock_guard hold(volume.lock);
    std::vector<std::uint32_t> changed;
    for (std::uint32_t record = 0; record < listing.records.size(); ++record) {
        const ntfs::MftRecordInfo& info = listing.records[record];
        if (!info.in_use() || !info.directory()) continue;
        const std::optional<std::string> path = follower->folder_path(record);
        if (!path) continue;
        FolderEntry shown;
        if (!platform::identify_entry(*path, shown)) continue;  // gone meanwhile: its parent is listed again
        // A path is watched only if it shows a folder with the same record number on this device.
        // A folder covered by another mount shows another device and is skipped.
        if (!shown.directory || shown.device != follower->device_ || shown.inode != record) continue;
        bool is_new = false;
        // Any watch error other than a folder that is gone makes start fail.
        if (auto watched = follower->watch_folder(record, *path, is_new); !watched)
            return ntfs::failure("cannot watch " + *path + ": " + platform::os_error_text(watched.error().code));
        // The comparison is >=, so a folder changed in the very second the read began is relisted
        // too.
        if (shown.modified >= read_start) changed.push_back(record);
    }
    // The relist runs after every watch is set. Changes before that are caught by listing, and
    // later ones arrive as events.
    follower->relist(changed);
    return follower;
}

std::optional<std::string> ChangeFollower::folder_path(std::uint32_t record) const {
    const VolumeIndex& volume = *index_;
    if (record == volume.top) return volume.root;
    // A record with no known name, or beyond the table, has no path.
    if (record >= volume.first_entry.size() || volume.first_entry[record] == kNone) return std::nullopt;
    const std::optional<std::string> below = volume.path_below_top(volume.first_entry[record]);
    if (!below) return std::nullopt;
    return volume.path_text(*below);
}

SysStatus ChangeFollower::watch_folder(std::uint32_t record, const std::string& path, bool& is_new) {
    const SysResult<int> watched = watcher_->watch(path);
    is_new = false;
    if (!watched) {
        // A folder that is gone counts as success, with is_new left false, so callers skip it.
        if (platform::folder_gone(watched.error())) return {};
        return watched.error();
    }
    // is_new is false when the watch id is already mapped; the record stored for it stays
    // unchanged.
    is_new = watched_.emplace(*watched, record).second;
    return {};
}

void ChangeFollower::add_shown(std::uint32_t parent, const FolderEntry& entry) {
    VolumeIndex& volume = *index_;
    // A file system mounted inside, or a number the index cannot hold, is not this volume's.
    if (entry.device != device_ || entry.inode >= kNone) return;
    const auto record = static_cast<std::uint32_t>(entry.inode);
    // A name already live under this parent is not appended twice. An append that does not fit
    // sets failed_.
    if (!volume.has_live_name(record, parent, entry.name)) {
        if (!volume.append_name(record, parent, entry.name)) {
            failed_ = true;
            return;
        }
    }
    // This runs even when the name already existed, because fill_new_folder stops at a folder that
    // is already watched.
    if (entry.directory) fill_new_folder(record);
}

void ChangeFollower::fill_new_folder(std::uint32_t first) {
    // Depth-first, using an explicit stack instead of recursion. It stops once failed_ is set.
    std::vector<std::uint32_t> pending{first};
    while (!pending.empty() && !failed_) {
        const std::uint32_t record = pending.back();
        pending.pop_back();
        const std::optional<std::string> path = folder_path(record);
        if (!path) continue;
        FolderEntry shown;
        if (!platform::identify_entry(*path, shown) || shown.device != device_ || shown.inode != record) continue;
        bool is_new = false;
        // A folder already watched (moved inside the volume) is already current.
        if (!watch_folder(record, *path, is_new) || !is_new) continue;
        const auto listed = platform::list_folder(*path);
        if (!listed) continue;
        for (const FolderEntry& entry : *listed) {
            if (entry.device != device_ || entry.inode >= kNone) continue;
            const auto child = static_cast<std::uint32_t>(entry.inode);
            // Children on another device, or with an inode the index cannot hold, are skipped.
            // Names already live are not added again.
            if (!index_->has_live_name(child, record, entry.name) && !index_->append_name(child, record, entry.name)) {
                failed_ = true;
                return;
            }
            if (entry.directory) pending.push_back(child);
        }
    }
}

void ChangeFollower::relist(const std::vector<std::uint32_t>& folders) {
    if (folders.empty()) return;
    VolumeIndex& volume = *index_;
    // What the index holds in those folders, found in one pass.
    const std::unordered_set<std::uint32_t> wanted(folders.begin(), folders.end());
    // Ordered by folder, so lower_bound walks the names of one folder. For duplicate pairs, the
    // first entry is kept.
    std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> held;
    for (std::uint32_t i = 0; i < volume.entries.size(); ++i) {
        const NameEntry& e = volume.entries[i];
        // The mount never shows the file system's own files.
        if (e.parent != kNone && e.record >= kFirstUserRecord && wanted.contains(e.parent))
            held.emplace(std::pair{e.parent, std::string(volume.name_of(e))}, i);
    }
    // Names that went away first, so a record or a folder that moved is added at its new
    // place with nothing stale in its way.
    std::vector<std::pair<std::uint32_t, std::vector<FolderEntry>>> listings;
    for (const std::uint32_t folder : folders) {
        const std::optional<std::string> path = folder_path(folder);
        if (!path) continue;
        auto listed = platform::list_folder(*path);
        if (!listed) continue;
        std::unordered_map<std::string_view, const FolderEntry*> shown;
        for (const FolderEntry& entry : *listed) shown.emplace(entry.name, &entry);
        for (auto at = held.lower_bound(std::pair{folder, std::string()}); at != held.end() && at->first.first == folder;
             ++at) {
            const auto seen = shown.find(at->first.second);
            // Another file system mounted here hides the volume's folder but does not remove it.
            const bool same = seen != shown.end() && (seen->second->device != device_ ||
                                                      seen->second->inode == volume.entries[at->second].record);
            // For example, if the index has "a" as record 70 and the mount shows "a" with inode 80
            // on this device, record 70's name is removed here and record 80 is added below.
            if (!same) volume.remove_entry(at->second);
        }
        // Listings are kept so that all additions happen after the removals in every folder.
        listings.emplace_back(folder, listed.take_value());
    }
    for (const auto& [folder, listed] : listings) {
        for (const FolderEntry& entry : listed) {
            add_shown(folder, entry);
            if (failed_) return;
        }
    }
}

void ChangeFollower::apply(const std::vector<WatchEvent>& events) {
    VolumeIndex& volume = *index_;
    // Live entries that removals may name, found in one pass; names added by this batch are
    // searched among the entries it appended.
    std::map<std::pair<std::uint32_t, std::string_view>, std::vector<std::uint32_t>> removable;
    for (const WatchEvent& event : events) {
        const auto folder = watched_.find(event.watch);
        // operator[] creates an empty list for each removal in a known folder. Its string_view
        // keys point into events, which outlive this call.
        if (event.change == WatchChange::removed && folder != watched_.end())
            removable[{folder->second, event.name}];
    }
    if (!removable.empty()) {
        for (std::uint32_t i = 0; i < volume.entries.size(); ++i) {
            const NameEntry& e = volume.entries[i];
            if (e.parent == kNone) continue;
            // A single pass over all entries fills every list.
            const auto at = removable.find({e.parent, volume.name_of(e)});
            if (at != removable.end()) at->second.push_back(i);
        }
    }
    // Entries appended by this batch start here. They are searched first, so a name added and then
    // removed in one batch is found.
    const std::size_t batch_start = volume.entries.size();

    for (const WatchEvent& event : events) {
        if (failed_) return;
        if (event.change == WatchChange::forgotten) {
            // A forgotten watch id is dropped, so later events that carry it are ignored.
            watched_.erase(event.watch);
            continue;
        }
        const auto folder = watched_.find(event.watch);
        if (folder == watched_.end()) continue;
        const std::uint32_t parent = folder->second;
        if (event.change == WatchChange::added) {
            const std::optional<std::string> path = folder_path(parent);
            FolderEntry entry;
            // Gone again already: its removal follows in a later event.
            if (!path || !platform::identify_entry(join(*path, event.name), entry)) continue;
            // The name stored is the one the event gave.
            entry.name = event.name;
            add_shown(parent, entry);
            continue;
        }
        const auto matches = [&](std::uint32_t i) {
            const NameEntry& e = volume.entries[i];
            return e.parent == parent && volume.name_of(e) == event.name;
        };
        std::optional<std::uint32_t> found;
        for (std::size_t i = batch_start; i < volume.entries.size() && !found; ++i)
            if (matches(static_cast<std::uint32_t>(i))) found = static_cast<std::uint32_t>(i);
        if (!found) {
            // A folder first watched during this batch has no collected entries. operator[] then
            // gives an empty list, and only the new entries searched above can match.
            const auto& listed = removable[{parent, event.name}];
            // The first listed entry that still has this parent and name is taken. With no match,
            // nothing is removed.
            const auto at = std::find_if(listed.begin(), listed.end(), matches);
            if (at != listed.end()) found = *at;
        }
        if (found) volume.remove_entry(*found);
    }
}

FollowState ChangeFollower::tick(int wait_ms) {
    // A lost-events or unmount marker anywhere in the batch ends following before anything is
    // applied.
    if (failed_) return FollowState::ended;
    const auto batch = watcher_->read_batch(wait_ms);
    if (!batch) return FollowState::ended;
    for (const WatchEvent& event : *batch)
        if (event.change == WatchChange::overflow || event.change == WatchChange::unmounted) return FollowState::ended;
    // An empty batch means the wait ran out. The index is not locked.
    if (batch->empty()) return FollowState::following;
    const std::lock_guard hold(index_->lock);
    apply(*batch);
    // Ends after applying if a name did not fit or if the index reports that gone names outweigh
    // live ones.
    return failed_ || index_->mostly_gone() ? FollowState::ended : FollowState::following;
}

}  // namespace brisklet::names
