#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/name_index/volume_index.h"
#include "core/ntfs/mft_listing.h"
#include "core/result.h"
#include "platform/folder_watch.h"

namespace brisklet::names {

enum class FollowState { following, ended };

// Keeps a volume's index current from the names that come and go through its mount: every
// folder shown there is watched; a batch of changes is applied under one lock of the index.
class ChangeFollower {
public:
    // Watches every folder of the index, then lists again each folder changed since
    // `read_start` (Unix seconds, taken before the table was read) and applies what differs,
    // so nothing changed meanwhile is lost. An error when not every folder can be watched.
    static Result<std::unique_ptr<ChangeFollower>> start(std::shared_ptr<VolumeIndex> index,
                                                         const ntfs::MftListing& listing,
                                                         std::int64_t read_start);

    // Waits up to `wait_ms` (negative: without end) for one batch and applies it. Ends on lost
    // events, an unmount, a read error, a name past the index's bound, or once gone names
    // outweigh live ones: the index should then be built again.
    FollowState tick(int wait_ms);

    const std::shared_ptr<VolumeIndex>& index() const { return index_; }

private:
    ChangeFollower(std::shared_ptr<VolumeIndex> index, std::unique_ptr<platform::FolderWatcher> watcher,
                   std::uint64_t device);

    std::optional<std::string> folder_path(std::uint32_t record) const;
    // Watches a folder known to the index; fails on a watch error other than the folder
    // being gone or covered by another mount.
    SysStatus watch_folder(std::uint32_t record, const std::string& path, bool& is_new);
    // Adds one name that the mount shows in `parent`, watching and listing a new folder.
    void add_shown(std::uint32_t parent, const platform::FolderEntry& entry);
    // Watches and lists a folder that is new to the follower, and every new folder below it.
    void fill_new_folder(std::uint32_t record);
    // Makes the index's names in `folders` what the mount shows there now.
    void relist(const std::vector<std::uint32_t>& folders);
    void apply(const std::vector<platform::WatchEvent>& events);

    std::shared_ptr<VolumeIndex> index_;
    std::unique_ptr<platform::FolderWatcher> watcher_;
    std::uint64_t device_;
    std::unordered_map<int, std::uint32_t> watched_;  // watch id -> folder record
    bool failed_ = false;  // a name did not fit the bound
};

}  // namespace brisklet::names
