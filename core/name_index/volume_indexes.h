#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/name_index/change_follower.h"
#include "core/name_index/volume_index.h"
#include "core/ntfs/mft_reader.h"
#include "core/result.h"
#include "platform/caller_access.h"
#include "platform/drive_answers.h"
#include "platform/ntfs_drives.h"
#include "platform/worker_thread.h"

namespace brisklet::names {

// What one build read of a volume, before the index is made from it.
struct VolumeTable {
    platform::NtfsDrive drive;
    ntfs::MftListing listing;
    std::int64_t read_start = 0;  // Unix seconds, taken before the read
    std::uint32_t top = kRootRecord;
    std::shared_ptr<const platform::HeldVolume> volume;  // what was read, held open
};

// Opens the volume behind a mount and reads its master file table; errors as the reader's.
// `step` is called as the reading goes on.
Result<VolumeTable> read_volume_table(const platform::NtfsDrive& drive, ntfs::MftReadOptions options = {},
                                      const std::function<void()>& step = {});

// A follower with the step that ends it: once it stops following, its index leaves the
// table it was built for (unless a newer one took its place there).
class FollowerRun {
public:
    FollowerRun(std::unique_ptr<ChangeFollower> follower, std::function<void()> on_end)
        : follower_(std::move(follower)), on_end_(std::move(on_end)) {}
    // One batch; false once the follower has ended and its index has left the table.
    bool tick(int wait_ms);
    const std::shared_ptr<VolumeIndex>& index() const { return follower_->index(); }

private:
    std::unique_ptr<ChangeFollower> follower_;
    std::function<void()> on_end_;
};

// Runs a follower on a thread of its own, named "changes-" and `tag`; false when no thread starts.
bool launch_follower_thread(std::shared_ptr<FollowerRun> run, const std::string& tag);

// "changes-" and this: the mount point's last component, cut to fit a system thread name.
std::string volume_tag(std::string_view mount_point);

// Index builds at once, and threads for them at most, those let go included, per owner of the
// drives built (platform::look_owner): one user's drives that never answer hold only that
// user's builds.
inline constexpr std::size_t kIndexBuildWorkers = 4;
inline constexpr std::size_t kIndexBuildThreads = 16;

struct IndexOptions {
    // The present volumes, in the order searches visit them; a request with a scope keeps those
    // at or below it and the one holding it.
    std::function<std::vector<platform::NtfsDrive>()> drives;
    // Without `drives`: the present volumes a request about a scope concerns, and the mounts whose
    // look did not answer; platform::local_ntfs_drives_in by default.
    std::function<platform::NtfsDrivesSeen(const std::optional<std::string>& scope)> seen;
    std::uint64_t bound = kIndexBound;
    ntfs::MftReadOptions read{};
    // Starts a follower; the default runs it on its own thread. False: not started.
    std::function<bool(std::shared_ptr<FollowerRun>, const std::string& tag)> launch = launch_follower_thread;
    // Reads a volume for its index, calling `step` as it goes on; read_volume_table by default.
    std::function<Result<VolumeTable>(const platform::NtfsDrive& drive, const ntfs::MftReadOptions& read,
                                      const std::function<void()>& step)>
        read_table;
    // Starts the threads of the builders' pool (platform::BoundedWorkers), on which builds run
    // keyed by drive; the default starts system threads.
    platform::ThreadStarter start_thread = platform::system_thread_starter();
    // The table's clock, the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
    // A build that goes this long without a step is not waited for: its drive does not answer.
    std::chrono::steady_clock::duration deadline = platform::kCallerLookDeadline;
    // A failed build is tried again once this long has passed, not sooner.
    std::chrono::steady_clock::duration retry_every = platform::kLookEvery;
};

// The present local NTFS drives, by mount point.
std::vector<platform::NtfsDrive> present_ntfs_drives();

// The drives a request leaves out, by mount point.
struct LeftOut {
    // Those fast mode holds no index of because their last build failed for another reason than
    // a drive that does not answer (refused, unreadable, past the bound).
    std::vector<std::string> refused;
    // Those without an index for want of an answer: their look or build began and did not
    // answer in time, or is still out; they are looked at again at the next request once
    // `retry_every` has passed.
    std::vector<std::string> not_answering;
    // Those whose look or build found no place among their owner's before the deadline: it never
    // began, which says nothing of the drive. Asked again at the next request.
    std::vector<std::string> not_looked_at;
};

// The name indexes of the present volumes by mount point, with the lock that makes builders
// wait for each other.
class VolumeIndexes {
public:
    explicit VolumeIndexes(IndexOptions options = {});
    ~VolumeIndexes();
    VolumeIndexes(const VolumeIndexes&) = delete;
    VolumeIndexes& operator=(const VolumeIndexes&) = delete;

    // The indexes of the present volumes, in mount-point order, building the missing ones on the
    // builders' pool under their drives and waiting for them while they go on: a build that goes
    // the deadline without a step is left to itself, its thread let go (its volume is left out
    // until it ends, and no later call waits for it); a failed build is tried again once
    // `retry_every` has passed, one that never began at the next call. No lock is held while a
    // build reads. A volume is its mount point and the file system mounted
    // there: another mounted at the same place gets an index of its own at once. A vanished
    // volume's index stays in the table but is not returned. With `refused`, the mount points of
    // the present volumes left without an index because their last build failed for a reason
    // other than a drive that does not answer (refused, unreadable, past the bound) are added to it.
    std::vector<std::shared_ptr<VolumeIndex>> ensure(std::vector<std::string>* refused = nullptr);
    // The same for the volumes a request about `scope` concerns (every one without a scope),
    // with every present one it leaves out named in `left`.
    std::vector<std::shared_ptr<VolumeIndex>> ensure(const std::optional<std::string>& scope, LeftOut& left);
    // How many indexes were built so far.
    std::uint64_t builds() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The process's own table, over `present_ntfs_drives`.
VolumeIndexes& process_volume_indexes();
std::vector<std::shared_ptr<VolumeIndex>> ensure_volume_indexes(std::vector<std::string>* refused = nullptr);
std::vector<std::shared_ptr<VolumeIndex>> ensure_volume_indexes(const std::optional<std::string>& scope,
                                                                 LeftOut& left);

}  // namespace brisklet::names
