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

std::vector<platform::MountEntry> mounts_now(const ContentContext& context) {
    return context.options.mounts ? context.options.mounts() : platform::current_mounts();
}

// Whether the drive mounted at `root` as the search began is no longer there: unmounted (lazily
// too) before its walk began.
bool root_drive_gone(const ContentContext& context, const std::string& root) {
    const auto at = context.root_drives.find(root);
    if (at == context.root_drives.end()) return false;
    const std::optional<platform::MountEntry> now = platform::mount_holding(mounts_now(context), root);
    return !now || now->mount_point != root || now->device != at->second;
}

void run_walker(ContentContext& context, const std::string& root) {
    platform::set_background_priority();
    PendingFolder top;
    if (root_drive_gone(context, root)) {
        std::lock_guard guard(context.drives_lock);
        context.root_mounts.emplace_back(root, nullptr);  // named as gone at the end
        return;
    }
    {
        const auto open = platform::OpenFolder::open_path(root);
        const auto root_entry = open.ok() ? open->stat_self() : open.error();
        if (!root_entry.ok()) return;
        top.device = root_entry->device;
        // Another file system at the root's place since it was opened: its drive went away (none
        // held is named so at the end).
        if (auto mount = platform::HeldMount::hold(root); mount.ok()) {
            auto held = mount->device() == top.device
                            ? std::make_shared<const platform::HeldMount>(mount.take_value())
                            : nullptr;
            std::lock_guard guard(context.drives_lock);
            context.root_mounts.emplace_back(root, std::move(held));
        }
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

class WorkHold;

// What the walkers and workers of one search share. Each work holds it until the work is
// destroyed, run or not, so that one coming back late from a drive that stopped answering still
// finds it.
struct SharedSearch {
    SharedSearch(std::shared_ptr<const NeedleSet> needles, std::shared_ptr<const std::atomic<bool>> cancel,
                 std::shared_ptr<ContentStats> stats, ContentOptions options, ContentSink sink)
        : context(std::move(needles), std::move(cancel), std::move(stats), std::move(options)), sink(std::move(sink)) {}

    // Until every work submitted has been destroyed or let go, or kContentLetGo after the search
    // was stopped or cancelled; true when every one was. Sleepers in the heap are woken once it
    // is. Meanwhile the readers' readings are watched: one past its deadline is let go, and
    // another reader started on `threads` in its place.
    bool wait_for_works(const std::shared_ptr<SharedSearch>& self, platform::BoundedWorkers& threads);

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

    // A reader whose readings are watched.
    struct Reader {
        std::shared_ptr<ReaderState::Watch> watch;
        std::weak_ptr<WorkHold> hold;
        platform::BoundedWorkers::Ticket ticket;
    };

    ContentContext context;
    const ContentSink sink;
    std::mutex lock;
    std::condition_variable ended;
    std::size_t works = 0;  // submitted and neither destroyed nor let go
    std::vector<platform::BoundedWorkers::Ticket> tickets;
    std::vector<Reader> readers;
};

// One work's count in its search, from before it is submitted until it is destroyed or let go.
class WorkHold {
public:
    explicit WorkHold(std::shared_ptr<SharedSearch> search) : search_(std::move(search)) {
        std::lock_guard guard(search_->lock);
        ++search_->works;
    }
    ~WorkHold() { release(); }
    WorkHold(const WorkHold&) = delete;
    WorkHold& operator=(const WorkHold&) = delete;

    // The work no longer counts: it has ended, or its thread was let go.
    void release() {
        {
            std::lock_guard guard(search_->lock);
            if (released_) return;
            released_ = true;
            --search_->works;
        }
        search_->ended.notify_all();  // search_ keeps it alive for this
    }

    SharedSearch& search() const { return *search_; }

private:
    std::shared_ptr<SharedSearch> search_;
    bool released_ = false;  // under the search's lock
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

// Starts one reader; with a drives' record its readings are watched.
bool start_reader(platform::BoundedWorkers& threads, const std::shared_ptr<SharedSearch>& search) {
    static std::atomic<std::uint64_t> readers{0};
    auto watch = search->context.options.drives ? std::make_shared<ReaderState::Watch>() : nullptr;
    auto hold = std::make_shared<WorkHold>(search);
    const std::weak_ptr<WorkHold> weak = hold;
    auto ticket = threads.submit("content reader " + std::to_string(readers.fetch_add(1)),
                                 platform::BoundedWorkers::Admit::kRunAtOnce, [hold = std::move(hold), watch] {
                                     ReaderState reader;
                                     reader.watch = watch;
                                     if (watch) {
                                         std::lock_guard watched(watch->lock);
                                         watch->thread = platform::current_thread_id();
                                     }
                                     SharedSearch& s = hold->search();
                                     try {
                                         search_file_contents(s.context, s.sink, reader);
                                     } catch (...) {
                                     }
                                 });
    if (!ticket) return false;
    std::lock_guard guard(search->lock);
    search->tickets.push_back(*ticket);
    if (watch) search->readers.push_back({std::move(watch), weak, std::move(*ticket)});
    return true;
}

void name_unread(ContentContext& context, const std::string& path) {
    context.stats.not_read.fetch_add(1);
    if (context.options.not_read) context.options.not_read(path);
}

// The search reads the drive no more, and the record takes it as not answering.
void give_up_drive(ContentContext& context, SearchDrive& drive) {
    if (drive.given_up.exchange(true)) return;
    drive.gate.not_answering();
    if (context.options.drive_not_answering) context.options.drive_not_answering(drive.gate.mount_point());
}

// A reading of the drive missed its deadline: its file is not read.
void reading_missed(ContentContext& context, SearchDrive& drive, const std::string& path) {
    name_unread(context, path);
    if (drive.misses.fetch_add(1) + 1 >= kContentDriveMisses) give_up_drive(context, drive);
}

// Whether the thread of a reading that reads nothing is at work or ready to be (a busy machine
// starves it), rather than held in the file system, looked at once per kContentThreadLook. A
// thread first looked at is taken as busy; when the system tells nothing of it, the reading's
// time alone decides.
bool reading_busy(ReaderState::Watch& w, std::chrono::steady_clock::time_point now) {
    if (now - w.looked < kContentThreadLook) return false;
    w.looked = now;
    const auto activity = platform::thread_activity(w.thread);
    if (!activity) return false;
    const bool busy = !w.activity || activity->runnable ||
                      activity->time_on_processors != w.activity->time_on_processors;
    w.activity = activity;
    return busy;
}

bool SharedSearch::wait_for_works(const std::shared_ptr<SharedSearch>& self, platform::BoundedWorkers& threads) {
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
        if (!stopped_at && !readers.empty()) {
            // Readings past their deadline: each found under its watch's lock, let go outside
            // this one (naming a file and starting a reader may take a while).
            std::vector<Reader> late;
            std::erase_if(readers, [&](Reader& reader) {
                if (reader.hold.expired()) return true;
                ReaderState::Watch& w = *reader.watch;
                std::lock_guard watched(w.lock);
                if (!w.job || w.let_go.load()) return false;
                if (const std::uint64_t progress = w.progress.load(); progress != w.seen) {
                    w.seen = progress;
                    w.since = now;
                    w.activity.reset();
                    w.looked = {};
                    return false;
                }
                if (reading_busy(w, now)) w.since = now;
                if (now - w.since < kContentReadDeadline) return false;
                w.let_go.store(true);
                late.push_back(reader);
                return true;
            });
            if (!late.empty()) {
                guard.unlock();
                for (Reader& reader : late) {
                    std::string path;
                    SearchDrive* drive = nullptr;
                    {
                        std::lock_guard watched(reader.watch->lock);
                        if (reader.watch->job) path = reader.watch->job->path;
                        drive = reader.watch->drive;
                    }
                    if (auto hold = reader.hold.lock()) hold->release();
                    reader.ticket.give_up();
                    if (drive) reading_missed(context, *drive, path);
                    if (!content_cancelled(context)) start_reader(threads, self);
                }
                guard.lock();
                continue;
            }
        }
        // The flags are set without a word to this lock: looked at again every step.
        ended.wait_for(guard, kStopCheck);
    }
    return true;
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

// The search's record of the job's drive, found once per device by each reader.
SearchDrive& search_drive(ContentContext& context, const ContentJob& job, ReaderState& reader) {
    if (job.device != 0)
        for (const auto& [device, drive] : reader.drives)
            if (device == job.device) return *drive;
    auto gate = context.options.drives->gate(job.path, kContentDriveShare, "content");
    SearchDrive* found = nullptr;
    {
        std::lock_guard guard(context.drives_lock);
        auto it = context.drives.find(gate.key());
        if (it == context.drives.end()) {
            const std::string key = gate.key();
            it = context.drives.emplace(key, std::make_unique<SearchDrive>(std::move(gate))).first;
        }
        found = it->second.get();
    }
    // A job of no known device (made by hand) finds its drive by its path each time.
    if (job.device != 0) reader.drives.emplace_back(job.device, found);
    return *found;
}

// Waits in steps for a pass of the job's drive while the drive's share is out; nothing once the
// drive does not answer, the wait passes kContentReadDeadline with no pass of the drive given back
// meanwhile (a miss of the drive's), or the search ends.
std::optional<platform::DriveAnswers::Pass> content_pass(ContentContext& context, SearchDrive& drive,
                                                         const ContentJob& job) {
    if (auto pass = drive.gate.enter()) return pass;
    auto until = std::chrono::steady_clock::now() + kContentReadDeadline;
    std::uint64_t given_back = drive.gate.passes_given_back();
    for (;;) {
        // Others' readings of the drive come back: it answers, only more slowly than its share asks.
        if (const std::uint64_t back = drive.gate.passes_given_back(); back != given_back) {
            given_back = back;
            until = std::chrono::steady_clock::now() + kContentReadDeadline;
        }
        if (content_cancelled(context)) return std::nullopt;
        if (drive.given_up.load() || !drive.gate.answers()) {
            give_up_drive(context, drive);
            name_unread(context, job.path);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= until) {
            reading_missed(context, drive, job.path);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (auto pass = drive.gate.enter()) return pass;
    }
}

// The reading is off its drive: what is left of it is not watched.
void off_drive(ReaderState::Watch* watch) {
    if (!watch) return;
    std::lock_guard guard(watch->lock);
    watch->job = nullptr;
}

// The size the walk's status gave the job's file: its reading takes the walk's word that it is a
// regular file of that size and reads no status again. None for a job made without a walk.
std::optional<std::uint64_t> listed_size(const ContentJob& job) {
    return job.size != 0 ? std::optional<std::uint64_t>(job.size) : std::nullopt;
}

MatchResult read_job(ContentContext& context, const ContentJob& job, ReaderState& reader) {
    const CancelTest cancelled = [&context] { return content_cancelled(context); };
    ReaderState::Watch* const watch = reader.watch.get();
    switch (job.kind) {
        case ContentKind::Text:
        case ContentKind::RawScan: {
            if (!watch)
                return read_text_chunks(job.path, job.kind == ContentKind::RawScan, job.limit, context.needles,
                                        reader.buffer, cancelled, context.stats.bytes_read, listed_size(job));
            // Counted where the watch sees it, and added to the search's count at the end.
            const MatchResult result = read_text_chunks(job.path, job.kind == ContentKind::RawScan, job.limit,
                                                        context.needles, reader.buffer, cancelled, watch->progress,
                                                        listed_size(job));
            context.stats.bytes_read.fetch_add(watch->progress.load(), std::memory_order_relaxed);
            return result;
        }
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
    DocumentMatch match;
    if (context.options.read_document) {
        match = context.options.read_document(job, cancelled);
    } else if (job.kind == ContentKind::OfficeXml) {
        const std::string extension(file_extension(job.path).value_or(""));
        if (!office_part_prefixes(extension).empty()) {
            auto bytes = read_whole_file(job.path, zip::kZipMaxArchiveSize, watch ? &watch->progress : nullptr,
                                         listed_size(job));
            off_drive(watch);  // what is left is the processor's work
            if (bytes) match = match_office_bytes(std::move(*bytes), extension, context.needles, cancelled);
        }
    } else {
        const auto bytes =
            read_whole_file(job.path, kPdfMaxBytes, watch ? &watch->progress : nullptr, listed_size(job));
        off_drive(watch);
        if (bytes)
            match = match_pdf_bytes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                    context.needles, cancelled);
    }
    if (match.cut_short && !content_cancelled(context)) {
        context.stats.cut_short.fetch_add(1);
        if (context.options.cut_short) context.options.cut_short(job.path);
    }
    return match.result;
}

}  // namespace

std::optional<MatchResult> read_content_job(ContentContext& context, const ContentJob& job, ReaderState& reader) {
    if (!context.options.drives) return read_job(context, job, reader);
    SearchDrive& drive = search_drive(context, job, reader);
    if (drive.given_up.load(std::memory_order_relaxed)) {
        if (!content_cancelled(context)) name_unread(context, job.path);
        return std::nullopt;
    }
    auto pass = content_pass(context, drive, job);
    if (!pass) return std::nullopt;
    ReaderState::Watch* const watch = reader.watch.get();
    if (watch) {
        std::lock_guard guard(watch->lock);
        watch->job = &job;
        watch->drive = &drive;
        watch->since = std::chrono::steady_clock::now();
        watch->seen = 0;
        watch->activity.reset();
        watch->looked = {};
        watch->progress.store(0, std::memory_order_relaxed);
    }
    // The job is no longer the watch's business once this returns, however it returns.
    struct Unwatch {
        ReaderState::Watch* watch;
        ~Unwatch() { off_drive(watch); }
    } unwatch{watch};
    const MatchResult result = read_job(context, job, reader);
    pass->came_back();
    if (watch && watch->let_go.load()) return std::nullopt;  // named as not read when let go
    if (drive.misses.load(std::memory_order_relaxed) != 0) drive.misses.store(0);
    return result;
}

void search_file_contents(ContentContext& context, const ContentSink& sink, ReaderState& reader) {
    platform::set_background_priority();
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
            const auto read = read_content_job(context, job, reader);
            // Let go: another reader has taken this one's place.
            if (reader.watch && reader.watch->let_go.load()) return;
            if (!read) continue;  // left unread: it still counts as such
            result = *read;
        } catch (...) {
            if (reader.watch && reader.watch->let_go.load()) return;
            // One file that fails (memory ran out inflating it, say) never ends the search.
            result = MatchResult::Unreadable;
            std::vector<char>().swap(reader.buffer);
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

namespace {

// The roots whose drive is no longer in the mount table: files of theirs may have been left unread
// (a path opened after the drive went away finds nothing, or its empty mount point).
void name_drives_gone(ContentContext& context) {
    std::vector<std::pair<std::string, std::shared_ptr<const platform::HeldMount>>> mounts;
    {
        std::lock_guard guard(context.drives_lock);
        mounts = context.root_mounts;
    }
    for (const auto& [root, mount] : mounts) {
        if (mount && mount->attached() != false) continue;
        try {
            if (context.options.drive_gone) context.options.drive_gone(root);
        } catch (...) {
        }
    }
}

}  // namespace

void search_contents(const std::vector<std::string>& roots, std::shared_ptr<const NeedleSet> needles,
                     std::shared_ptr<const std::atomic<bool>> cancel, std::shared_ptr<ContentStats> stats,
                     ContentSink sink, std::atomic<bool>& done, ContentOptions options) {
    const unsigned workers =
        options.workers ? options.workers : content_worker_count(platform::available_processors());
    std::shared_ptr<SharedSearch> search;
    const auto threads = options.threads ? options.threads : content_threads();
    try {
        options.threads = nullptr;  // a pool is never kept alive by its own jobs
        const auto left_out = options.left_out;
        stats->walkers_running.store(roots.size());
        search = std::make_shared<SharedSearch>(std::move(needles), std::move(cancel), std::move(stats),
                                                std::move(options), std::move(sink));
        ContentContext& context = search->context;
        {
            const std::vector<platform::MountEntry> mounts = mounts_now(context);
            for (const std::string& root : roots)
                if (const auto mount = platform::mount_holding(mounts, root); mount && mount->mount_point == root)
                    context.root_drives.emplace(root, mount->device);
        }
        const auto leave_out = [&](const std::string& root) {
            context.heap.end_walker();  // the others walk on without it
            if (left_out) left_out(root);
        };
        // One worker first: without it a walk is pointless.
        if (!start_reader(*threads, search)) {
            for (const std::string& root : roots) leave_out(root);
        } else {
            for (const std::string& root : roots) {
                if (!run_on_thread(*threads, search, [root](SharedSearch& s) { walk_search_folders(s.context, root); }))
                    leave_out(root);
            }
            for (unsigned i = 1; i < workers; ++i)
                if (!start_reader(*threads, search)) break;
        }
    } catch (...) {
        // Only the set-up can get here (memory ran out): what was started stops at its next step.
        if (search) {
            search->context.stop.store(true);
            search->context.heap.wake_all();
        }
    }
    if (search) {
        const bool all_back = search->wait_for_works(search, *threads);
        name_drives_gone(search->context);
        if (all_back) {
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
