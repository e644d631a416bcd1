/*
 * Runs one disk-usage scan of a target and stores its outcome in the shared state. run_scan first
 * lets fast mode wake, then reads the root's metadata on a bounded reader within a deadline. It
 * then tries the fast scan (the helper over a pipe, or the master file table in process) unless
 * logical sizes are asked, and otherwise walks the folder tree while a ticker thread emits
 * progress. The raw tree becomes a ScanTree and snapshot, and the snapshot file is saved and
 * pruned. The result is stored as ScanDone or ScanFailed only while the scan's cancel flag is
 * still the current ScanScanning one. The lock order is result_lock, then scan_lock; a cancelled
 * scan returns without storing or emitting anything.
 */
#include "modules/disk_usage/scan.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/disk/path_services.h"
#include "core/disk/scan_timings.h"
#include "core/ntfs/folder_scan.h"
#include "core/ntfs/ntfs_error.h"
#include "core/text.h"
#include "modules/disk_usage/walk.h"
#include "platform/bounded_workers.h"
#include "platform/clock.h"
#include "platform/disk_places.h"
#include "platform/path_text.h"
#include "platform/worker_thread.h"

namespace brisklet::modules::disk_usage {

namespace {

using Clock = scan::StepTimes::Clock;
using SteadyClock = std::chrono::steady_clock;

// How often a scan that waits on a read looks at its clock and its cancel flag.
constexpr std::chrono::milliseconds kLookInterval{100};

// Negative spans give 0 and parts of a millisecond are cut off, so a span of 1.9 ms counts as 1.
std::uint64_t whole_ms(Clock::time_point from, Clock::time_point to) {
    if (to < from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// A fast_applies hook in the options decides in place of disk::fast_scan_applies.
bool applies_fast(const disk::ScanTarget& target, const ScanOptions& options) {
    return options.fast_applies ? options.fast_applies(target) : disk::fast_scan_applies(target);
}

// Lets a remembered fast mode come back, on this thread; unless that tried a start, waits while a
// start of fast mode is under way elsewhere.
void wake_fast_mode(DiskUsageShared& shared, const std::atomic<bool>& cancel, const ScanOptions& options) {
    // When nothing is resumed, polls try_helper_start_lock every helper_wait until it returns
    // true; a cancel ends the wait without it.
    if (shared.fast->resume_remembered(shared.context)) return;
    while (!cancel.load() && !shared.fast->try_helper_start_lock()) std::this_thread::sleep_for(options.helper_wait);
}

// The options' hook, when set, reads in place of ntfs::scan_folder_from_mft, with the same
// arguments.
Result<scan::RawFolder> scan_in_process(std::string_view root, std::uint64_t small_file_limit,
                                        scan::ScanProgress& progress, const std::atomic<bool>& cancel,
                                        const ScanOptions& options) {
    if (options.scan_in_process) return options.scan_in_process(root, small_file_limit, progress, cancel);
    return ntfs::scan_folder_from_mft(root, small_file_limit, progress, cancel);
}

// Sends one Scan request to the helper and reads its replies until a tree or a failure comes. It
// returns the tree, or nothing with `failure` set; a failed request sets `failure` before any
// reply is read.
std::optional<scan::RawFolder> pipe_scan(fastmode::HelperConnection& link, const disk::ScanTarget& target,
                                         const std::atomic<bool>& cancel, scan::ScanProgress& progress,
                                         const ScanOptions& options, std::optional<Message>& failure) {
    auto pending = link.request(fastmode::request::Scan{target.root, target.small_file_limit});
    if (!pending.ok()) {
        failure = pending.take_error();
        return std::nullopt;
    }
    // The request id is needed both to send Cancel and to forget the request on every way out of
    // the loop.
    const std::uint32_t id = pending->id;
    std::optional<scan::RawFolder> tree;
    std::optional<Clock::time_point> transfer_start;
    while (!tree && !failure) {
        // The Cancel's send result is ignored; the scan reports itself failed as cancelled whether
        // or not the helper got it.
        if (cancel.load()) {
            (void)link.send(id, fastmode::request::Cancel{});
            failure = Message("error.elevated.failed").with("detail", "cancelled");
            break;
        }
        // Waiting at most helper_wait lets the cancel flag be looked at once per wait.
        fastmode::ReplyWait wait = pending->replies->wait(options.helper_wait);
        if (wait.kind == fastmode::ReplyWait::Kind::closed) {
            failure = Message("error.elevated.helper_gone");
            break;
        }
        // A timeout, or a wake with no reply, just loops back to the cancel check.
        if (wait.kind == fastmode::ReplyWait::Kind::timeout || !wait.reply) continue;
        std::visit(
            [&](auto& reply) {
                using T = std::decay_t<decltype(reply)>;
                // The helper sends running totals, so the counters are overwritten rather than
                // added to.
                if constexpr (std::is_same_v<T, fastmode::response::Progress>) {
                    progress.dirs.store(reply.dirs);
                    progress.files.store(reply.files);
                    progress.bytes.store(reply.bytes);
                } else if constexpr (std::is_same_v<T, fastmode::response::Timings>) {
                    // The helper's own step times are added to this scan's, and the time they
                    // arrive marks the start of the tree's transfer.
                    progress.steps.append(std::move(reply.steps));
                    transfer_start = Clock::now();
                } else if constexpr (std::is_same_v<T, fastmode::response::Tree>) {
                    // A transfer step is recorded only when Timings came before the Tree.
                    if (transfer_start) progress.steps.record("transfer", *transfer_start);
                    tree = std::move(reply.folder);
                } else if constexpr (std::is_same_v<T, fastmode::response::Error>) {
                    failure = Message("error.elevated.failed").with("detail", reply.text);
                } else if constexpr (std::is_same_v<T, fastmode::response::Refused>) {
                    // A reason this program does not know is an error like any other.
                    failure = ntfs::refused(platform::refusal_named(reply.reason).value_or(platform::Refusal::none),
                                            reply.text);
                }
            },
            *wait.reply);
    }
    // Reached on every path after a successful request, so no request id is left registered on the
    // link.
    link.forget_request(id);
    return tree;
}

// The options' steady clock when set, else std::chrono::steady_clock.
SteadyClock::time_point steady_now(const ScanOptions& options) {
    return options.steady_now ? options.steady_now() : SteadyClock::now();
}

// The options' drive answers when set, else the system-wide ones, so every check and "not
// answering" mark here goes to the same record.
platform::DriveAnswers& drives_of(const ScanOptions& options) {
    return options.drives ? *options.drives : platform::system_drive_answers();
}

// Where the roots' metadata is read: one key per root, so that a root whose read is still out
// holds one thread however often it is scanned; a read out past the deadline is let go.
platform::BoundedWorkers& root_readers() {
    // One static pool for every scan: two workers, at most eight, with a read seen as stuck after
    // kReadDeadline.
    static platform::BoundedWorkers readers(
        {.thread_name = "disk-root", .workers = 2, .cap = 8, .stuck_after = kReadDeadline});
    return readers;
}

// The root's metadata, read on a root reader: nothing when it has not answered within the
// deadline, or when the scan was cancelled meanwhile. The read is given up then; it holds only
// its own copies.
std::optional<Result<WalkRoot>> read_root(const std::string& root, const std::atomic<bool>& cancel,
                                          const ScanOptions& options) {
    // Held by shared pointer by both the waiter and the reader's task, so a reader that answers
    // after being given up still writes into live memory.
    struct Answer {
        std::mutex lock;
        std::condition_variable told;
        std::optional<Result<WalkRoot>> value;
    };
    auto answer = std::make_shared<Answer>();
    // A full pool refuses the task at once rather than queueing it; no ticket then gives
    // "error.disk.thread".
    auto ticket = root_readers().submit("root " + root, platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                        [answer, root] {
                                            auto value = open_walk_root(root);
                                            std::lock_guard guard(answer->lock);
                                            answer->value.emplace(std::move(value));
                                            answer->told.notify_all();
                                        });
    if (!ticket)
        return Result<WalkRoot>(
            Message("error.disk.thread").with("detail", "every reader thread waits on a folder that does not answer"));
    // The deadline is measured on the options' clock.
    const auto until = steady_now(options) + options.read_deadline;
    std::unique_lock guard(answer->lock);
    // Wakes at least every kLookInterval, so a cancel or a passed deadline is seen within about
    // 100 ms even without a notify.
    while (!answer->value && !cancel.load() && steady_now(options) < until)
        answer->told.wait_for(guard, kLookInterval);
    // The lock is released before give_up, so a reader finishing now can still take it and store
    // its value.
    if (!answer->value) {
        guard.unlock();
        ticket->give_up();
        // A cancelled scan does not mark the root's drive as not answering.
        if (!cancel.load()) drives_of(options).not_answering(root);
        guard.lock();  // an answer that came meanwhile is still taken
    }
    // Nothing when neither the reader nor the relock found a value.
    return std::move(answer->value);
}

// The walk of the target's root, ticked on the options' clock until it ends.
Result<WalkOutcome> walk_target(const disk::ScanTarget& target, std::uint64_t modified,
                                const std::shared_ptr<scan::ScanProgress>& progress,
                                const std::shared_ptr<std::atomic<bool>>& cancel, const ScanOptions& options) {
    // The walk uses the options' thread count, read deadline and before_read hook, and reports to
    // the same drive answers as read_root.
    WalkContext context{target.small_file_limit, target.logical_sizes, progress, cancel, options.threads,
                        options.read_deadline, options.before_read, {}, &drives_of(options)};
    // The root goes both as raw bytes and as lossy UTF-8 text for naming.
    return walk_folder_tree(target.root, utf8_lossy(target.root), modified, std::move(context),
                            [&options] { return steady_now(options); });
}

// The mount points a walk did not enter, as the page names them: with the bytes their file system
// holds where one is mounted whole there and its drive answers, else without a size (a bind mount
// of a folder, whose share of its file system no cheap call tells). At most kNamedMounts.
std::vector<Message> mounts_left_out(const std::vector<std::string>& paths, const ScanOptions& options) {
    // Mount points past the fiftieth are dropped from the list without a message.
    constexpr std::size_t kNamedMounts = 50;
    std::vector<Message> out;
    // An empty list skips reading the mount table.
    if (paths.empty()) return out;
    const std::vector<platform::MountEntry> mounts = platform::current_mounts();
    for (const std::string& path : paths) {
        if (out.size() == kNamedMounts) break;
        const auto mount = platform::mount_holding(mounts, path);
        std::optional<std::uint64_t> used;
        // A size is asked only when the path is itself the mount point and the mount's root is
        // "/", that is a whole file system mounted there.
        if (mount && mount->mount_point == path && mount->root == "/") {
            // Asked on a root reader within the read deadline: the mount may be a stopped drive.
            auto reply = drives_of(options).run_within<std::optional<platform::VolumeBytes>>(
                root_readers(), path, platform::BoundedWorkers::Admit::kRefuseWhenFull, options.read_deadline,
                [path] { return platform::volume_bytes(path); });
            // Subtracting only when total is at least free_for_user keeps the unsigned difference
            // from wrapping: total 100 and free 40 give 60 used.
            if (reply.value && *reply.value && (*reply.value)->total >= (*reply.value)->free_for_user)
                used = (*reply.value)->total - (*reply.value)->free_for_user;
        }
        // The path is shown relative to home where possible, then as lossy UTF-8.
        const std::string shown = utf8_lossy(person_path(path));
        out.push_back(used ? Message("disk.left_out_mount_size").with("path", shown).with("size", std::to_string(*used))
                           : Message("disk.left_out_mount").with("path", shown));
    }
    return out;
}

// Whether the scan with this cancel flag is the one the state shows as scanning; the caller
// holds the scan lock.
bool is_current_locked(const DiskUsageShared& shared, const std::shared_ptr<std::atomic<bool>>& cancel) {
    // True only when the state is ScanScanning, holds this very cancel pointer, and that flag is
    // not yet set.
    const auto* scanning = std::get_if<ScanScanning>(&shared.scan);
    return scanning && scanning->cancel == cancel && !cancel->load();
}

// Takes scan_lock itself, so it must not be called with scan_lock held.
bool is_current(DiskUsageShared& shared, const std::shared_ptr<std::atomic<bool>>& cancel) {
    std::lock_guard guard(shared.scan_lock);
    return is_current_locked(shared, cancel);
}

// Bytes of the NTFS file system's own files at the scan's root ($MFT, $LogFile, $Extend, ...):
// a fast scan reads them from the master file table, where du and a walk do not see them.
std::uint64_t ntfs_metadata_bytes(const scan::ScanTree& tree) {
    // The tagger is made only once a child whose name starts with '$' is found.
    std::optional<disk::SystemFileTagger> tagger;
    std::uint64_t bytes = 0;
    // Only direct children of the root node (node 0) are looked at.
    for (const std::uint32_t child : tree.node(0).children) {
        const scan::ScanNode node = tree.node(child);
        if (!node.name.starts_with('$')) continue;
        if (!tagger) tagger = disk::SystemFileTagger::current();
        const auto path = tree.path_of(child);
        // A child counts only when its path is known and the tagger tags it "ntfs".
        if (path && tagger->tag(path->native()) == "ntfs") bytes += node.size;
    }
    return bytes;
}

// Keeps why fast mode did not read the target's drive (empty: it did) for the drive's row; the
// scan still running says so at once.
void note_fast_refusal(DiskUsageShared& shared, const disk::ScanTarget& target,
                       const std::shared_ptr<std::atomic<bool>>& cancel, const std::string& refused) {
    // A root held by no mount gives an empty key, and no reason is kept for it.
    const std::string key = drive_key(platform::current_mounts(), target.root);
    if (!key.empty()) {
        const std::lock_guard guard(shared.fast_lock);
        // A fast read (empty reason) clears any reason kept earlier for that drive.
        if (refused.empty()) {
            shared.fast_refused.erase(key);
        } else {
            shared.fast_refused[key] = refused;
        }
    }
    if (refused.empty()) return;
    {
        const std::lock_guard guard(shared.scan_lock);
        // Only the current scan's state gets fast_off; the event is emitted after scan_lock is
        // released.
        if (!is_current_locked(shared, cancel)) return;
        std::get<ScanScanning>(shared.scan).fast_off = refused;
    }
    shared.context.emit("fast_off", Json{{"target", target.id}, {"reason", refused}});
}

// The drive the scan reads went away under it: it is no longer in the mount table (unmounted,
// lazily too, which leaves what was opened readable and the walk going on), or what the walk read
// at the root lies on another file system than the root read before it.
bool drive_went_away(const WalkRoot& root, const scan::RawFolder* walked) {
    // Without mount details for the root, the drive is never counted as gone.
    if (!root.mount) return false;
    if (root.mount->attached() == false) return true;
    // A device of 0 from the walk is not compared; any other mismatch means the walk read another
    // file system.
    return walked && walked->device != 0 && walked->device != root.mount->device();
}

Message drive_gone(std::string_view path) {
    return Message("error.disk.drive_gone").with("path", utf8_lossy(person_path(path)));
}

}  // namespace

// Sets the cancel flag of a search under way and always leaves the state idle, under
// duplicates_lock.
void DiskUsageShared::cancel_duplicate_search() {
    std::lock_guard guard(duplicates_lock);
    if (auto* searching = std::get_if<DuplicateSearching>(&duplicates)) searching->cancel->store(true);
    duplicates = DuplicateIdle{};
}

// Ticks, then sleeps up to 250 ms in 10 ms steps, so a stop or cancel is noticed within about 10
// ms.
void ProgressTicker::run(const std::atomic<bool>& stop, const std::atomic<bool>& cancel) const {
    const auto ended = [&] { return stop.load() || cancel.load(); };
    while (!ended()) {
        tick();
        for (int i = 0; i < 25 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Cuts from a fast scan's tree the mounts seen strictly below `root` and returns their mount
// points. Each point is kept only once, and a mount that lies below another covered one is
// dropped.
std::vector<std::string> leave_out_covered(scan::RawFolder& tree, std::string_view root,
                                           const std::vector<platform::MountEntry>& mounts) {
    const std::vector<std::string_view> top = platform::path_components(root);
    std::vector<std::string> covered;
    for (const platform::MountEntry& mount : mounts) {
        const std::vector<std::string_view> at = platform::path_components(mount.mount_point);
        // The mount point needs more components than the root and must start with all of them:
        // root /home keeps /home/a/b but not /home or /homes.
        if (at.size() <= top.size() || !std::equal(top.begin(), top.end(), at.begin())) continue;
        // Only what is seen there: a mount hidden by a later one at its place covers nothing.
        const auto visible = platform::mount_holding(mounts, mount.mount_point);
        if (!visible || !(*visible == mount)) continue;
        covered.push_back(mount.mount_point);
    }
    // After sorting, a mount point comes before the ones below it, so the loop below finds parents
    // already in `out`.
    std::sort(covered.begin(), covered.end());
    covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
    // A mount below another covered one is not seen from here.
    std::vector<std::string> out;
    for (const std::string& point : covered) {
        const std::vector<std::string_view> at = platform::path_components(point);
        const bool below = std::any_of(out.begin(), out.end(), [&](const std::string& other) {
            const std::vector<std::string_view> above = platform::path_components(other);
            return above.size() < at.size() && std::equal(above.begin(), above.end(), at.begin());
        });
        if (!below) out.push_back(point);
    }
    for (const std::string& point : out) {
        const std::vector<std::string_view> at = platform::path_components(point);
        scan::RawFolder* folder = &tree;
        // Walks from the first component under the root down to the mount point's parent folder; a
        // missing folder on the way leaves nothing removed. For root /home and /home/a/b, it finds
        // "a", then erases "b" from a's folders.
        for (std::size_t i = top.size(); folder && i + 1 < at.size(); ++i) {
            const auto next = std::find_if(folder->folders.begin(), folder->folders.end(),
                                           [&](const scan::RawFolder& f) { return f.name == at[i]; });
            folder = next == folder->folders.end() ? nullptr : &*next;
        }
        if (folder)
            std::erase_if(folder->folders, [&](const scan::RawFolder& f) { return f.name == at.back(); });
    }
    return out;
}

// Left as given when home is unknown or has no components, or when the path is not under home.
std::string person_path(std::string_view path) {
    const auto home = platform::system_places().home();
    if (!home || platform::path_components(*home).empty()) return std::string(path);
    return platform::home_relative_path(path, *home).value_or(std::string(path));
}

Message not_answering(std::string_view path) {
    return Message("error.disk.not_answering").with("path", utf8_lossy(person_path(path)));
}

Message trash_not_answering(std::string_view path) {
    return Message("error.disk.trash_not_answering").with("path", utf8_lossy(person_path(path)));
}

// Always gives a "params" object, empty when the message has none.
Json message_json(const Message& message) {
    Json out = message.to_json();
    if (!out.contains("params")) out["params"] = Json::object();
    return out;
}

// The options' answering hook decides when set; else the single root is checked on the drive
// answers.
bool root_answers(const disk::ScanTarget& target, const ScanOptions& options) {
    if (options.answering) return options.answering(target.root);
    return drives_of(options).check({target.root}).front();
}

// The fast scan of the target, or nothing when it does not apply, no link is made, or the scan
// fails. `refused` is set only when the failure is a refusal and a place for it was given.
std::optional<scan::RawFolder> try_fast_scan(const disk::ScanTarget& target, DiskUsageShared& shared,
                                             const std::atomic<bool>& cancel, scan::ScanProgress& progress,
                                             const ScanOptions& options, std::string* refused) {
    const auto fast_start = Clock::now();
    if (!applies_fast(target, options)) return std::nullopt;
    const auto asked = Clock::now();
    const auto link = shared.fast->connect_quietly();
    if (!link.linked) return std::nullopt;
    // The start step is timed from just before connecting, not from the applies check.
    progress.steps.record("start_helper", asked);

    std::optional<Message> failure;
    std::optional<scan::RawFolder> tree;
    if (link.in_process()) {
        auto scanned = scan_in_process(target.root, target.small_file_limit, progress, cancel, options);
        if (scanned.ok()) {
            tree = scanned.take_value();
        } else {
            failure = scanned.take_error();
        }
    } else {
        tree = pipe_scan(*link.pipe, target, cancel, progress, options, failure);
    }
    if (tree) return tree;
    // A failure that is not a refusal leaves `refused` as it was.
    if (const auto refusal = failure ? ntfs::refusal_of(*failure) : std::nullopt; refusal && refused)
        *refused = platform::refusal_name(*refusal);
    // Recorded only after a link was made; a fast mode that does not apply records no step.
    progress.steps.record("fast_mode_failed", fast_start);
    return std::nullopt;
}

// The mount point holding `path`, or empty when no mount does.
std::string drive_key(const std::vector<platform::MountEntry>& mounts, std::string_view path) {
    const auto mount = platform::mount_holding(mounts, path);
    return mount ? mount->mount_point : std::string();
}

void run_scan(const disk::ScanTarget& target, const std::shared_ptr<DiskUsageShared>& shared,
              const std::shared_ptr<std::atomic<bool>>& cancel,
              const std::shared_ptr<scan::ScanProgress>& progress, const ScanOptions& options) {
    // Fast mode is woken before anything else, which may wait; a cancel during that ends the scan
    // with nothing stored.
    if (applies_fast(target, options)) wake_fast_mode(*shared, *cancel, options);
    if (cancel->load()) return;

    const auto started = Clock::now();
    auto stop_ticker = std::make_shared<std::atomic<bool>>(false);
    const ModuleContext context = shared->context;
    std::optional<Message> failure;
    std::vector<std::string> left_out;
    std::vector<std::string> mount_points;
    std::string fast_off;  // why fast mode did not read the target's drive
    // The ticker thread holds its own copies of the context and pointers, so it does not depend on
    // this frame.
    auto ticker = shared->start_thread("", [context, progress, stop_ticker, cancel] {
        ProgressTicker(context, *progress).run(*stop_ticker, *cancel);
    });
    std::optional<scan::RawFolder> raw;
    // Without a ticker thread, nothing is read and the scan fails with "error.disk.thread".
    if (!ticker.ok()) {
        failure = Message("error.disk.thread").with("detail", ticker.error().text);
    } else {
        // A drive known not to answer is left out at once, with no reader taken.
        auto root = drives_of(options).answers(target.root) ? read_root(target.root, *cancel, options)
                                                            : std::nullopt;
        if (!root) {
            failure = not_answering(target.root);
        } else if (!root->ok()) {
            failure = root->take_error();
        } else if (target.id.starts_with("drive_") && !root->value().mount_root) {
            // The drive's place holds no file system: it was unmounted before its root was read.
            failure = drive_gone(target.root);
        } else {
            if (!target.logical_sizes) {
                raw = try_fast_scan(target, *shared, *cancel, *progress, options, &fast_off);
                // A fast scan that failed without a refusal leaves the drive's earlier reason
                // untouched.
                if (raw || !fast_off.empty()) note_fast_refusal(*shared, target, cancel, fast_off);
                if (raw) mount_points = leave_out_covered(*raw, target.root, platform::current_mounts());
            }
            if (!raw) {
                // The counters restart, as the fast attempt may have left counts of its own.
                progress->dirs = 0;
                progress->files = 0;
                progress->bytes = 0;
                const auto walk_start = Clock::now();
                auto walked = walk_target(target, root->value().modified, progress, cancel, options);
                if (!walked.ok()) {
                    failure = walked.take_error();
                } else if (std::find(walked->not_answering.begin(), walked->not_answering.end(), target.root) !=
                           walked->not_answering.end()) {
                    failure = not_answering(target.root);
                } else {
                    raw = std::move(walked->tree);
                    left_out = std::move(walked->not_answering);
                    mount_points = std::move(walked->mount_points);
                }
                // The walk step is recorded whether the walk succeeded or not.
                progress->steps.record("walk", walk_start);
                if (raw && drive_went_away(root->value(), &*raw)) {
                    failure = drive_gone(target.root);
                    raw.reset();
                }
            } else if (drive_went_away(root->value(), nullptr)) {
                failure = drive_gone(target.root);
                raw.reset();
            }
        }
        // The ticker is stopped and joined before the last progress event, so that event is the
        // final one.
        stop_ticker->store(true);
        ticker->join();
        if (!cancel->load()) scan::emit_progress(context, *progress);
    }
    if (cancel->load()) return;

    // The options' clock for Unix seconds when set, else the platform's.
    auto now_seconds = options.now_unix_seconds ? options.now_unix_seconds : [] { return platform::now_unix_seconds(); };
    std::shared_ptr<ScanResult> result;
    auto step = Clock::now();
    if (!failure) {
        auto built = std::make_shared<ScanResult>();
        built->tree = scan::ScanTree(target.root);
        // The raw tree is moved in and the moved-from value reset to free it.
        auto added = built->tree.add_folder(std::move(*raw));
        raw.reset();
        if (!added.ok()) {
            failure = added.take_error();
        } else {
            step = progress->steps.record("build_tree", step);
            built->snapshot = build_snapshot(built->tree, target.id, now_seconds());
            step = progress->steps.record("snapshot", step);
            for (const std::string& path : left_out) built->left_out.push_back(not_answering(path));
            for (Message& mount : mounts_left_out(mount_points, options)) built->left_out.push_back(std::move(mount));
            built->ntfs_metadata = ntfs_metadata_bytes(built->tree);
            // Free space is read for the volume root, which may differ from the scanned root.
            built->volume = disk::disk_free_space(target.volume_root);
            built->target = target.id;
            built->logical_sizes = target.logical_sizes;
            built->fast_off = fast_off;
            result = std::move(built);
        }
    }

    // The snapshot is saved, and the result stored, only while this is still the current scan.
    std::optional<std::uint64_t> keep;
    bool stored = false;
    std::optional<Clock::time_point> storing;
    {
        // result_lock is held through saving, storing and pruning, and scan_lock is taken inside
        // it.
        std::lock_guard results(shared->result_lock);
        // A scan no longer current returns without saving, storing or emitting.
        if (!is_current(*shared, cancel)) return;
        if (result) {
            SnapshotSettings settings;
            {
                // The settings are copied under their own lock so the file write runs without it.
                std::lock_guard guard(shared->settings_lock);
                settings = shared->settings;
            }
            if (settings.enabled) {
                keep = settings.keep;
                auto saved = write_snapshot_file(shared->snapshots_folder, result->snapshot);
                if (saved.ok()) {
                    result->snapshot_id = saved.take_value();
                } else {
                    result->snapshot_error = saved.take_error();
                }
            }
            // Recorded even when snapshots are off.
            progress->steps.record("save_snapshot", step);
            result->duration_ms = whole_ms(started, Clock::now());
        }
        const std::optional<std::string> saved_id = result ? result->snapshot_id : std::nullopt;
        storing = Clock::now();
        {
            std::lock_guard guard(shared->scan_lock);
            // Checked again under scan_lock, since the scan may have been cancelled or replaced
            // while the snapshot was written.
            if (is_current_locked(*shared, cancel)) {
                if (result) {
                    shared->scan = ScanDone{result};
                } else {
                    // The scan has no result only after a failure, so `failure` is set here.
                    shared->scan = ScanFailed{*failure};
                }
                stored = true;
            }
        }
        // A snapshot written by a scan that lost its place is removed again.
        if (!stored) {
            if (saved_id) remove_snapshot_file(shared->snapshots_folder, *saved_id);
            return;
        }
        // Pruning runs only after a file was saved and a keep count was set.
        if (saved_id && keep) prune_snapshots(shared->snapshots_folder, target.id, *keep);
    }
    progress->steps.record("free_memory", *storing);

    Json finished = Json::object();
    if (result) {
        // The node count is read before this thread's reference to the result is dropped, before
        // the timing record is written.
        const std::uint64_t nodes = result->tree.node_count();
        if (result->snapshot_error) finished["snapshot_error"] = message_json(*result->snapshot_error);
        result.reset();
        disk::TimingRecord record;
        record.at = now_seconds();
        record.version = BRISKLET_VERSION;
        record.target = target.id;
        record.dirs = progress->dirs.load();
        record.files = progress->files.load();
        record.nodes = nodes;
        record.total_ms = whole_ms(started, Clock::now());
        for (auto& [name, ms] : progress->steps.snapshot()) record.steps.push_back({name, ms});
        disk::write_timing_record(shared->timings_file, std::move(record));
    }
    // "finished" is emitted after a failure too, then as an empty object.
    context.emit("finished", std::move(finished));
}

}  // namespace brisklet::modules::disk_usage
