#include "core/content/content_search.h"

#include <algorithm>
#include <optional>

#include "core/content/document_text.h"
#include "core/text.h"
#include "platform/folder_walk.h"
#include "platform/path_text.h"
#include "platform/worker_thread.h"

namespace brisklet::content {

namespace {

struct PendingFolder {
    std::string path;
    std::string name;  // its last component
};

std::string last_component(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Lists one folder and queues its files; the subfolders to visit go onto `stack`.
void visit_folder(ContentContext& context, const PendingFolder& folder, std::uint64_t root_device, bool drive_top,
                  std::vector<PendingFolder>& stack) {
    std::string error;
    const platform::OpenFolder open = platform::OpenFolder::open_path(folder.path, error);
    if (!open.is_open()) return;
    platform::WalkEntry self;
    if (!open.stat_self(self, error) || self.device != root_device) return;
    std::vector<platform::WalkEntry> entries;
    if (!open.list(entries, error)) return;
    for (const platform::WalkEntry& e : entries)
        if (e.name == "CACHEDIR.TAG") return;

    std::vector<ContentJob> jobs;
    std::vector<PendingFolder> subfolders;
    std::uint64_t documents = 0;
    for (platform::WalkEntry& e : entries) {
        if (e.type == platform::WalkEntry::Type::folder) {
            // Another file system (a mount, a network or cloud folder) is never entered.
            if (e.device != root_device || e.mount_root) continue;
            if (is_valid_utf8(e.name) && is_pruned_folder(e.name, folder.name, drive_top)) continue;
            subfolders.push_back({platform::join_path(folder.path, e.name), std::move(e.name)});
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
        if (file_class->document) ++documents;
        jobs.push_back(std::move(job));
    }
    if (!jobs.empty()) {
        context.stats.documents_queued.fetch_add(documents);
        context.stats.files_queued.fetch_add(jobs.size());
        context.heap.push_folder(std::move(jobs));
    }
    for (PendingFolder& sub : subfolders) stack.push_back(std::move(sub));
}

void run_walker(ContentContext& context, const std::string& root) {
    platform::set_background_priority();
    std::string error;
    platform::WalkEntry root_entry;
    {
        const platform::OpenFolder open = platform::OpenFolder::open_path(root, error);
        if (!open.is_open() || !open.stat_self(root_entry, error)) return;
    }
    const bool drive_top =
        context.options.is_drive_top ? context.options.is_drive_top(root) : platform::is_fixed_drive_root(root);
    std::vector<PendingFolder> stack{{root, last_component(root)}};
    bool at_root = true;
    while (!stack.empty()) {
        if (content_cancelled(context)) return;
        const PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        if (context.options.before_folder) context.options.before_folder(folder.path);
        try {
            visit_folder(context, folder, root_entry.device, drive_top && at_root, stack);
        } catch (...) {
            // A folder that cannot be taken in (memory ran out) is skipped like one that cannot be listed.
        }
        at_root = false;
    }
}

}  // namespace

unsigned content_worker_count(unsigned processors) {
    if (processors == 0) return 2;
    return std::min(std::max(processors / 2, 2u), 4u);
}

bool content_cancelled(const ContentContext& context) {
    return context.stop.load(std::memory_order_relaxed) || context.cancel.load(std::memory_order_relaxed);
}

void walk_search_folders(ContentContext& context, const std::string& root) {
    try {
        run_walker(context, root);
    } catch (...) {
    }
    context.stats.walkers_running.fetch_sub(1);
    context.heap.wake_all();
}

MatchResult read_content_job(ContentContext& context, const ContentJob& job, std::vector<char>& buffer) {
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
    std::unique_lock<std::mutex> big;
    if (job.size > kSmallFile) big = std::unique_lock(context.big_documents);
    context.stats.bytes_read.fetch_add(job.size);
    std::optional<std::string> text;
    if (job.kind == ContentKind::OfficeXml) {
        text = office_xml_text(job.path, file_extension(job.path).value_or(""));
    } else {
        text = pdf_file_text(job.path, cancelled);
    }
    if (!text) return MatchResult::Unreadable;
    return match_terms(context.needles, *text) ? MatchResult::Matched : MatchResult::NotMatched;
}

void search_file_contents(ContentContext& context, const ContentSink& sink) {
    platform::set_background_priority();
    std::vector<char> buffer;
    while (!content_cancelled(context)) {
        ContentJob job;
        JobHeap::Pop popped;
        try {
            popped = context.heap.pop(context.stats.walkers_running, job);
        } catch (...) {
            popped = JobHeap::Pop::Wait;
        }
        if (popped == JobHeap::Pop::End) return;
        if (popped == JobHeap::Pop::Wait) {
            context.heap.wait_briefly();
            continue;
        }
        MatchResult result;
        try {
            result = read_content_job(context, job, buffer);
        } catch (...) {
            // One file that fails (memory ran out inflating it, say) never ends the search.
            result = MatchResult::Unreadable;
            std::vector<char>().swap(buffer);
        }
        ContentStats& stats = context.stats;
        stats.files_read.fetch_add(1);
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

void search_contents(const std::vector<std::string>& roots, const NeedleSet& needles,
                     const std::atomic<bool>& cancel, ContentStats& stats, const ContentSink& sink,
                     std::atomic<bool>& done, ContentOptions options) {
    const unsigned workers =
        options.workers ? options.workers : content_worker_count(platform::available_processors());
    try {
        ContentContext context(needles, cancel, stats, std::move(options));
        stats.walkers_running.store(roots.size());
        std::vector<platform::WorkerThread> threads;
        threads.reserve(roots.size() + workers);
        for (const std::string& root : roots) {
            auto thread = platform::WorkerThread::start(kContentThreadStack,
                                                        [&context, &root] { walk_search_folders(context, root); });
            if (thread) {
                threads.push_back(std::move(*thread));
            } else {
                stats.walkers_running.fetch_sub(1);  // the others walk on without it
            }
        }
        unsigned started = 0;
        for (unsigned i = 0; i < workers; ++i) {
            auto thread = platform::WorkerThread::start(kContentThreadStack, [&context, &sink] {
                try {
                    search_file_contents(context, sink);
                } catch (...) {
                }
            });
            if (!thread) continue;
            threads.push_back(std::move(*thread));
            ++started;
        }
        // Without a reader the walk is pointless: end it.
        if (started == 0) context.stop.store(true);
        for (platform::WorkerThread& t : threads) t.join();
        context.heap.clear();
    } catch (...) {
        // Only the set-up can get here (memory ran out); every started thread was joined on the way out.
    }
    done.store(true);
}

}  // namespace brisklet::content
