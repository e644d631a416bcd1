#include "app/shell/answer_pool.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

namespace brisklet::shell {

namespace {

// One answer's outcome: settled once, by its delivery or its deadline, on the answer's loop.
struct Ticket {
    std::shared_ptr<std::atomic<bool>> settled = std::make_shared<std::atomic<bool>>(false);
    GSource* timer = nullptr;  // held until the ticket goes
    std::function<void()> overdue;
    // The work on the pool, given up at the deadline; on the answer's loop only.
    std::optional<platform::BoundedWorkers::Ticket> job;

    ~Ticket() {
        if (timer) g_source_unref(timer);
    }
};

struct Handoff {
    std::shared_ptr<Ticket> ticket;
    AnswerPool::Delivery delivery;
};

gboolean on_delivery(gpointer data) {
    auto* handoff = static_cast<Handoff*>(data);
    Ticket& ticket = *handoff->ticket;
    if (ticket.settled->exchange(true)) return G_SOURCE_REMOVE;
    g_source_destroy(ticket.timer);
    ticket.job.reset();
    // What the overdue answer holds stays alive through the delivery, which may use it.
    const auto overdue = std::move(ticket.overdue);
    ticket.overdue = nullptr;
    if (handoff->delivery) handoff->delivery();
    return G_SOURCE_REMOVE;
}

void free_handoff(gpointer data) { delete static_cast<Handoff*>(data); }

gboolean on_overdue(gpointer data) {
    Ticket& ticket = **static_cast<std::shared_ptr<Ticket>*>(data);
    if (ticket.settled->exchange(true)) return G_SOURCE_REMOVE;
    // Still queued, the work never runs (what it holds goes here, outside the pool's lock);
    // still reading, its worker is let go and replaced.
    if (auto job = std::move(ticket.job)) job->give_up();
    ticket.job.reset();
    auto overdue = std::move(ticket.overdue);
    ticket.overdue = nullptr;
    if (overdue) overdue();
    return G_SOURCE_REMOVE;
}

void free_ticket(gpointer data) { delete static_cast<std::shared_ptr<Ticket>*>(data); }

// A source ready once its time has come on a clock of the pool's (GLib's own timeout reads the
// system's).
struct DeadlineSource {
    GSource source;
    std::shared_ptr<platform::DeadlineWaiter>* clock;
    platform::DeadlineWaiter::Clock::time_point due;
};

DeadlineSource& deadline_of(GSource* source) { return *reinterpret_cast<DeadlineSource*>(source); }

gboolean deadline_prepare(GSource* source, gint* timeout) {
    const DeadlineSource& self = deadline_of(source);
    const auto left = self.due - (*self.clock)->now();
    if (left <= left.zero()) {
        *timeout = 0;
        return TRUE;
    }
    *timeout = static_cast<gint>(std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), G_MAXINT));
    return FALSE;
}

gboolean deadline_check(GSource* source) {
    const DeadlineSource& self = deadline_of(source);
    return (*self.clock)->now() >= self.due;
}

gboolean deadline_dispatch(GSource*, GSourceFunc callback, gpointer data) {
    return callback ? callback(data) : G_SOURCE_REMOVE;
}

void deadline_finalize(GSource* source) { delete deadline_of(source).clock; }

GSourceFuncs deadline_funcs = {deadline_prepare, deadline_check, deadline_dispatch, deadline_finalize, nullptr, nullptr};

GSource* deadline_source_new(const std::shared_ptr<platform::DeadlineWaiter>& clock, std::chrono::milliseconds after) {
    GSource* source = g_source_new(&deadline_funcs, sizeof(DeadlineSource));
    DeadlineSource& self = deadline_of(source);
    self.clock = new std::shared_ptr<platform::DeadlineWaiter>(clock);
    self.due = clock->now() + after;
    return source;
}

}  // namespace

AnswerPool::AnswerPool(std::size_t workers, platform::ThreadStarter starter, std::size_t cap,
                       platform::BoundedWorkers::Clock::duration stuck_after, std::shared_ptr<platform::DeadlineWaiter> waiter,
                       platform::DriveAnswers* drives)
    : clock_(waiter), drives_(drives), workers_({"answer worker", workers, cap, stuck_after}, std::move(starter), std::move(waiter)) {}

bool AnswerPool::drive_answers(const std::string& path) const { return drives_ == nullptr || drives_->answers(path); }

bool AnswerPool::answer(GMainContext* context, const std::string& key, Admit admit, std::chrono::milliseconds deadline,
                        std::function<Delivery()> work, std::function<void()> overdue, const std::string& reads) {
    if (context == nullptr) context = g_main_context_default();
    std::string job_key = key;
    std::shared_ptr<platform::DriveAnswers::Pass> pass;
    if (drives_ != nullptr && !reads.empty()) {
        if (auto entered = drives_->enter(reads, kAnswerDriveShare)) {
            pass = std::make_shared<platform::DriveAnswers::Pass>(std::move(*entered));
        } else {
            if (!drives_->answers(reads)) return false;
            job_key = drives_->key(reads) + " beyond its share";
        }
        // Past its deadline, the drive's record hears of it.
        overdue = [drives = drives_, reads, overdue = std::move(overdue)] {
            drives->not_answering(reads);
            if (overdue) overdue();
        };
        work = [pass, work = std::move(work)]() -> Delivery {
            auto delivery = work();
            if (pass) pass->came_back();
            return delivery;
        };
    }
    auto ticket = std::make_shared<Ticket>();
    ticket->overdue = std::move(overdue);
    std::shared_ptr<GMainContext> held(g_main_context_ref(context), g_main_context_unref);
    // Holds the settled flag only, so that nothing the ticket holds is kept by the work. The
    // delivery is handed on once the file's slot is free, so that a request made once this
    // answer came finds it free.
    auto job = [settled = ticket->settled, ticket = std::weak_ptr<Ticket>(ticket), held,
                work = std::move(work)]() -> std::function<void()> {
        if (settled->load()) return nullptr;
        return [ticket, held, delivery = work()]() mutable {
            const auto alive = ticket.lock();
            if (!alive) return;  // settled by its deadline and gone
            GSource* idle = g_idle_source_new();
            g_source_set_callback(idle, on_delivery, new Handoff{alive, std::move(delivery)}, free_handoff);
            g_source_attach(idle, held.get());
            g_source_unref(idle);
        };
    };
    auto submitted = workers_.submit_then(job_key, admit, std::move(job));
    if (!submitted) return false;
    ticket->job = std::move(submitted);
    ticket->timer = deadline_source_new(clock_, deadline);
    g_source_set_callback(ticket->timer, on_overdue, new std::shared_ptr<Ticket>(ticket), free_ticket);
    g_source_attach(ticket->timer, context);
    return true;
}

bool AnswerPool::run(const std::string& key, std::function<void()> work) {
    return workers_.submit(key, Admit::kAlways, std::move(work)).has_value();
}

std::size_t AnswerPool::threads() const { return workers_.counts().threads(); }

}  // namespace brisklet::shell
