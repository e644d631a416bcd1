#include "core/name_index/volume_indexes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/ntfs/ntfs_error.h"
#include "platform/bounded_workers.h"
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

// How a build that made no index ended.
enum class BuildFailure : std::uint8_t {
    refused,        // the volume is refused, unreadable or past the bound: searched by its name alone
    not_answering,  // its drive did not answer (its hits are left out and the drive named)
    not_looked_at,  // it, or the look it needed, had no place before its deadline: never began
};

BuildFailure failure_of(const Message& failure) {
    const std::optional<platform::Refusal> refusal = ntfs::refusal_of(failure);
    if (refusal == platform::Refusal::not_answering) return BuildFailure::not_answering;
    if (refusal == platform::Refusal::not_looked_at) return BuildFailure::not_looked_at;
    return BuildFailure::refused;
}

// Nothing when the build failed; `failed` then says how.
std::optional<Built> build_volume_index(const platform::NtfsDrive& drive, const IndexOptions& options,
                                        const std::function<void()>& step, BuildFailure& failed) {
    Result<VolumeTable> table = options.read_table ? options.read_table(drive, options.read, step)
                                                   : read_volume_table(drive, options.read, step);
    if (!table) {
        failed = failure_of(table.error());
        return std::nullopt;
    }
    step();
    std::shared_ptr<VolumeIndex> index = index_from_listing(table->listing, drive.mount_point, table->top, options.bound);
    if (!index) {
        failed = BuildFailure::refused;
        return std::nullopt;
    }
    step();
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

Result<VolumeTable> read_volume_table(const platform::NtfsDrive& drive, ntfs::MftReadOptions options,
                                      const std::function<void()>& step) {
    VolumeTable table;
    table.drive = drive;
    table.read_start = unix_now();
    const platform::OpenedVolume volume = platform::open_drive_volume(drive);
    if (!volume.volume) return ntfs::refused(volume.refusal, platform::os_error_text(volume.error));
    table.volume = volume.volume;
    platform::OpenedReaders opened = platform::open_volume_readers(volume.volume->fd());
    if (opened.readers.empty()) return ntfs::failure(platform::os_error_text(opened.error));
    const std::atomic<bool> never{false};
    table.listing = TRY(ntfs::read_volume_mft(
        opened.readers, never,
        [&step](std::uint64_t, std::uint64_t) {
            if (step) step();
        },
        options));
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

std::vector<platform::NtfsDrive> present_ntfs_drives() { return platform::local_ntfs_drives_in().drives; }

namespace {

// Whether the folder `inner` is `outer` or lies below it, by whole components.
bool lies_within(std::string_view inner, std::string_view outer) {
    while (outer.size() > 1 && outer.back() == '/') outer.remove_suffix(1);
    if (outer == "/") return inner.starts_with('/');
    return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// The given drives a request about `scope` concerns: those at or below it, and the deepest one
// holding it.
std::vector<platform::NtfsDrive> concerning(std::vector<platform::NtfsDrive> drives,
                                            const std::optional<std::string>& scope) {
    if (!scope) return drives;
    const platform::NtfsDrive* holder = nullptr;
    for (const platform::NtfsDrive& drive : drives)
        if (lies_within(*scope, drive.mount_point) && (!holder || drive.mount_point.size() > holder->mount_point.size()))
            holder = &drive;
    const std::string held = holder ? holder->mount_point : std::string();
    std::erase_if(drives, [&](const platform::NtfsDrive& drive) {
        return drive.mount_point != held && !lies_within(drive.mount_point, *scope);
    });
    return drives;
}

// A volume's place in the table: its mount point, the file system mounted there and what that
// reads, so that another volume mounted at the same place is a new one at once.
std::string table_key(const platform::NtfsDrive& drive) {
    return drive.mount_point + '\n' + drive.device_number + '\n' + drive.device;
}

}  // namespace

// One build of a volume, shared by its thread and whoever waits for it (under the table's lock).
struct IndexBuild {
    bool done = false;
    bool given_up = false;  // passed the deadline once: nobody waits for it again
    bool started = false;   // its job began; given up before, it never builds
    std::chrono::steady_clock::time_point started_at;
    std::uint64_t steps = 0;
    std::optional<platform::BoundedWorkers::Ticket> ticket;  // its job on the builders' pool
};

struct VolumeIndexes::State {
    IndexOptions options;
    mutable std::mutex table_lock;
    std::condition_variable changed;  // a build stepped or ended
    std::map<std::string, std::shared_ptr<VolumeIndex>> indexes;  // by table_key
    std::map<std::string, std::shared_ptr<IndexBuild>> building;  // by table_key
    std::map<std::string, std::chrono::steady_clock::time_point> failed;  // when the last build failed
    std::set<std::string> refused;  // those whose last build was refused the volume
    std::set<std::string> not_looked_at;  // those whose last build never began: it had no place in time
    std::uint64_t builds = 0;
    // The builds' threads by the drives' owner, keyed by drive: a build given up on is let go and
    // its thread replaced. Created under the table's lock, used without it.
    std::map<std::uint32_t, std::unique_ptr<platform::BoundedWorkers>> builders;

    platform::BoundedWorkers& builders_of(const platform::NtfsDrive& drive) {
        const std::lock_guard hold(table_lock);
        auto& pool = builders[drive.share_owner()];
        if (!pool)
            pool = std::make_unique<platform::BoundedWorkers>(
                platform::BoundedWorkers::Limits{
                    .thread_name = "index-build", .workers = kIndexBuildWorkers, .cap = kIndexBuildThreads},
                options.start_thread);
        return *pool;
    }

    std::chrono::steady_clock::time_point now() const {
        return options.now ? options.now() : std::chrono::steady_clock::now();
    }
};

namespace {

constexpr std::chrono::milliseconds kBuildLookInterval{20};

// Puts what a build made in the table, starts its follower and tells the waiters.
void finish_build(const std::shared_ptr<VolumeIndexes::State>& state, const std::string& key,
                  const std::shared_ptr<IndexBuild>& build, std::optional<Built> built,
                  BuildFailure failed = BuildFailure::not_answering) {
    std::shared_ptr<FollowerRun> run;
    {
        const std::lock_guard hold(state->table_lock);
        if (const auto at = state->building.find(key); at != state->building.end() && at->second == build)
            state->building.erase(at);
        state->not_looked_at.erase(key);
        if (built) {
            state->indexes[key] = built->index;
            state->failed.erase(key);
            state->refused.erase(key);
            ++state->builds;
            if (built->follower) {
                const std::weak_ptr<VolumeIndexes::State> table = state;
                std::weak_ptr<VolumeIndex> index = built->index;
                run = std::make_shared<FollowerRun>(std::move(built->follower), [table, key, index] {
                    const std::shared_ptr<VolumeIndexes::State> alive = table.lock();
                    if (!alive) return;
                    const std::lock_guard hold(alive->table_lock);
                    const auto at = alive->indexes.find(key);
                    if (at != alive->indexes.end() && at->second == index.lock()) alive->indexes.erase(at);
                });
            }
        } else {
            // A build that never began cost its drive nothing: it is asked again at the next
            // request; another failed one once `retry_every` has passed.
            if (failed == BuildFailure::not_looked_at) {
                state->failed.erase(key);
            } else {
                state->failed[key] = state->now();
            }
            if (failed == BuildFailure::refused) {
                state->refused.insert(key);
            } else {
                state->refused.erase(key);
            }
            if (failed == BuildFailure::not_looked_at) state->not_looked_at.insert(key);
        }
    }
    // Started once the index is in the table, so an early end takes it out again.
    if (run && !state->options.launch(run, volume_tag(run->index()->root))) {
        const std::lock_guard hold(state->table_lock);
        const auto at = state->indexes.find(key);
        if (at != state->indexes.end() && at->second == run->index()) state->indexes.erase(at);
    }
    const std::lock_guard hold(state->table_lock);
    build->done = true;
    state->changed.notify_all();
}

}  // namespace

VolumeIndexes::VolumeIndexes(IndexOptions options) : state_(std::make_shared<State>()) {
    if (!options.drives && !options.seen)
        options.seen = [](const std::optional<std::string>& scope) { return platform::local_ntfs_drives_in(scope); };
    if (!options.launch) options.launch = launch_follower_thread;
    if (!options.start_thread) options.start_thread = platform::system_thread_starter();
    state_->options = std::move(options);
}

VolumeIndexes::~VolumeIndexes() = default;

std::uint64_t VolumeIndexes::builds() const {
    const std::lock_guard hold(state_->table_lock);
    return state_->builds;
}

std::vector<std::shared_ptr<VolumeIndex>> VolumeIndexes::ensure(std::vector<std::string>* refused) {
    LeftOut left;
    std::vector<std::shared_ptr<VolumeIndex>> out = ensure(std::nullopt, left);
    if (refused) refused->insert(refused->end(), left.refused.begin(), left.refused.end());
    return out;
}

std::vector<std::shared_ptr<VolumeIndex>> VolumeIndexes::ensure(const std::optional<std::string>& scope,
                                                                LeftOut& left) {
    const std::shared_ptr<State>& state = state_;
    std::vector<platform::NtfsDrive> present;
    if (state->options.drives) {
        present = concerning(state->options.drives(), scope);
    } else {
        platform::NtfsDrivesSeen seen = state->options.seen(scope);
        present = std::move(seen.drives);
        left.not_answering = std::move(seen.not_answering);
        left.not_looked_at = std::move(seen.not_looked_at);
    }
    std::sort(present.begin(), present.end(),
              [](const auto& a, const auto& b) { return a.mount_point < b.mount_point; });

    // The builds to wait for: each with the steps seen and when they were last seen to change.
    struct Waited {
        std::shared_ptr<IndexBuild> build;
        std::uint64_t steps = 0;
        std::chrono::steady_clock::time_point since;
        std::string key;
        bool started = false;  // seen begun
    };
    std::vector<Waited> waited;
    std::vector<std::pair<const platform::NtfsDrive*, std::shared_ptr<IndexBuild>>> to_start;
    {
        const std::lock_guard hold(state->table_lock);
        const auto now = state->now();
        for (const platform::NtfsDrive& drive : present) {
            const std::string key = table_key(drive);
            if (state->indexes.contains(key)) continue;
            if (const auto at = state->building.find(key); at != state->building.end()) {
                if (!at->second->given_up) waited.push_back({at->second, at->second->steps, now, key});
                continue;
            }
            if (const auto at = state->failed.find(key); at != state->failed.end() && now - at->second < state->options.retry_every)
                continue;
            auto build = std::make_shared<IndexBuild>();
            state->building[key] = build;
            to_start.emplace_back(&drive, build);
            waited.push_back({build, 0, now, key});
        }
    }
    for (const auto& start : to_start) {
        // Not a structured binding: clang 14 cannot capture one.
        const auto* drive = start.first;
        const std::shared_ptr<IndexBuild> build = start.second;
        const std::string key = table_key(*drive);
        // Under the drive: a build on a drive that does not answer ends when the drive does. A
        // build beyond the pool's places waits its turn (a full pool says nothing of the drive).
        auto ticket = state->builders_of(*drive).submit(
            "drive " + drive->device_number, platform::BoundedWorkers::Admit::kAlways,
            [state, key, drive = *drive, build] {
                {
                    const std::lock_guard hold(state->table_lock);
                    if (build->given_up) return;  // its waiter ended it as failed
                    build->started = true;
                    state->not_looked_at.erase(key);
                    build->started_at = state->now();
                    state->changed.notify_all();
                }
                const auto step = [&state, &build] {
                    const std::lock_guard hold(state->table_lock);
                    ++build->steps;
                    state->changed.notify_all();
                };
                BuildFailure failed = BuildFailure::not_answering;
                std::optional<Built> built = build_volume_index(drive, state->options, step, failed);
                finish_build(state, key, build, std::move(built), failed);
            });
        if (!ticket) {
            finish_build(state, key, build, std::nullopt, BuildFailure::not_looked_at);
            continue;
        }
        const std::lock_guard hold(state->table_lock);
        if (!build->done) build->ticket = std::move(*ticket);
    }

    std::unique_lock hold(state->table_lock);
    for (;;) {
        const auto now = state->now();
        bool waiting = false;
        std::vector<platform::BoundedWorkers::Ticket> let_go;
        std::vector<const Waited*> never_started;
        // Builds that began: one that goes the deadline without a step is let go.
        bool pool_moved = false;  // one stepped or was let go: queued builds get a thread
        for (Waited& w : waited) {
            if (w.build->done || w.build->given_up || !w.build->started) continue;
            if (!w.started) {
                w.started = true;  // its deadline counts from its start
                w.since = std::max(w.since, w.build->started_at);
            }
            if (w.build->steps != w.steps) {
                w.steps = w.build->steps;
                w.since = now;
                pool_moved = true;
            } else if (now - w.since >= state->options.deadline) {
                w.build->given_up = true;
                if (w.build->ticket) let_go.push_back(*w.build->ticket);
                pool_moved = true;
                continue;
            }
            waiting = true;
        }
        // Builds still queued wait while the pool moves; one that waits the deadline while it
        // does not (behind its drive's stuck build) ends here, as a failed build.
        for (Waited& w : waited) {
            if (w.build->done || w.build->given_up || w.build->started) continue;
            if (pool_moved) {
                w.since = now;
            } else if (now - w.since >= state->options.deadline) {
                w.build->given_up = true;
                if (w.build->ticket) let_go.push_back(*w.build->ticket);
                never_started.push_back(&w);
                continue;
            }
            waiting = true;
        }
        if (!let_go.empty() || !never_started.empty()) {
            // A running build's thread is let go and another takes its place for the others.
            hold.unlock();
            for (auto& ticket : let_go) ticket.give_up();
            for (const Waited* w : never_started)
                finish_build(state, w->key, w->build, std::nullopt, BuildFailure::not_looked_at);
            hold.lock();
        }
        if (!waiting) break;
        state->changed.wait_for(hold, kBuildLookInterval);
    }
    // The drives with a build still out on them: a build that waited behind one of those for a
    // place waited on a drive that does not answer.
    std::set<std::string> out_on;
    for (const platform::NtfsDrive& drive : present)
        if (state->building.contains(table_key(drive))) out_on.insert(drive.device_number);
    std::vector<std::shared_ptr<VolumeIndex>> out;
    for (const platform::NtfsDrive& drive : present) {
        const std::string key = table_key(drive);
        if (const auto at = state->indexes.find(key); at != state->indexes.end()) {
            out.push_back(at->second);
        } else if (state->refused.contains(key)) {
            left.refused.push_back(drive.mount_point);
        } else if (state->not_looked_at.contains(key) && !out_on.contains(drive.device_number)) {
            // Its last build found no place in time: the drive's share was busy, which says
            // nothing of the drive.
            left.not_looked_at.push_back(drive.mount_point);
        } else {
            // Still building past its deadline, or failed for want of an answer.
            left.not_answering.push_back(drive.mount_point);
        }
    }
    for (std::vector<std::string>* named : {&left.not_answering, &left.not_looked_at}) {
        std::sort(named->begin(), named->end());
        named->erase(std::unique(named->begin(), named->end()), named->end());
    }
    return out;
}

VolumeIndexes& process_volume_indexes() {
    static VolumeIndexes table;
    return table;
}

std::vector<std::shared_ptr<VolumeIndex>> ensure_volume_indexes(std::vector<std::string>* refused) {
    return process_volume_indexes().ensure(refused);
}

std::vector<std::shared_ptr<VolumeIndex>> ensure_volume_indexes(const std::optional<std::string>& scope,
                                                                 LeftOut& left) {
    return process_volume_indexes().ensure(scope, left);
}

}  // namespace brisklet::names
