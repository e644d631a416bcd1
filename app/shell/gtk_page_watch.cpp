// The shell holds each window's page process to its bounds itself: it reads the process's size
// from the system (one read per page of its record, kept open), often while a page loads, shows a
// file or grows, once a second while a shown file's process does not run, and rarely when all are
// idle, and ends a process past its bound at once. The looks run on a thread of their own
// (PageTimer); only a look worth telling wakes the event loop. The kernel answers a process's
// record from its own tables: the read waits on no drive or process.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/shell/gtk_records.h"
#include "app/shell/page_bounds.h"
#include "platform/process_usage.h"

namespace brisklet::shell {
namespace {

using Clock = std::chrono::steady_clock;

struct LookedJob {
    std::weak_ptr<bool> alive;
    GtkShell* shell;
    std::vector<GtkShell::LookedPage> looked;
};

gboolean deliver_looked(gpointer data) {
    auto* job = static_cast<LookedJob*>(data);
    if (job->alive.lock()) job->shell->on_pages_looked(job->looked);
    return G_SOURCE_REMOVE;
}

void free_looked(gpointer data) { delete static_cast<LookedJob*>(data); }

const char* bound_text(PageEnd end) { return end == PageEnd::threads ? "thread" : "memory"; }

}  // namespace

void GtkShell::set_page_shown(const std::string& label, bool shown) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second->shown = shown;
    schedule_page_look(shown);
}

void GtkShell::on_page_loading(WindowRecord* record) {
    record->loading = true;
    schedule_page_look(true);
}

void GtkShell::schedule_page_look(bool soon) {
    if (loop_gone_) return;
    PageActivity busiest = PageActivity::idle;
    Clock::time_point fast_until{};
    for (const auto& [label, record] : windows_) {
        if (record->loading) busiest = PageActivity::loading;
        else if (record->shown && busiest == PageActivity::idle) busiest = PageActivity::shown;
        fast_until = std::max(fast_until, record->growing_until);
    }
    page_timer_.plan(page_watch_pace(busiest), fast_until, soon);
}

Looked GtkShell::look_at_pages() {
    std::vector<LookedPage> pages;
    {
        std::lock_guard guard(labels_lock_);
        pages.reserve(page_processes_.size());
        for (const auto& [label, pid] : page_processes_) {
            LookedPage page{label, pid};
            const auto told = pages_told_.find(label);
            if (told != pages_told_.end() && told->second.pid == pid) {
                page.known = true;
                page.known_bytes = told->second.resident_bytes;
                page.known_threads = told->second.threads;
            }
            pages.push_back(std::move(page));
        }
    }
    std::vector<int> pids;
    pids.reserve(pages.size());
    for (const LookedPage& page : pages) pids.push_back(page.pid);
    page_records_.keep_only(pids);
    // No page process, no look: the next page's process sets the looks going again.
    if (pages.empty()) return Looked::none;
    std::vector<LookedPage> looked;
    bool tell = false;
    bool still = true;
    for (LookedPage& page : pages) {
        const auto sample = page_records_.sample(page.pid);
        still = still && page_records_.did_not_run(page.pid);
        if (!sample) continue;
        page.resident_bytes = sample->resident_bytes;
        page.threads = sample->threads;
        const auto before =
            page.known ? std::optional<PageSize>(PageSize{page.known_bytes, page.known_threads}) : std::nullopt;
        tell = tell || worth_telling(before, PageSize{page.resident_bytes, page.threads});
        looked.push_back(std::move(page));
    }
    // An unchanged look does not wake the event loop.
    if (tell)
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_looked,
                        new LookedJob{std::weak_ptr<bool>(page_looks_alive_), this, std::move(looked)}, free_looked);
    return still && !tell ? Looked::still : Looked::pages;
}

void GtkShell::on_pages_looked(const std::vector<LookedPage>& looked) {
    const auto now = Clock::now();
    bool grew = false;
    for (const LookedPage& page : looked) {
        const auto it = windows_.find(page.label);
        if (it == windows_.end() || page_process(page.label) != page.pid) continue;
        WindowRecord& record = *it->second;
        const PageSize size{page.resident_bytes, page.threads};
        if (growing(record.looked_pid == page.pid ? record.looked : std::nullopt, size)) {
            record.growing_until = now + kPageGrowthHold;
            grew = true;
        }
        record.looked_pid = page.pid;
        record.looked = size;
        {
            std::lock_guard guard(labels_lock_);
            pages_told_[page.label] = page;
        }
        // Looks queued while the loop was busy may tell of a page already being ended.
        if (const auto end = past_bound(size); end && !record.ending) end_page_at_bound(record, *end, page);
    }
    if (grew) schedule_page_look(true);
}

void GtkShell::end_page_at_bound(WindowRecord& record, PageEnd end, const LookedPage& looked) {
    std::fprintf(stderr,
                 "[shell] the page process of window %s holds %" PRIu64 " MiB and %" PRIu64
                 " threads, past its %s bound: it is ended\n",
                 record.label.c_str(), looked.resident_bytes >> 20, looked.threads, bound_text(end));
    record.ending = end;
    webkit_web_view_terminate_web_process(record.view);
}

}  // namespace brisklet::shell
