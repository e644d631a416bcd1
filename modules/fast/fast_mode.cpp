#include "modules/fast/fast_mode.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include "core/fastmode/helper.h"
#include "core/fastmode/helper_args.h"
#include "core/fastmode/listing_filter.h"
#include "core/fastmode/polkit_rule.h"
#include "core/fastmode/wire_error.h"
#include "core/name_index/index_search.h"
#include "core/name_index/volume_indexes.h"
#include "core/saturating.h"
#include "core/ntfs/file_record.h"
#include "core/ntfs/folder_scan.h"
#include "core/ntfs/ntfs_error.h"
#include "platform/bounded_workers.h"
#include "platform/helper_link.h"
#include "platform/disk_places.h"
#include "platform/identity.h"
#include "platform/login_item.h"
#include "platform/ntfs_drives.h"
#include "platform/path_probe.h"
#include "platform/single_instance.h"

namespace brisklet::fast {

namespace {

constexpr int kBadArguments = 2;
constexpr int kNoConnection = 3;
constexpr int kNotOurProgram = 4;

std::optional<std::uint32_t> uid_of(const std::string& user) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(user.c_str(), &end, 10);
    if (user.empty() || *end != '\0') return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

class SystemFastMode final : public fastmode::FastSystem {
public:
    explicit SystemFastMode(SystemOptions options) : options_(std::move(options)) {}

    bool is_process_elevated() override { return platform::is_process_elevated(); }
    std::optional<std::string> current_user() override { return platform::current_user_sid(); }

    bool copy_exists(const std::string& user) override {
        const auto uid = uid_of(user);
        std::error_code ignored;
        return uid && std::filesystem::is_regular_file(platform::helper_copy_path(options_.places, *uid), ignored);
    }

    bool copy_current(const std::string& user) override {
        const auto own = platform::own_executable_or_empty();
        const auto uid = uid_of(user);
        if (own.empty() || !uid || !copy_exists(user)) return false;
        return platform::same_program_image(platform::helper_copy_path(options_.places, *uid), own);
    }

    Result<std::shared_ptr<fastmode::HelperConnection>> launch(const fastmode::LaunchMode& mode) override {
        platform::HelperLaunch launch;
        if (!options_.runtime_dir.empty()) {
            launch.runtime_dir = options_.runtime_dir;
        } else if (auto dir = platform::instance_runtime_dir()) {
            launch.runtime_dir = *dir;
        } else {
            return fastmode::wire_error("no private runtime folder");
        }
        const auto uid = uid_of(mode.user);
        if (mode.remembered && uid) {
            launch.program = platform::helper_copy_path(options_.places, *uid);
        } else {
            launch.program = options_.program.empty() ? platform::own_executable_or_empty() : options_.program;
            if (launch.program.empty()) return fastmode::wire_error("the program's own path cannot be read");
        }
        launch.remember = mode.remember;
        launch.remembered = mode.remembered;
        launch.remembered_wait = options_.remembered_wait;
        launch.prompt_wait = options_.prompt_wait;
        return fastmode::link_launched(platform::launch_helper(launch, *options_.starter));
    }

    std::optional<std::string> forget_task(const std::string& user) override {
        const auto uid = uid_of(user);
        if (!uid) return "unknown user";
        return platform::forget_remembered_helper(options_.places, *uid);
    }

    void ensure_indexes() override { (void)names::ensure_volume_indexes(); }

    bool ntfs_volume_answers() override {
        const std::vector<std::string> volumes = platform::local_ntfs_drives();
        if (volumes.empty()) return false;
        const auto answers = platform::system_path_probe().ask(volumes);
        return std::any_of(answers.begin(), answers.end(), [](const auto& facts) { return facts.has_value(); });
    }

private:
    SystemOptions options_;
};

// Remembers fast mode for `user`; failures leave fast mode working for this run only.
void remember(const platform::FastModePlaces& places, std::uint32_t user) {
    const auto name = platform::user_name(user);
    if (!name) return;
    const auto copy = platform::helper_copy_path(places, user);
    if (auto failed = platform::install_remembered_helper(places, user, fastmode::polkit_rule(*name, copy.native())))
        std::fprintf(stderr, "[fast] fast mode is not remembered: %s\n", failed->c_str());
}

// Why a check as the caller gave no answer.
Message caller_failure(platform::CallerRun run) {
    if (run == platform::CallerRun::not_answering) return ntfs::failure("the drive is not answering");
    if (run == platform::CallerRun::busy) return ntfs::failure("too many requests at once");
    return ntfs::failure("could not check the folder as its user");
}

// The drives whose check as the caller was given up on, by share, until that check comes back:
// meanwhile they do not answer this caller, at once and with no thread.
class SilentDrives {
public:
    bool silent(const std::string& share) {
        const std::lock_guard hold(lock_);
        const auto at = out_.find(share);
        if (at == out_.end()) return false;
        if (!at->second->load()) return true;
        out_.erase(at);
        return false;
    }
    void given_up(const std::string& share, std::shared_ptr<std::atomic<bool>> ended) {
        const std::lock_guard hold(lock_);
        out_[share] = std::move(ended);
    }

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> out_;  // the given-up job's end
};

// The caller's threads that wait on the drive holding `path`: "drive" and its device.
std::string share_of(const std::string& path) {
    const std::optional<platform::MountEntry> mount = platform::mount_holding(platform::current_mounts(), path);
    return mount ? "drive " + mount->device : std::string();
}

// A search's check waits on a drive's look-up no longer than a look at a mount is waited for:
// a stopped drive costs the first search beside it that long, not a scan's wait.
constexpr std::chrono::milliseconds kSearchLookDeadline = platform::kMountLookDeadline;

// Runs `job` as the caller on the threads of `share`, unless that drive is silent for the
// caller; a job with a look-up out past `deadline` is given up on and makes the drive silent
// until the job comes back. `waiting` runs now and then on the waiting thread.
template <class Job>
auto run_on_drive(const platform::CallerIdentity& caller, SilentDrives& silent, const std::string& share, Job job,
                  std::function<void()> waiting = {},
                  std::chrono::milliseconds deadline = platform::kCallerLookDeadline)
    -> platform::CallerAnswer<std::invoke_result_t<Job&>> {
    if (silent.silent(share)) return {platform::CallerRun::not_answering, std::nullopt};
    auto ended = std::make_shared<std::atomic<bool>>(false);
    platform::CallerWait wait;
    wait.share = share;
    wait.deadline = deadline;
    wait.waiting = std::move(waiting);
    auto answer = platform::run_as_caller(
        caller,
        [job = std::move(job), ended]() mutable {
            auto value = job();
            ended->store(true);
            return value;
        },
        wait);
    if (answer.run == platform::CallerRun::not_answering) silent.given_up(share, std::move(ended));
    return answer;
}

// Root's threads that read volumes, per drive: reads stuck on one drive never take the threads
// that reads of another need.
platform::BoundedWorkers& root_read_pool(const std::string& share) {
    static std::mutex lock;
    // Never destroyed: a read let go may still be in the drive when the process ends.
    static auto* pools = new std::map<std::string, std::unique_ptr<platform::BoundedWorkers>>();
    const std::lock_guard hold(lock);
    auto& pool = (*pools)[share];
    if (!pool)
        pool = std::make_unique<platform::BoundedWorkers>(platform::BoundedWorkers::Limits{
            .thread_name = "root-read", .workers = platform::kCallerWorkers, .cap = platform::kCallerThreads});
    return *pool;
}

// One read as root, shared by its job and its waiter: the job may outlive the waiter.
struct RootRead {
    scan::ScanProgress progress;
    std::atomic<bool> cancel{false};
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::mutex lock;
    std::condition_variable ended_signal;
    std::optional<Result<scan::RawFolder>> tree;
};

constexpr std::chrono::milliseconds kRootReadLookInterval{20};

// Runs `root_scan` on root's threads of `share`, unless that drive is silent for the caller, and
// waits while its counters move: a read that goes kCallerLookDeadline without moving is let go,
// and its drive is silent for the caller until the read comes back. The read's step times go to
// `steps`, its counts (of what root reads) nowhere; `links_counted` says whether it counted hard
// links.
Result<scan::RawFolder> read_as_root(const RootScan& root_scan, SilentDrives& silent, const std::string& share,
                                     const std::string& path, std::uint64_t limit, const std::atomic<bool>& cancel,
                                     scan::StepTimes& steps, bool& links_counted) {
    if (silent.silent(share)) return caller_failure(platform::CallerRun::not_answering);
    static std::atomic<std::uint64_t> reads{0};
    auto read = std::make_shared<RootRead>();
    auto ticket = root_read_pool(share).submit(
        "read " + std::to_string(reads.fetch_add(1)), platform::BoundedWorkers::Admit::kRefuseWhenFull,
        [read, root_scan, path, limit] {
            auto tree = root_scan(path, limit, read->progress, read->cancel);
            const std::lock_guard hold(read->lock);
            read->tree.emplace(std::move(tree));
            read->ended->store(true);
            read->ended_signal.notify_all();
        });
    if (!ticket) return caller_failure(platform::CallerRun::busy);
    const auto counts = [&read] {
        return std::make_tuple(read->progress.dirs.load(), read->progress.files.load(), read->progress.bytes.load());
    };
    auto seen = counts();
    auto since = std::chrono::steady_clock::now();
    std::unique_lock hold(read->lock);
    while (!read->tree) {
        if (cancel.load()) read->cancel.store(true);
        const auto now = std::chrono::steady_clock::now();
        if (const auto moved = counts(); moved != seen) {
            seen = moved;
            since = now;
        } else if (now - since >= platform::kCallerLookDeadline) {
            hold.unlock();
            read->cancel.store(true);
            ticket->give_up();
            silent.given_up(share, read->ended);
            return caller_failure(platform::CallerRun::not_answering);
        }
        read->ended_signal.wait_for(hold, kRootReadLookInterval);
    }
    std::vector<scan::StepTime> times = read->progress.steps.snapshot();
    links_counted = std::any_of(times.begin(), times.end(),
                                [](const scan::StepTime& step) { return step.first == "count_extra_hard_links"; });
    std::erase_if(times, [](const scan::StepTime& step) { return step.first.starts_with("count_"); });
    steps.append(std::move(times));
    return std::move(*read->tree);
}

// The folders, files and bytes of a tree as it is returned, counted folder by folder; shared by
// the job that counts and the thread that reports them.
struct TreeCounts {
    std::atomic<std::uint64_t> dirs{0};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    std::uint64_t extra_links = 0;  // set by the job, read once it is done

    // One folder's own share: itself, its files and their bytes (not its subfolders').
    void add(const scan::RawFolder& folder) {
        std::uint64_t size = saturating_add(folder.own_size, folder.small_size);
        for (const scan::RawFile& file : folder.files) size = saturating_add(size, file.size);
        files.fetch_add(folder.small_count + folder.files.size());
        bytes.fetch_add(size);
        dirs.fetch_add(1);
    }
    void add_file(std::uint64_t size) {
        files.fetch_add(1);
        bytes.fetch_add(size);
    }
    void report(scan::ScanProgress& progress) const {
        progress.dirs.store(dirs.load());
        progress.files.store(files.load());
        progress.bytes.store(bytes.load());
    }
};

// A file counted at a name the caller does not receive is counted at the first name it does
// receive, as a file or, under `limit`, with the small ones. Answers the names beyond the first
// of each file among those received.
std::uint64_t count_links_in_view(scan::RawFolder& tree, std::uint64_t limit, TreeCounts& counts) {
    std::vector<scan::RawFolder*> folders;  // in the order the scan read them
    std::vector<scan::RawFolder*> stack{&tree};
    std::unordered_set<std::uint64_t> counted;
    std::uint64_t names = 0;
    while (!stack.empty()) {
        scan::RawFolder* folder = stack.back();
        stack.pop_back();
        folders.push_back(folder);
        if (const scan::LinkedNames* links = folder->links.get()) {
            counted.insert(links->counted.begin(), links->counted.end());
            names += links->counted.size() + links->elsewhere.size();
        }
        for (auto sub = folder->folders.rbegin(); sub != folder->folders.rend(); ++sub) stack.push_back(&*sub);
    }
    for (scan::RawFolder* folder : folders) {
        if (!folder->links) continue;
        for (scan::RawFile& name : folder->links->elsewhere) {
            if (!counted.insert(name.inode).second) continue;
            folder->links->counted.push_back(name.inode);
            if (name.size < limit && name.inode >= ntfs::kFirstUserRecord) {
                folder->small_size = saturating_add(folder->small_size, name.size);
                ++folder->small_count;
            } else {
                folder->files.push_back({std::move(name.name), name.size, name.modified});
            }
            counts.add_file(name.size);
        }
        folder->links->elsewhere.clear();
    }
    return names - counted.size();
}

// Whether the caller could open the held volume for reading itself; not when that cannot be told.
bool caller_could_open(const platform::CallerIdentity& caller, const platform::HeldVolume& volume) {
    if (!volume.callers_must_open()) return true;
    // The job owns its copy: given up on, it may still use it.
    std::shared_ptr<const platform::HeldVolume> held = volume.duplicate();
    if (!held) return false;
    auto could = platform::run_as_caller(caller, [held] { return platform::could_open_for_reading(held->fd()); });
    return could.value.value_or(false);
}

}  // namespace

std::shared_ptr<fastmode::FastSystem> system_fast_mode(SystemOptions options) {
    return std::make_shared<SystemFastMode>(std::move(options));
}

std::shared_ptr<fastmode::FastModeClient> process_client() {
    static const auto client = std::make_shared<fastmode::FastModeClient>(system_fast_mode());
    return client;
}

void warm_index(fastmode::FastModeClient& client) { client.warm_index(); }

namespace {

// The indexes a search about `scope` reads, looked for only among the drives it concerns, with
// those it leaves out in `left`. The drive holding `scope`, when it is none that fast mode reads
// or names not answering (no NTFS drive), is named among those it holds no index of: the desktop
// index answers for it, as for a drive fast mode refuses to read.
std::vector<std::shared_ptr<names::VolumeIndex>> indexes_for(const std::optional<std::string>& scope,
                                                             names::LeftOut& left) {
    std::vector<std::shared_ptr<names::VolumeIndex>> indexes = names::ensure_volume_indexes(scope, left);
    if (!scope) return indexes;
    const std::optional<platform::MountEntry> holder = platform::mount_holding(platform::current_mounts(), *scope);
    if (!holder) return indexes;
    const std::string& at = holder->mount_point;
    const auto named = [&at](const std::vector<std::string>& drives) {
        return std::find(drives.begin(), drives.end(), at) != drives.end();
    };
    const bool indexed =
        std::any_of(indexes.begin(), indexes.end(), [&at](const auto& index) { return index->root == at; });
    if (!indexed && !named(left.not_answering) && !named(left.not_looked_at) && !named(left.refused))
        left.refused.push_back(at);
    return indexes;
}

}  // namespace

Result<fastmode::response::Found> search_in_process_found(const std::string& query,
                                                          const std::optional<std::string>& scope,
                                                          std::uint32_t limit) {
    names::LeftOut left;
    const std::vector<std::shared_ptr<names::VolumeIndex>> indexes = indexes_for(scope, left);
    // Root reads every drive it has an index of: those it has none of are named.
    fastmode::response::Found found;
    found.paths = names::search_indexes(indexes, query, scope, limit);
    found.refused = std::move(left.refused);
    found.not_answering = std::move(left.not_answering);
    found.not_looked_at = std::move(left.not_looked_at);
    return found;
}

std::vector<std::string> search_in_process(const std::string& query, const std::optional<std::string>& scope,
                                           std::uint32_t limit) {
    auto found = search_in_process_found(query, scope, limit);
    return found.ok() ? std::move(found->paths) : std::vector<std::string>{};
}

fastmode::HelperWork helper_work_for(const platform::CallerIdentity& caller, RootScan root_scan) {
    // The volume the mount reads, for a caller who could read it; the top folder named as the
    // volume spells it, so that it is checked as the entry the tree is built from.
    if (!root_scan)
        root_scan = [caller](std::string_view path, std::uint64_t limit, scan::ScanProgress& progress,
                             const std::atomic<bool>& cancel) -> Result<scan::RawFolder> {
            std::string spelled;
            auto tree = ntfs::scan_folder_from_mft(
                path, limit, progress, cancel,
                [&caller](const platform::HeldVolume& volume) { return caller_could_open(caller, volume); }, &spelled);
            if (tree.ok() && !spelled.empty() && !tree.value().denied) tree.value().name = spelled;
            return tree;
        };
    const auto listable = [](const std::string& folder) {
        return platform::folder_access(folder) == platform::FolderAccess::listable;
    };
    auto silent = std::make_shared<SilentDrives>();
    fastmode::HelperWork work;
    work.scan = [caller, root_scan, listable, silent](std::string_view path, std::uint64_t limit,
                                                      scan::ScanProgress& progress,
                                                      const std::atomic<bool>& cancel) -> Result<scan::RawFolder> {
        const std::string folder(path);
        const std::string share = share_of(folder);
        auto access = run_on_drive(caller, *silent, share, [folder] { return platform::folder_access(folder); });
        if (!access.value) return caller_failure(access.run);
        if (*access.value == platform::FolderAccess::missing) return ntfs::failure("folder not found");
        if (*access.value == platform::FolderAccess::denied) {
            scan::RawFolder denied;
            denied.name = folder;
            denied.denied = true;
            return denied;
        }
        // What the root scan reads is counted apart: the caller is told the counts of the tree it
        // receives, and the steps' times, not their counts of what it may not list.
        bool links_counted = false;
        auto tree = read_as_root(root_scan, *silent, share, folder, limit, cancel, progress.steps, links_counted);
        if (!tree.ok()) return tree;
        // Counted as each folder is judged, and reported while the check goes on.
        auto counts = std::make_shared<TreeCounts>();
        auto shown = run_on_drive(
            caller, *silent, share,
            [tree = tree.take_value(), folder, listable, counts, limit]() mutable {
                // Checked by the names the tree was built from: the root scan names its top folder
                // as the volume spells it.
                const std::string spelled = tree.name.starts_with('/') ? tree.name : folder;
                fastmode::ListableFolders folders(listable);
                fastmode::hide_unlistable(tree, spelled, folders,
                                          [&counts](const scan::RawFolder& judged) { counts->add(judged); });
                counts->extra_links = count_links_in_view(tree, limit, *counts);
                tree.name = folder;
                return std::move(tree);
            },
            [counts, &progress] { counts->report(progress); });
        if (!shown.value) return caller_failure(shown.run);
        counts->report(progress);
        // Hard links among the names the caller receives.
        if (links_counted) progress.steps.append({{"count_extra_hard_links", counts->extra_links}});
        return std::move(*shown.value);
    };
    work.search = [caller, listable, silent](
                            const fastmode::request::Search& search) -> Result<fastmode::response::Found> {
        // The indexes are read from the volumes as root (a build that stops answering is not
        // waited for); the candidates are taken under each index's lock and checked as the
        // caller outside it, each volume on its drive's threads.
        names::LeftOut left;
        const std::vector<std::shared_ptr<names::VolumeIndex>> indexes = indexes_for(search.scope, left);
        const names::PathCheck check = [&](const names::VolumeIndex& volume, std::vector<std::string> paths)
            -> std::optional<std::vector<std::string>> {
            // A volume held as a file is searched only for a caller who could open it.
            std::shared_ptr<const platform::HeldVolume> held;
            if (volume.volume && volume.volume->callers_must_open()) {
                held = volume.volume->duplicate();
                if (!held) return std::vector<std::string>{};
            }
            auto kept = run_on_drive(caller, *silent, share_of(volume.root),
                                     [paths = std::move(paths), held, listable]() mutable {
                                         if (held && !platform::could_open_for_reading(held->fd()))
                                             return std::vector<std::string>{};
                                         fastmode::ListableFolders folders(listable);
                                         std::erase_if(paths, [&](const std::string& p) { return !folders.shows(p); });
                                         return std::move(paths);
                                     },
                                     {}, kSearchLookDeadline);
            if (!kept.value) return std::nullopt;
            return std::move(*kept.value);
        };
        names::CheckedSearch found =
            names::search_indexes_checked(indexes, search.query, search.scope, search.limit, check);
        // The drives that answered give their names, and those that did not, or have no index
        // for want of an answer, are named, scoped or not: the caller says their files are left out.
        std::vector<std::string> not_answering = std::move(found.not_answering);
        for (std::string& drive : left.not_answering)
            if (std::find(not_answering.begin(), not_answering.end(), drive) == not_answering.end())
                not_answering.push_back(std::move(drive));
        const std::vector<platform::MountEntry> mounts = platform::current_mounts();
        not_answering = callers_drives_first(std::move(not_answering), mounts, caller.uid);
        // The drives it refuses to read are named: their names are the desktop index's.
        fastmode::response::Found reply{std::move(found.paths), std::move(not_answering), std::move(left.refused)};
        // Those not looked at yet are named apart: a busy share says nothing of the drive.
        reply.not_looked_at = callers_drives_first(std::move(left.not_looked_at), mounts, caller.uid);
        return reply;
    };
    return work;
}

std::vector<std::string> callers_drives_first(std::vector<std::string> drives,
                                              const std::vector<platform::MountEntry>& mounts, std::uint32_t caller) {
    std::sort(drives.begin(), drives.end());
    std::stable_partition(drives.begin(), drives.end(), [&](const std::string& drive) {
        const std::optional<platform::MountEntry> mount = platform::mount_holding(mounts, drive);
        return mount && mount->mount_point == drive && mount->user_id == caller;
    });
    return drives;
}

int run_elevated_helper(const std::vector<std::string>& args, const platform::FastModePlaces& places) {
    platform::clear_parent_death_signal();
    const auto parsed = fastmode::parse_helper_args(args);
    if (!parsed) return kBadArguments;
    const std::uint32_t user = platform::invoking_user();
    platform::ProgramLink link =
        platform::connect_to_program(parsed->socket, static_cast<int>(parsed->server_pid), user);
    if (link.state == platform::ProgramLink::State::no_connection) return kNoConnection;
    if (link.state != platform::ProgramLink::State::linked) return kNotOurProgram;
    // The program runs as the invoking user (checked above), so this is that user's choice.
    if (parsed->remember) remember(places, user);

    fastmode::serve_helper_requests(std::shared_ptr<platform::ByteStream>(std::move(link.stream)),
                                    helper_work_for(link.caller));
    // Scan and search threads may still run: the process ends here, without running destructors
    // under them.
    std::fflush(nullptr);
    std::_Exit(0);
}

int forget_fast_mode_main(const platform::FastModePlaces& places) {
    return platform::forget_remembered_helper(places, platform::invoking_user()) ? 1 : 0;
}

}  // namespace brisklet::fast
