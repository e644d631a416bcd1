#include "modules/disk_usage/scan.h"

#include <thread>

#include "core/disk/scan_timings.h"
#include "core/ntfs/folder_scan.h"
#include "core/text.h"
#include "modules/disk_usage/walk.h"
#include "platform/clock.h"

namespace brisklet::modules::disk_usage {

namespace {

using Clock = scan::StepTimes::Clock;

std::uint64_t whole_ms(Clock::time_point from, Clock::time_point to) {
    if (to < from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool applies_fast(const disk::ScanTarget& target, const ScanOptions& options) {
    return options.fast_applies ? options.fast_applies(target) : disk::fast_scan_applies(target);
}

// Lets a remembered fast mode come back, then waits while a start of fast mode is under way.
void wake_fast_mode(DiskUsageShared& shared, const std::atomic<bool>& cancel, const ScanOptions& options) {
    auto attempted = std::make_shared<std::atomic<bool>>(false);
    const auto fast = shared.fast;
    const ModuleContext context = shared.context;
    auto check = shared.start_thread("fast-mode-check", [fast, context, attempted] {
        attempted->store(fast->resume_remembered(context));
    });
    if (check.ok()) check->join();
    if (check.ok() && attempted->load()) return;
    while (!cancel.load() && !shared.fast->try_helper_start_lock()) std::this_thread::sleep_for(options.helper_wait);
}

Result<scan::RawFolder> scan_in_process(std::string_view root, std::uint64_t small_file_limit,
                                        scan::ScanProgress& progress, const std::atomic<bool>& cancel,
                                        const ScanOptions& options) {
    if (options.scan_in_process) return options.scan_in_process(root, small_file_limit, progress, cancel);
    return ntfs::scan_folder_from_mft(root, small_file_limit, progress, cancel);
}

std::optional<scan::RawFolder> pipe_scan(fastmode::HelperConnection& link, const disk::ScanTarget& target,
                                         const std::atomic<bool>& cancel, scan::ScanProgress& progress,
                                         const ScanOptions& options, std::optional<Message>& failure) {
    auto pending = link.request(fastmode::request::Scan{target.root, target.small_file_limit});
    if (!pending.ok()) {
        failure = pending.take_error();
        return std::nullopt;
    }
    const std::uint32_t id = pending->id;
    std::optional<scan::RawFolder> tree;
    std::optional<Clock::time_point> transfer_start;
    while (!tree && !failure) {
        if (cancel.load()) {
            (void)link.send(id, fastmode::request::Cancel{});
            failure = Message("error.elevated.failed").with("detail", "cancelled");
            break;
        }
        fastmode::ReplyWait wait = pending->replies->wait(options.helper_wait);
        if (wait.kind == fastmode::ReplyWait::Kind::closed) {
            failure = Message("error.elevated.helper_gone");
            break;
        }
        if (wait.kind == fastmode::ReplyWait::Kind::timeout || !wait.reply) continue;
        std::visit(
            [&](auto& reply) {
                using T = std::decay_t<decltype(reply)>;
                if constexpr (std::is_same_v<T, fastmode::response::Progress>) {
                    progress.dirs.store(reply.dirs);
                    progress.files.store(reply.files);
                    progress.bytes.store(reply.bytes);
                } else if constexpr (std::is_same_v<T, fastmode::response::Timings>) {
                    progress.steps.append(std::move(reply.steps));
                    transfer_start = Clock::now();
                } else if constexpr (std::is_same_v<T, fastmode::response::Tree>) {
                    if (transfer_start) progress.steps.record("transfer", *transfer_start);
                    tree = std::move(reply.folder);
                } else if constexpr (std::is_same_v<T, fastmode::response::Error>) {
                    failure = Message("error.elevated.failed").with("detail", reply.text);
                }
            },
            *wait.reply);
    }
    link.forget_request(id);
    return tree;
}

}  // namespace

void DiskUsageShared::cancel_duplicate_search() {
    std::lock_guard guard(duplicates_lock);
    if (auto* searching = std::get_if<DuplicateSearching>(&duplicates)) searching->cancel->store(true);
    duplicates = DuplicateIdle{};
}

void ProgressTicker::run(const std::atomic<bool>& stop) const {
    while (!stop.load()) {
        tick();
        for (int i = 0; i < 25 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<scan::RawFolder> try_fast_scan(const disk::ScanTarget& target, DiskUsageShared& shared,
                                             const std::atomic<bool>& cancel, scan::ScanProgress& progress,
                                             const ScanOptions& options) {
    const auto fast_start = Clock::now();
    if (!applies_fast(target, options)) return std::nullopt;
    const auto asked = Clock::now();
    const auto link = shared.fast->connect_quietly();
    if (!link.linked) return std::nullopt;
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
    progress.steps.record("fast_mode_failed", fast_start);
    return std::nullopt;
}

void run_scan(const disk::ScanTarget& target, const std::shared_ptr<DiskUsageShared>& shared,
              const std::shared_ptr<std::atomic<bool>>& cancel,
              const std::shared_ptr<scan::ScanProgress>& progress, const ScanOptions& options) {
    if (applies_fast(target, options)) wake_fast_mode(*shared, *cancel, options);
    if (cancel->load()) return;

    const auto started = Clock::now();
    auto stop_ticker = std::make_shared<std::atomic<bool>>(false);
    const ModuleContext context = shared->context;
    std::optional<Message> failure;
    auto ticker = shared->start_thread("", [context, progress, stop_ticker] {
        ProgressTicker(context, *progress).run(*stop_ticker);
    });
    std::optional<scan::RawFolder> raw;
    if (!ticker.ok()) {
        failure = Message("error.disk.thread").with("detail", ticker.error().text);
    } else {
        auto root = open_walk_root(target.root);
        if (!root.ok()) {
            failure = root.take_error();
        } else {
            if (!target.logical_sizes) raw = try_fast_scan(target, *shared, *cancel, *progress, options);
            if (!raw) {
                progress->dirs = 0;
                progress->files = 0;
                progress->bytes = 0;
                const auto walk_start = Clock::now();
                WalkContext walk{target.small_file_limit, target.logical_sizes, *progress, *cancel, options.threads};
                raw = walk_folder_tree(target.root, utf8_lossy(target.root), root.value().modified, walk);
                progress->steps.record("walk", walk_start);
            }
        }
        stop_ticker->store(true);
        ticker->join();
        scan::emit_progress(context, *progress);
    }
    if (cancel->load()) return;

    auto now_seconds = options.now_unix_seconds ? options.now_unix_seconds : [] { return platform::now_unix_seconds(); };
    std::shared_ptr<ScanResult> result;
    if (!failure) {
        auto built = std::make_shared<ScanResult>();
        auto step = Clock::now();
        built->tree = scan::ScanTree(target.root);
        auto added = built->tree.add_folder(std::move(*raw));
        raw.reset();
        if (!added.ok()) {
            failure = added.take_error();
        } else {
            step = progress->steps.record("build_tree", step);
            built->snapshot = build_snapshot(built->tree, target.id, now_seconds());
            step = progress->steps.record("snapshot", step);
            SnapshotSettings settings;
            {
                std::lock_guard guard(shared->settings_lock);
                settings = shared->settings;
            }
            if (settings.enabled)
                built->snapshot_id = save_snapshot(shared->snapshots_folder, built->snapshot, settings.keep);
            progress->steps.record("save_snapshot", step);
            built->volume = disk::disk_free_space(target.volume_root);
            built->target = target.id;
            built->duration_ms = whole_ms(started, Clock::now());
            result = std::move(built);
        }
    }

    const auto storing = Clock::now();
    const std::uint64_t nodes = result ? result->tree.node_count() : 0;
    {
        std::lock_guard guard(shared->scan_lock);
        if (result) {
            shared->scan = ScanDone{std::move(result)};
        } else {
            shared->scan = ScanFailed{std::move(*failure)};
        }
    }
    progress->steps.record("free_memory", storing);
    if (!failure) {
        disk::TimingRecord record;
        record.at = now_seconds();
        record.version = BRISKLET_VERSION;
        record.target = target.id;
        record.dirs = progress->dirs.load();
        record.files = progress->files.load();
        record.nodes = nodes;
        record.total_ms = whole_ms(started, Clock::now());
        for (auto& [step, ms] : progress->steps.snapshot()) record.steps.push_back({step, ms});
        disk::write_timing_record(shared->timings_file, std::move(record));
    }
    context.emit("finished", Json::object());
}

}  // namespace brisklet::modules::disk_usage
