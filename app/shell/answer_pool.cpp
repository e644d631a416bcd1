#include "app/shell/answer_pool.h"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

namespace brisklet::shell {

struct AnswerPool::State {
    struct Job {
        std::string key;
        std::function<std::function<void()>()> work;  // answers what follows once its slot is free
        std::shared_ptr<const std::atomic<bool>> dropped;  // set: skipped, taken out when seen

        bool is_dropped() const { return dropped && dropped->load(); }
    };

    platform::ThreadStarter starter;
    std::size_t bound = 0;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::multiset<std::string> running;  // keys a worker is on
    std::size_t started = 0;
    std::size_t idle = 0;
    bool stopping = false;

    // Keys queued or in hand: the slots held.
    std::size_t slots_held() const {
        std::set<std::string_view> keys(running.begin(), running.end());
        for (const Job& job : queue) keys.insert(job.key);
        return keys.size();
    }
    bool holds(const std::string& key) const {
        return running.contains(key) ||
               std::any_of(queue.begin(), queue.end(), [&](const Job& job) { return job.key == key; });
    }
    // The first queued job whose key no worker is on, dropped jobs taken out on the way.
    std::optional<Job> take() {
        std::erase_if(queue, [](const Job& job) { return job.is_dropped(); });
        const auto it = std::find_if(queue.begin(), queue.end(), [&](const Job& job) { return !running.contains(job.key); });
        if (it == queue.end()) return std::nullopt;
        Job job = std::move(*it);
        queue.erase(it);
        return job;
    }
};

namespace {

using State = AnswerPool::State;

void work_loop(const std::shared_ptr<State>& state) {
    std::unique_lock guard(state->lock);
    for (;;) {
        std::optional<State::Job> job;
        ++state->idle;
        state->wake.wait(guard, [&] { return state->stopping || (job = state->take()).has_value(); });
        --state->idle;
        if (state->stopping) {
            // What is still queued is let go of here, never run and never on the owner's thread.
            if (state->queue.empty()) return;
            std::deque<State::Job> left = std::move(state->queue);
            state->queue.clear();
            guard.unlock();
            left.clear();
            guard.lock();
            continue;
        }
        state->running.insert(job->key);
        guard.unlock();
        std::function<void()> then;
        if (!job->is_dropped()) then = job->work();
        job->work = nullptr;  // what it held goes here, off the caller's thread
        guard.lock();
        state->running.erase(state->running.find(job->key));
        state->wake.notify_all();
        if (!then) continue;
        // The slot is free before the answer is handed on, so that a next request, made once
        // this answer came, finds it free.
        guard.unlock();
        then();
        then = nullptr;
        guard.lock();
    }
}

// One answer's outcome: settled once, by its delivery or its deadline, on the answer's loop.
struct Ticket {
    std::shared_ptr<std::atomic<bool>> settled = std::make_shared<std::atomic<bool>>(false);
    GSource* timer = nullptr;  // held until the ticket goes
    std::function<void()> overdue;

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
    auto overdue = std::move(ticket.overdue);
    ticket.overdue = nullptr;
    if (overdue) overdue();
    return G_SOURCE_REMOVE;
}

void free_ticket(gpointer data) { delete static_cast<std::shared_ptr<Ticket>*>(data); }

}  // namespace

AnswerPool::AnswerPool(std::size_t workers, platform::ThreadStarter starter) : state_(std::make_shared<State>()) {
    state_->starter = std::move(starter);
    state_->bound = std::max<std::size_t>(1, workers);
}

AnswerPool::~AnswerPool() {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
    state_->wake.notify_all();
    // Idle workers end now; one held by a file ends when the file answers, touching only the state.
}

bool AnswerPool::submit(const std::string& key, Admit admit, std::function<std::function<void()>()> work,
                        std::shared_ptr<const std::atomic<bool>> dropped) {
    std::unique_lock guard(state_->lock);
    if (state_->stopping) return false;
    std::erase_if(state_->queue, [](const State::Job& job) { return job.is_dropped(); });
    if (admit == Admit::kRefuseWhenFull && !state_->holds(key) && state_->slots_held() >= state_->bound) return false;
    state_->queue.push_back(State::Job{key, std::move(work), std::move(dropped)});
    // A new worker unless an idle one can take every job that may run now.
    const auto runnable = static_cast<std::size_t>(std::count_if(state_->queue.begin(), state_->queue.end(), [&](const State::Job& job) {
        return !state_->running.contains(job.key);
    }));
    const bool start = runnable > state_->idle && state_->started < state_->bound;
    if (start) ++state_->started;
    state_->wake.notify_one();
    if (!start) return true;
    guard.unlock();
    auto thread = state_->starter("answer worker", [state = state_] { work_loop(state); });
    if (thread.ok()) {
        thread.value().detach();  // it holds the state; a worker held by a file is let go
        return true;
    }
    guard.lock();
    --state_->started;
    // Without a worker the job waits for one that is running, if any.
    if (state_->started > 0) return true;
    state_->queue.clear();
    return false;
}

bool AnswerPool::answer(GMainContext* context, const std::string& key, Admit admit, std::chrono::milliseconds deadline,
                        std::function<Delivery()> work, std::function<void()> overdue) {
    if (context == nullptr) context = g_main_context_default();
    auto ticket = std::make_shared<Ticket>();
    ticket->overdue = std::move(overdue);
    ticket->timer = g_timeout_source_new(static_cast<guint>(deadline.count()));
    g_source_set_callback(ticket->timer, on_overdue, new std::shared_ptr<Ticket>(ticket), free_ticket);
    g_source_attach(ticket->timer, context);
    std::shared_ptr<GMainContext> held(g_main_context_ref(context), g_main_context_unref);
    auto job = [ticket, held, work = std::move(work)]() -> std::function<void()> {
        if (ticket->settled->load()) return nullptr;
        return [ticket, held, delivery = work()]() mutable {
            GSource* idle = g_idle_source_new();
            g_source_set_callback(idle, on_delivery, new Handoff{ticket, std::move(delivery)}, free_handoff);
            g_source_attach(idle, held.get());
            g_source_unref(idle);
        };
    };
    if (submit(key, admit, std::move(job), ticket->settled)) return true;
    ticket->settled->store(true);
    g_source_destroy(ticket->timer);
    return false;
}

bool AnswerPool::run(const std::string& key, std::function<void()> work) {
    return submit(
        key, Admit::kAlways,
        [work = std::move(work)]() -> std::function<void()> {
            work();
            return nullptr;
        },
        nullptr);
}

std::size_t AnswerPool::threads() const {
    std::lock_guard guard(state_->lock);
    return state_->started;
}

}  // namespace brisklet::shell
