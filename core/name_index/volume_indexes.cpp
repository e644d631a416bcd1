#include "core/name_index/volume_indexes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/ntfs/ntfs_error.h"
#include "platform/worker_thread.h"

namespace brisklet::names {

namespace {

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

struct Built {
    std::shared_ptr<VolumeIndex> index;
    std::unique_ptr<ChangeFollower> follower;  // none: the index is kept as built
};

std::optional<Built> build_volume_index(const platform::NtfsDrive& drive, const IndexOptions& options) {
    Result<VolumeTable> table = read_volume_table(drive, options.read);
    if (!table) return std::nullopt;
    std::shared_ptr<VolumeIndex> index = index_from_listing(table->listing, drive.mount_point, table->top, options.bound);
    if (!index) return std::nullopt;
    index->volume = table->volume;
    Result<std::unique_ptr<ChangeFollower>> follower = ChangeFollower::start(index, table->listing, table->read_start);
    if (!follower) {
        std::fprintf(stderr, "[index] changes on %s are not followed: %s\n", drive.mount_point.c_str(),
                     ntfs::failure_text(follower.error()).c_str());
        return Built{std::move(index), nullptr};
    }
    return Built{std::move(index), follower.take_value()};
}

}  // namespace

Result<VolumeTable> read_volume_table(const platform::NtfsDrive& drive, ntfs::MftReadOptions options) {
    VolumeTable table;
    table.drive = drive;
    table.read_start = unix_now();
    const platform::OpenedVolume volume = platform::open_drive_volume(drive);
    if (!volume.volume) return ntfs::failure(platform::os_error_text(volume.error));
    table.volume = volume.volume;
    platform::OpenedReaders opened = platform::open_volume_readers(volume.volume->fd());
    if (opened.readers.empty()) return ntfs::failure(platform::os_error_text(opened.error));
    const std::atomic<bool> never{false};
    table.listing = TRY(ntfs::read_volume_mft(opened.readers, never, [](std::uint64_t, std::uint64_t) {}, options));
    const std::optional<std::uint32_t> top = resolve_top(table.listing, drive.root);
    if (!top) return ntfs::failure("folder not found");
    table.top = *top;
    return table;
}

bool FollowerRun::tick(int wait_ms) {
    if (follower_->tick(wait_ms) == FollowState::following) return true;
    if (on_end_) std::exchange(on_end_, nullptr)();
    return false;
}

std::string volume_tag(std::string_view mount_point) {
    while (mount_point.size() > 1 && mount_point.back() == '/') mount_point.remove_suffix(1);
    const std::size_t slash = mount_point.rfind('/');
    std::string_view tag = slash == std::string_view::npos ? mount_point : mount_point.substr(slash + 1);
    if (tag.empty()) tag = "root";
    // The system keeps 15 bytes of a thread's name; "changes-" takes eight. Cut on a character.
    std::size_t cut = std::min<std::size_t>(tag.size(), 7);
    while (cut > 0 && cut < tag.size() && (static_cast<unsigned char>(tag[cut]) & 0xC0) == 0x80) --cut;
    return std::string(tag.substr(0, cut));
}

bool launch_follower_thread(std::shared_ptr<FollowerRun> run, const std::string& tag) {
    auto follower = platform::start_thread("changes-" + tag, [run = std::move(run)] {
        while (run->tick(-1)) {
        }
    });
    if (!follower.ok()) return false;
    follower->detach();  // the follower owns its run and ends with the mount or its watch queue
    return true;
}

std::vector<platform::NtfsDrive> present_ntfs_drives() {
    std::vector<platform::NtfsDrive> drives;
    for (const std::string& mount_point : platform::local_ntfs_drives())
        if (std::optional<platform::NtfsDrive> drive = platform::ntfs_drive_of(mount_point);
            drive && drive->mount_point == mount_point)
            drives.push_back(std::move(*drive));
    return drives;
}

struct VolumeIndexes::State {
    IndexOptions options;
    std::mutex build_lock;
    mutable std::mutex table_lock;
    std::map<std::string, std::shared_ptr<VolumeIndex>> indexes;
    std::uint64_t builds = 0;
};

VolumeIndexes::VolumeIndexes(IndexOptions options) : state_(std::make_shared<State>()) {
    if (!options.drives) options.drives = present_ntfs_drives;
    if (!options.launch) options.launch = launch_follower_thread;
    state_->options = std::move(options);
}

VolumeIndexes::~VolumeIndexes() = default;

std::uint64_t VolumeIndexes::builds() const {
    const std::lock_guard hold(state_->table_lock);
    return state_->builds;
}

std::vector<std::shared_ptr<VolumeIndex>> VolumeIndexes::ensure() {
    State& state = *state_;
    const std::lock_guard building(state.build_lock);
    std::vector<platform::NtfsDrive> present = state.options.drives();
    std::sort(present.begin(), present.end(),
              [](const auto& a, const auto& b) { return a.mount_point < b.mount_point; });

    std::vector<const platform::NtfsDrive*> missing;
    {
        const std::lock_guard hold(state.table_lock);
        for (const platform::NtfsDrive& drive : present)
            if (!state.indexes.contains(drive.mount_point)) missing.push_back(&drive);
    }

    std::vector<std::optional<Built>> built(missing.size());
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < missing.size(); ++i)
            workers.emplace_back([&, i] { built[i] = build_volume_index(*missing[i], state.options); });
    }

    std::vector<std::shared_ptr<FollowerRun>> runs;
    {
        const std::lock_guard hold(state.table_lock);
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (!built[i]) continue;
            state.indexes[missing[i]->mount_point] = built[i]->index;
            ++state.builds;
            if (!built[i]->follower) continue;
            const std::weak_ptr<State> table = state_;
            std::string mount_point = missing[i]->mount_point;
            std::weak_ptr<VolumeIndex> index = built[i]->index;
            runs.push_back(std::make_shared<FollowerRun>(std::move(built[i]->follower), [table, mount_point, index] {
                const std::shared_ptr<State> alive = table.lock();
                if (!alive) return;
                const std::lock_guard hold(alive->table_lock);
                const auto at = alive->indexes.find(mount_point);
                if (at != alive->indexes.end() && at->second == index.lock()) alive->indexes.erase(at);
            }));
        }
    }
    // Started once the index is in the table, so an early end takes it out again.
    for (const std::shared_ptr<FollowerRun>& run : runs) {
        if (state.options.launch(run, volume_tag(run->index()->root))) continue;
        const std::lock_guard hold(state.table_lock);
        const auto at = state.indexes.find(run->index()->root);
        if (at != state.indexes.end() && at->second == run->index()) state.indexes.erase(at);
    }

    std::vector<std::shared_ptr<VolumeIndex>> out;
    const std::lock_guard hold(state.table_lock);
    for (const platform::NtfsDrive& drive : present)
        if (const auto at = state.indexes.find(drive.mount_point); at != state.indexes.end()) out.push_back(at->second);
    return out;
}

VolumeIndexes& process_volume_indexes() {
    static VolumeIndexes table;
    return table;
}

std::vector<std::shared_ptr<VolumeIndex>> ensure_volume_indexes() { return process_volume_indexes().ensure(); }

}  // namespace brisklet::names
