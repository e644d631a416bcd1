#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/worker_thread.h"

// GLib's, declared here so that this header needs no GLib include path.
typedef struct _GMainContext GMainContext;

namespace brisklet::shell {

// Workers of the shell's pool, shared by every window's asset, ling and media answers.
inline constexpr std::size_t kAnswerWorkers = 8;
// How long an answer, or one piece of a streamed answer, waits for its file before it ends with an error.
inline constexpr std::chrono::milliseconds kAnswerDeadline{10'000};

// The workers that read files for the pages' answers (asset, ling and media): at most a fixed
// number of threads, however many requests come and however many reads never come back. Work is
// keyed by what it reads; a key holds one slot, and work for a key already in hand waits behind it
// on that slot instead of taking another. A worker that never comes back holds its slot for good.
class AnswerPool {
public:
    enum class Admit {
        kRefuseWhenFull,  // a new key is refused while every slot is held
        kAlways,          // queued even then (the next piece of an answer already started)
    };
    // A delivery, made on a worker, run where the answer goes.
    using Delivery = std::function<void()>;

    explicit AnswerPool(std::size_t workers, platform::ThreadStarter starter = platform::system_thread_starter());
    ~AnswerPool();
    AnswerPool(const AnswerPool&) = delete;
    AnswerPool& operator=(const AnswerPool&) = delete;

    // Runs `work` on a worker and then its delivery on `context`'s loop (nullptr: the default
    // one, the GTK main loop), or `overdue` there instead once `deadline` has passed first; a late
    // delivery is dropped, and work still queued at the deadline never runs. Exactly one of the two
    // runs, unless the loop stops turning first. False at once, with neither run, when the pool
    // refuses the work.
    bool answer(GMainContext* context, const std::string& key, Admit admit, std::chrono::milliseconds deadline,
                std::function<Delivery()> work, std::function<void()> overdue);

    // Runs `work` on a worker without a deadline or a delivery (letting go of a file, so that its
    // last close happens there). False when no worker could be started.
    bool run(const std::string& key, std::function<void()> work);

    // Workers started so far (never more than the bound).
    std::size_t threads() const;

    struct State;

private:
    bool submit(const std::string& key, Admit admit, std::function<std::function<void()>()> work,
                std::shared_ptr<const std::atomic<bool>> dropped);
    std::shared_ptr<State> state_;
};

// `value` shared so that whoever lets go of it last, it is destroyed on one of the pool's workers
// (in line when the pool is gone): closing a file of a stopped drive may wait.
template <class T>
std::shared_ptr<T> held_by_workers(const std::shared_ptr<AnswerPool>& pool, const std::string& key, T value) {
    return std::shared_ptr<T>(new T(std::move(value)), [pool = std::weak_ptr<AnswerPool>(pool), key](T* held) {
        const auto alive = pool.lock();
        if (!alive || !alive->run(key, [held] { delete held; })) delete held;
    });
}

}  // namespace brisklet::shell
