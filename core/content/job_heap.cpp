#include "core/content/job_heap.h"

#include <algorithm>
#include <iterator>

namespace brisklet::content {

namespace {

constexpr auto kAfter = [](const ContentJob& a, const ContentJob& b) { return JobHeap::after(a, b); };

// Leaves the documents (classes 2 and 3) in `jobs` and moves the code files to `code`.
void split_code(std::vector<ContentJob>& jobs, std::vector<ContentJob>& code) {
    const auto documents_end =
        std::partition(jobs.begin(), jobs.end(), [](const ContentJob& job) { return job.job_class >= 2; });
    if (documents_end == jobs.begin()) {
        code.swap(jobs);
        return;
    }
    code.assign(std::make_move_iterator(documents_end), std::make_move_iterator(jobs.end()));
    jobs.erase(documents_end, jobs.end());
}

void notify(std::condition_variable& cv, std::size_t count, bool all) {
    if (all) {
        cv.notify_all();
        return;
    }
    for (std::size_t i = 0; i < count; ++i) cv.notify_one();
}

}  // namespace

JobHeap::Wake JobHeap::wake_for(std::size_t idle, std::size_t items) {
    const std::size_t count = std::min(idle, items);
    return {count, count != 0 && count == idle};
}

std::size_t JobHeap::queue_jobs(std::vector<ContentJob>& documents, std::vector<ContentJob>& code) {
    const auto push = [this](ContentJob& job) {
        jobs_.push_back(std::move(job));
        std::push_heap(jobs_.begin(), jobs_.end(), kAfter);
    };
    for (ContentJob& job : documents) push(job);
    if (code.empty()) return documents.size();
    if (walkers_running_.load() != 0) {
        later_count_ += code.size();
        later_.push_back(std::move(code));
        return documents.size();
    }
    for (ContentJob& job : code) push(job);
    return documents.size() + code.size();
}

JobHeap::Wakes JobHeap::wakes_for(std::size_t jobs, std::size_t folders) const {
    // Workers, which take both, first; walkers for the folders left over. Should a woken thread
    // find its item taken, whoever took it passes a wake-up on if more is waiting.
    const Wake workers = wake_for(idle_workers_, jobs + folders);
    const std::size_t folders_for_workers = workers.count > jobs ? workers.count - jobs : 0;
    return {workers, wake_for(idle_walkers_, folders - std::min(folders, folders_for_workers))};
}

void JobHeap::wake(const Wakes& wakes) {
    notify(workers_cv_, wakes.workers.count, wakes.workers.all);
    notify(walkers_cv_, wakes.walkers.count, wakes.walkers.all);
}

std::size_t JobHeap::begin_walk(PendingFolder top) {
    Wakes wakes;
    std::size_t walk = 0;
    {
        std::lock_guard lock(mutex_);
        walk = walks_.size();
        walks_.push_back({});
        top.root = walk;
        folders_.push_back(std::move(top));
        ++walks_[walk].waiting;
        wakes = wakes_for(0, 1);
    }
    wake(wakes);
    return walk;
}

void JobHeap::finish_folder(std::size_t walk, std::vector<ContentJob>&& jobs,
                            std::vector<PendingFolder>&& subfolders) {
    std::vector<ContentJob> code;
    try {
        split_code(jobs, code);
    } catch (...) {
        // Memory ran out: the files are dropped, but the folder still comes back to its walk.
        jobs.clear();
        code.clear();
    }
    Wakes wakes;
    {
        std::lock_guard lock(mutex_);
        Walk& w = walks_[walk];
        --w.listing;
        // One at a time, so that the count stays true should memory run out half way.
        for (PendingFolder& sub : subfolders) {
            folders_.push_back(std::move(sub));
            ++w.waiting;
        }
        wakes = wakes_for(queue_jobs(jobs, code), subfolders.size());
        // The walk is over: its walker, asleep until the last folder was listed, may end.
        if (w.waiting == 0 && w.listing == 0 && idle_walkers_ != 0) wakes.walkers = {idle_walkers_, true};
    }
    wake(wakes);
}

void JobHeap::push_folder(std::vector<ContentJob>&& jobs) {
    if (jobs.empty()) return;
    std::vector<ContentJob> code;
    split_code(jobs, code);
    Wakes wakes;
    {
        std::lock_guard lock(mutex_);
        wakes = wakes_for(queue_jobs(jobs, code), 0);
    }
    wake(wakes);
}

void JobHeap::take_folder(PendingFolder& folder) {
    folder = std::move(folders_.back());
    folders_.pop_back();
    Walk& w = walks_[folder.root];
    --w.waiting;
    ++w.listing;
}

void JobHeap::take_job(ContentJob& job) {
    if (!sorted_.empty() && (jobs_.empty() || after(jobs_.front(), sorted_.back()))) {
        job = std::move(sorted_.back());
        sorted_.pop_back();
        return;
    }
    std::pop_heap(jobs_.begin(), jobs_.end(), kAfter);
    job = std::move(jobs_.back());
    jobs_.pop_back();
}

void JobHeap::stopped_seen(std::unique_lock<std::mutex>& lock) {
    // Sleepers learn of the stop from whoever sees it first.
    const bool sleepers = idle_workers_ + idle_walkers_ != 0;
    lock.unlock();
    if (!sleepers) return;
    workers_cv_.notify_all();
    walkers_cv_.notify_all();
}

JobHeap::Next JobHeap::next_for_worker(ContentJob& job, PendingFolder& folder, const StopTest& stopped) {
    std::unique_lock lock(mutex_);
    Next next = Next::End;
    for (;;) {
        if (stopped && stopped()) {
            stopped_seen(lock);
            return Next::End;
        }
        if (!jobs_.empty() || !sorted_.empty()) {
            take_job(job);
            next = Next::Job;
            break;
        }
        if (!folders_.empty()) {
            take_folder(folder);
            next = Next::Folder;
            break;
        }
        if (walkers_running_.load() == 0) return Next::End;
        ++idle_workers_;
        workers_cv_.wait(lock);
        --idle_workers_;
    }
    // A wake-up meant for another sleeper may have come to this thread first: pass it on.
    const Wakes wakes = wakes_for(jobs_.empty() && sorted_.empty() ? 0 : 1, folders_.empty() ? 0 : 1);
    lock.unlock();
    wake(wakes);
    return next;
}

bool JobHeap::next_for_walker(std::size_t walk, PendingFolder& folder, const StopTest& stopped) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped && stopped()) {
            stopped_seen(lock);
            return false;
        }
        const Walk& w = walks_[walk];
        if (w.waiting == 0 && w.listing == 0) return false;
        if (!folders_.empty()) break;
        ++idle_walkers_;
        walkers_cv_.wait(lock);
        --idle_walkers_;
    }
    take_folder(folder);
    const Wakes wakes = wakes_for(jobs_.empty() && sorted_.empty() ? 0 : 1, folders_.empty() ? 0 : 1);
    lock.unlock();
    wake(wakes);
    return true;
}

void JobHeap::end_walker() {
    std::vector<std::vector<ContentJob>> later;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        if (walkers_running_.load() != 1) {
            walkers_running_.fetch_sub(1);
            return;  // the walk goes on: nothing changes for the workers
        }
        later.swap(later_);
        count = later_count_;
        later_count_ = 0;
    }
    // The last walker sorts the code files once, outside the lock (the walk counts as going on
    // meanwhile): taking them from the sorted end costs the workers nothing under the lock.
    std::vector<ContentJob> sorted;
    try {
        sorted.reserve(count);
        for (std::vector<ContentJob>& folder : later)
            for (ContentJob& job : folder) sorted.push_back(std::move(job));
        later.clear();
        std::sort(sorted.begin(), sorted.end(), kAfter);
    } catch (...) {
        // No room to sort them (reserve failed, nothing was moved): they go to the heap below.
    }
    bool sleepers = false;
    {
        std::lock_guard lock(mutex_);
        sorted_.swap(sorted);  // the walk ends once: sorted_ was empty
        // Files set aside since (the last folders of a stopped walk) join the heap.
        for (std::vector<ContentJob>& folder : later_) later.push_back(std::move(folder));
        later_.clear();
        later_count_ = 0;
        try {
            for (std::vector<ContentJob>& folder : later)
                for (ContentJob& job : folder) {
                    jobs_.push_back(std::move(job));
                    std::push_heap(jobs_.begin(), jobs_.end(), kAfter);
                }
        } catch (...) {
            // Memory ran out: the rest are not read.
        }
        walkers_running_.fetch_sub(1);
        sleepers = idle_workers_ != 0;
    }
    if (sleepers) workers_cv_.notify_all();
}

void JobHeap::wake_all() {
    // Taking the lock orders this after any sleeper's stop test that has not yet led to its wait.
    { std::lock_guard lock(mutex_); }
    workers_cv_.notify_all();
    walkers_cv_.notify_all();
}

std::size_t JobHeap::size() {
    std::lock_guard lock(mutex_);
    return jobs_.size() + sorted_.size() + later_count_;
}

std::size_t JobHeap::idle_threads() {
    std::lock_guard lock(mutex_);
    if (!jobs_.empty() || !sorted_.empty() || !folders_.empty()) return 0;
    return idle_workers_ + idle_walkers_;
}

void JobHeap::clear() {
    std::lock_guard lock(mutex_);
    jobs_.clear();
    sorted_.clear();
    later_.clear();
    later_count_ = 0;
    folders_.clear();
}

}  // namespace brisklet::content
