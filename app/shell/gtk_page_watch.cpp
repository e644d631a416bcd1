// The shell holds each window's page process to its bounds itself: it reads the process's size
// from the system (one small read per page, on a worker), often while a page loads, shows a file
// or grows and rarely when all are idle, and ends a process past its bound at once.
#include <cinttypes>
#include <cstdio>

#include "app/shell/gtk_records.h"
#include "app/shell/page_bounds.h"
#include "platform/process_usage.h"

namespace brisklet::shell {
namespace {

using Clock = std::chrono::steady_clock;

// A look that has not come back in this long is left to its worker; the next takes another key.
constexpr std::chrono::milliseconds kPageLookStuck{2000};

gboolean on_page_look_due(gpointer data) {
    static_cast<GtkShell*>(data)->look_at_pages();
    return G_SOURCE_REMOVE;
}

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
    if (shown) schedule_page_look(true);
}

void GtkShell::on_page_loading(WindowRecord* record) {
    record->loading = true;
    schedule_page_look(true);
}

void GtkShell::schedule_page_look(bool soon) {
    if (loop_gone_) return;
    const auto now = Clock::now();
    PageActivity busiest = PageActivity::idle;
    for (const auto& [label, record] : windows_) {
        if (record->loading || record->growing_until > now) busiest = PageActivity::loading;
        else if (record->shown && busiest == PageActivity::idle) busiest = PageActivity::shown;
    }
    const auto wait = soon ? kPageWatchFast : page_watch_interval(busiest);
    const auto due = now + wait;
    if (page_look_source_ != 0) {
        if (page_look_due_ <= due) return;
        g_source_remove(page_look_source_);
    }
    page_look_due_ = due;
    page_look_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_page_look_due, this,
                                           nullptr);
}

void GtkShell::look_at_pages() {
    page_look_source_ = 0;
    std::vector<LookedPage> pages;
    {
        std::lock_guard guard(labels_lock_);
        for (const auto& [label, pid] : page_processes_) pages.push_back(LookedPage{label, pid});
    }
    // No page process, no look: the next page's process sets the looks going again.
    if (pages.empty()) return;
    for (LookedPage& page : pages) {
        const auto it = windows_.find(page.label);
        if (it == windows_.end() || it->second->looked_pid != page.pid || !it->second->looked) continue;
        page.known = true;
        page.known_bytes = it->second->looked->resident_bytes;
        page.known_threads = it->second->looked->threads;
    }
    const auto now = Clock::now();
    if ((!page_look_out_->load() || now - page_look_sent_ > kPageLookStuck)) {
        // A look that never came back keeps its key and its thread; this one takes another.
        if (page_look_out_->load()) ++page_look_key_;
        page_look_out_->store(true);
        page_look_sent_ = now;
        auto job = [alive = std::weak_ptr<bool>(page_looks_alive_), out = page_look_out_, shell = this,
                    pages = std::move(pages)]() mutable {
            std::vector<LookedPage> looked;
            bool tell = false;
            for (LookedPage& page : pages) {
                const auto sample = platform::sample_process(page.pid);
                if (!sample) continue;
                page.resident_bytes = sample->resident_bytes;
                page.threads = sample->threads;
                const auto before =
                    page.known ? std::optional<PageSize>(PageSize{page.known_bytes, page.known_threads}) : std::nullopt;
                tell = tell || worth_telling(before, PageSize{page.resident_bytes, page.threads});
                looked.push_back(std::move(page));
            }
            // An unchanged look does not wake the event loop.
            if (!tell) {
                out->store(false);
                return;
            }
            g_idle_add_full(G_PRIORITY_DEFAULT, deliver_looked, new LookedJob{alive, shell, std::move(looked)},
                            free_looked);
        };
        if (!page_watchers_.submit("page sizes " + std::to_string(page_look_key_),
                                   platform::BoundedWorkers::Admit::kRefuseWhenFull, std::move(job)))
            page_look_out_->store(false);
    }
    schedule_page_look();
}

void GtkShell::on_pages_looked(const std::vector<LookedPage>& looked) {
    page_look_out_->store(false);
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
        if (const auto end = past_bound(size)) end_page_at_bound(record, *end, page);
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
