#include "core/content/content_search.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/content/document_text.h"
#include "core/text.h"
#include "platform/disk_places.h"
#include "platform/folder_walk.h"
#include "platform/free_memory.h"
#include "platform/path_text.h"
#include "platform/worker_thread.h"

namespace brisklet::content {

namespace {

// Listed folders held open so that their subfolders open by name, at most: beyond, subfolders
// open by their path, and the walk never takes more than these few descriptors.
constexpr std::size_t kHeldFolders = 128;

// Holds a listed folder open for its subfolders while they wait; nothing when too many are.
std::shared_ptr<const platform::OpenFolder> hold_open(ContentContext& context, platform::OpenFolder&& folder) {
    if (context.open_folders.fetch_add(1) >= kHeldFolders) {
        context.open_folders.fetch_sub(1);
        return nullptr;
    }
    std::atomic<std::size_t>& count = context.open_folders;
    return std::shared_ptr<const platform::OpenFolder>(new platform::OpenFolder(std::move(folder)),
                                                       [&count](const platform::OpenFolder* held) {
                                                           delete held;
                                                           count.fetch_sub(1);
                                                       });
}

std::string last_component(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Lists one folder: the files worth reading become jobs, the folders to visit `subfolders`.
void visit_folder(ContentContext& context, const PendingFolder& folder, std::vector<ContentJob>& jobs,
                  std::vector<PendingFolder>& subfolders) {
    // A child's listing showed it on the root's file system and not a mount; opening it stays there.
    auto opened =
        folder.parent ? folder.parent->open_child(folder.name, true) : platform::OpenFolder::open_path(folder.path);
    if (!opened.ok()) return;
    platform::OpenFolder open = opened.take_value();
    if (!folder.parent) {
        const auto self = open.stat_self();
        if (!self.ok() || self->device != folder.device) return;
    }
    std::vector<platform::WalkEntry> entries;
    if (!open.list(entries).ok()) return;
    for (const platform::WalkEntry& e : entries)
        if (e.name == "CACHEDIR.TAG") return;

    std::uint64_t documents = 0;
    for (platform::WalkEntry& e : entries) {
        if (e.type == platform::WalkEntry::Type::folder) {
            // Another file system (a mount, a network or cloud folder) is never entered.
            if (e.device != folder.device || e.mount_root) continue;
            if (is_valid_utf8(e.name) && is_pruned_folder(e.name, folder.name, folder.drive_top)) continue;
            PendingFolder sub;
            sub.path = platform::join_path(folder.path, e.name);
            sub.name = std::move(e.name);
            sub.root = folder.root;
            sub.device = folder.device;
            subfolders.push_back(std::move(sub));
            continue;
        }
        if (e.type != platform::WalkEntry::Type::file) continue;  // links, devices, FIFOs, sockets
        // A name that is not UTF-8 is read like any other: its bytes make the job's path.
        if (e.name.starts_with("~$") || e.size == 0) continue;
        const auto file_class = classify_content_file(e.name, context.needles.all_raw);
        if (!file_class || (file_class->skip_when_larger && e.size > file_class->limit)) continue;
        ContentJob job;
        job.path = platform::join_path(folder.path, e.name);
        job.modified = e.modified > 0 ? static_cast<std::uint64_t>(e.modified) : 0;
        job.size = e.size;
        job.limit = file_class->limit;
        job.kind = file_class->kind;
        job.job_class = class_of(file_class->document, e.size);
        job.device = folder.device;
        if (file_class->document) ++documents;
        jobs.push_back(std::move(job));
    }
    if (!jobs.empty()) {
        context.stats.documents_queued.fetch_add(documents);
        context.stats.files_queued.fetch_add(jobs.size());
        if (context.options.queued) context.options.queued(folder.path, jobs.size());
    }
    if (subfolders.empty()) return;
    const auto held = hold_open(context, std::move(open));
    for (PendingFolder& sub : subfolders) sub.parent = held;
}

// Lists a folder taken from the heap and hands back what it holds, whatever happens on the way:
// the walk it belongs to ends only when every folder taken has come back.
void list_folder(ContentContext& context, PendingFolder& folder) {
    std::vector<ContentJob> jobs;
    std::vector<PendingFolder> subfolders;
    try {
        if (context.options.before_folder) context.options.before_folder(folder.path);
        visit_folder(context, folder, jobs, subfolders);
    } catch (...) {
        // A folder that cannot be taken in (memory ran out) is skipped like one that cannot be listed.
        jobs.clear();
        subfolders.clear();
    }
    try {
        context.heap.finish_folder(folder.root, std::move(jobs), std::move(subfolders));
    } catch (...) {
        // Memory ran out queueing them: what was queued stays, and every sleeper looks again.
        context.heap.wake_all();
    }
}

void run_walker(ContentContext& context, const std::string& root) {
    platform::set_background_priority();
    PendingFolder top;
    {
        const auto open = platform::OpenFolder::open_path(root);
        const auto root_entry = open.ok() ? open->stat_self() : open.error();
        if (!root_entry.ok()) return;
        top.device = root_entry->device;
    }
    top.path = root;
    top.name = last_component(root);
    top.drive_top =
        context.options.is_drive_top ? context.options.is_drive_top(root) : platform::is_fixed_drive_root(root);
    const std::size_t walk = context.heap.begin_walk(std::move(top));
    const StopTest stopped = [&context] { return content_cancelled(context); };
    PendingFolder folder;
    while (context.heap.next_for_walker(walk, folder, stopped)) list_folder(context, folder);
}

// What the walkers and workers of one search share. Each work holds it until the work is
// destroyed, run or not, so that one coming back late from a drive that stopped answering still
// finds it.
struct SharedSearch {
    SharedSearch(std::shared_ptr<const NeedleSet> needles, std::shared_ptr<const std::atomic<bool>> cancel,
                 std::shared_ptr<ContentStats> stats, ContentOptions options, ContentSink sink)
        : context(std::move(needles), std::move(cancel), std::move(stats), std::move(options)), sink(std::move(sink)) {}

    // Until every work submitted has been destroyed, or kContentLetGo after the search was
    // stopped or cancelled; true when every one was. Sleepers in the heap are woken once it is.
    bool wait_for_works() {
        std::unique_lock guard(lock);
        std::optional<std::chrono::steady_clock::time_point> stopped_at;
        while (works > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (!stopped_at && content_cancelled(context)) {
                stopped_at = now;
                guard.unlock();
                context.heap.wake_all();
                guard.lock();
                continue;
            }
            if (stopped_at && now - *stopped_at >= kContentLetGo) return false;
            // The flags are set without a word to this lock: looked at again every step.
            ended.wait_for(guard, kStopCheck);
        }
        return true;
    }

    // The works still out no longer hold a worker's place: their threads are let go.
    void let_go() {
        std::vector<platform::BoundedWorkers::Ticket> out;
        {
            std::lock_guard guard(lock);
            out.swap(tickets);
        }
        for (auto& ticket : out) ticket.give_up();
    }

    static constexpr std::chrono::milliseconds kStopCheck{20};

    ContentContext context;
    const ContentSink sink;
    std::mutex lock;
    std::condition_variable ended;
    std::size_t works = 0;  // submitted and not yet destroyed
    std::vector<platform::BoundedWorkers::Ticket> tickets;
};

// One work's count in its search, from before it is submitted until it is destroyed.
class WorkHold {
public:
    explicit WorkHold(std::shared_ptr<SharedSearch> search) : search_(std::move(search)) {
        std::lock_guard guard(search_->lock);
        ++search_->works;
    }
    ~WorkHold() {
        {
            std::lock_guard guard(search_->lock);
            --search_->works;
        }
        search_->ended.notify_all();  // search_ keeps it alive for this
    }
    WorkHold(const WorkHold&) = delete;
    WorkHold& operator=(const WorkHold&) = delete;

    SharedSearch& search() const { return *search_; }

private:
    std::shared_ptr<SharedSearch> search_;
};

// Runs `body` on a thread of the pool if one takes it at once: a work never waits behind another
// that may wait for it.
bool run_on_thread(platform::BoundedWorkers& threads, const std::shared_ptr<SharedSearch>& search,
                   std::function<void(SharedSearch&)> body) {
    static std::atomic<std::uint64_t> works{0};
    auto hold = std::make_shared<WorkHold>(search);
    auto ticket = threads.submit("content " + std::to_string(works.fetch_add(1)),
                                 platform::BoundedWorkers::Admit::kRunAtOnce,
                                 [hold = std::move(hold), body = std::move(body)] { body(hold->search()); });
    if (!ticket) return false;
    std::lock_guard guard(search->lock);
    search->tickets.push_back(std::move(*ticket));
    return true;
}

void read_contents(SharedSearch& search) {
    try {
        search_file_contents(search.context, search.sink);
    } catch (...) {
    }
}

}  // namespace

std::shared_ptr<platform::BoundedWorkers> content_threads() {
    static const auto threads = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{
            .thread_name = "search-content", .workers = kContentWorkers, .cap = kContentThreads},
        [](std::string name, std::function<void()> body) {
            return platform::start_thread(std::move(name), std::move(body), kContentThreadStack);
        });
    return threads;
}

unsigned content_worker_count(unsigned processors) {
    if (processors == 0) return 2;
    return std::min(std::max(processors / 2, 2u), 4u);
}

bool HoldBudget::take(std::uint64_t bytes, const StopTest& stopped) {
    bytes = std::min(bytes, total_);
    std::unique_lock guard(lock_);
    while (held_ + bytes > total_) {
        if (stopped && stopped()) return false;
        changed_.wait_for(guard, std::chrono::milliseconds(20));
    }
    held_ += bytes;
    return true;
}

void HoldBudget::give(std::uint64_t bytes) {
    {
        std::lock_guard guard(lock_);
        held_ -= std::min(held_, std::min(bytes, total_));
    }
    changed_.notify_all();
}

std::uint64_t HoldBudget::held() const {
    std::lock_guard guard(lock_);
    return held_;
}

bool content_cancelled(const ContentContext& context) {
    return context.stop.load(std::memory_order_relaxed) || context.cancel.load(std::memory_order_relaxed);
}

void walk_search_folders(ContentContext& context, const std::string& root) {
    try {
        run_walker(context, root);
    } catch (...) {
    }
    context.heap.end_walker();
}

DriveTurns::Turn::~Turn() {
    if (!turns_) return;
    {
        std::lock_guard guard(turns_->lock_);
        const auto it = std::find(turns_->held_.begin(), turns_->held_.end(), drive_);
        if (it != turns_->held_.end()) turns_->held_.erase(it);
    }
    turns_->freed_.notify_all();
}

std::optional<DriveTurns::Turn> DriveTurns::take(std::uint64_t drive, const StopTest& stopped) {
    const auto until = std::chrono::steady_clock::now() + bound_;
    std::unique_lock guard(lock_);
    while (std::find(held_.begin(), held_.end(), drive) != held_.end()) {
        if (stopped && stopped()) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) return Turn();
        // The stop is set without a word to this lock: looked at again every step.
        freed_.wait_for(guard, std::chrono::milliseconds(20));
    }
    held_.push_back(drive);
    return Turn(this, drive);
}

namespace {

// Waits in steps for a pass of the job's drive while the drive's share is out; nothing once the
// drive does not answer or the search ends.
std::optional<platform::DriveAnswers::Pass> content_pass(ContentContext& context, const ContentJob& job) {
    platform::DriveAnswers& drives = *context.options.drives;
    for (;;) {
        if (auto pass = drives.enter(job.path, kContentDriveShare, "content")) return pass;
        if (content_cancelled(context) || !drives.answers(job.path)) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

MatchResult read_job(ContentContext& context, const ContentJob& job, std::vector<char>& buffer) {
    const CancelTest cancelled = [&context] { return content_cancelled(context); };
    switch (job.kind) {
        case ContentKind::Text:
        case ContentKind::RawScan:
            return read_text_chunks(job.path, job.kind == ContentKind::RawScan, job.limit, context.needles, buffer,
                                    cancelled, context.stats.bytes_read);
        case ContentKind::OfficeXml:
        case ContentKind::Pdf:
            break;
    }
    // A reader held on its drive holds that drive's turn only, and the others wait for it no
    // longer than the search, or the bound.
    const std::optional<DriveTurns::Turn> big =
        job.size > kSmallFile ? context.big_documents.take(job.device, cancelled) : DriveTurns::Turn();
    if (!big) return MatchResult::NotMatched;
    const std::uint64_t share = std::min(kSearchDocumentBudget, job.size + kFileDocumentBudget);
    if (!context.documents.take(share, cancelled)) return MatchResult::NotMatched;
    struct GiveBack {
        HoldBudget& budget;
        std::uint64_t bytes;
        ~GiveBack() { budget.give(bytes); }
    } give_back{context.documents, share};
    context.stats.bytes_read.fetch_add(job.size);
    const DocumentMatch match =
        context.options.read_document ? context.options.read_document(job, cancelled)
        : job.kind == ContentKind::OfficeXml
            ? match_office_file(job.path, file_extension(job.path).value_or(""), context.needles, cancelled)
            : match_pdf_file(job.path, context.needles, cancelled);
    if (match.cut_short && !content_cancelled(context)) {
        context.stats.cut_short.fetch_add(1);
        if (context.options.cut_short) context.options.cut_short(job.path);
    }
    return match.result;
}

}  // namespace

std::optional<MatchResult> read_content_job(ContentContext& context, const ContentJob& job, std::vector<char>& buffer) {
    if (!context.options.drives) return read_job(context, job, buffer);
    auto pass = content_pass(context, job);
    if (!pass) return std::nullopt;
    const MatchResult result = read_job(context, job, buffer);
    pass->came_back();
    return result;
}

void search_file_contents(ContentContext& context, const ContentSink& sink) {
    platform::set_background_priority();
    std::vector<char> buffer;
    const StopTest stopped = [&context] { return content_cancelled(context); };
    for (;;) {
        ContentJob job;
        PendingFolder folder;
        JobHeap::Next next = JobHeap::Next::End;
        try {
            next = context.heap.next_for_worker(job, folder, stopped);
        } catch (...) {
            return;  // the heap's lock is broken: nothing more can be taken
        }
        if (next == JobHeap::Next::End) return;
        // While a walk goes on and no file may be read, the worker lists folders in its stead.
        if (next == JobHeap::Next::Folder) {
            list_folder(context, folder);
            continue;
        }
        MatchResult result;
        try {
            const auto read = read_content_job(context, job, buffer);
            if (!read) continue;  // left unread: it still counts as such
            result = *read;
        } catch (...) {
            // One file that fails (memory ran out inflating it, say) never ends the search.
            result = MatchResult::Unreadable;
            std::vector<char>().swap(buffer);
        }
        ContentStats& stats = context.stats;
        stats.files_read.fetch_add(1);
        if (context.options.read) context.options.read(job.path);
        if (job.job_class >= 2) stats.documents_read.fetch_add(1);
        if (result == MatchResult::Unreadable) stats.unreadable.fetch_add(1);
        if (result != MatchResult::Matched) continue;
        stats.matches.fetch_add(1);
        bool go_on = true;
        try {
            go_on = sink(job.path);
        } catch (...) {
        }
        if (!go_on) {
            context.stop.store(true);
            context.heap.wake_all();
            return;
        }
    }
}

void search_contents(const std::vector<std::string>& roots, std::shared_ptr<const NeedleSet> needles,
                     std::shared_ptr<const std::atomic<bool>> cancel, std::shared_ptr<ContentStats> stats,
                     ContentSink sink, std::atomic<bool>& done, ContentOptions options) {
    const unsigned workers =
        options.workers ? options.workers : content_worker_count(platform::available_processors());
    std::shared_ptr<SharedSearch> search;
    try {
        const auto threads = options.threads ? options.threads : content_threads();
        options.threads = nullptr;  // a pool is never kept alive by its own jobs
        const auto left_out = options.left_out;
        stats->walkers_running.store(roots.size());
        search = std::make_shared<SharedSearch>(std::move(needles), std::move(cancel), std::move(stats),
                                                std::move(options), std::move(sink));
        ContentContext& context = search->context;
        const auto leave_out = [&](const std::string& root) {
            context.heap.end_walker();  // the others walk on without it
            if (left_out) left_out(root);
        };
        // One worker first: without it a walk is pointless.
        if (!run_on_thread(*threads, search, read_contents)) {
            for (const std::string& root : roots) leave_out(root);
        } else {
            for (const std::string& root : roots) {
                if (!run_on_thread(*threads, search, [root](SharedSearch& s) { walk_search_folders(s.context, root); }))
                    leave_out(root);
            }
            for (unsigned i = 1; i < workers; ++i)
                if (!run_on_thread(*threads, search, read_contents)) break;
        }
    } catch (...) {
        // Only the set-up can get here (memory ran out): what was started stops at its next step.
        if (search) {
            search->context.stop.store(true);
            search->context.heap.wake_all();
        }
    }
    if (search) {
        if (search->wait_for_works()) {
            search->context.heap.clear();
        } else {
            // Held on a drive: they end on their own, and the last one takes the search with it.
            search->let_go();
        }
        search.reset();
    }
    // What the readings used goes back to the system rather than stay with the allocator.
    platform::release_free_memory();
    done.store(true);
}

}  // namespace brisklet::content
