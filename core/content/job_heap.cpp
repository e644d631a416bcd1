#include "core/content/job_heap.h"

#include <algorithm>
#include <chrono>

namespace brisklet::content {

bool JobHeap::after(const ContentJob& a, const ContentJob& b) {
    if (a.job_class != b.job_class) return a.job_class < b.job_class;
    return a.modified < b.modified;
}

void JobHeap::push_folder(std::vector<ContentJob>&& jobs) {
    if (jobs.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (ContentJob& job : jobs) {
            jobs_.push_back(std::move(job));
            std::push_heap(jobs_.begin(), jobs_.end(), &JobHeap::after);
        }
        ++generation_;
    }
    changed_.notify_all();
}

JobHeap::Pop JobHeap::pop(const std::atomic<std::uint64_t>& walkers_running, ContentJob& out) {
    std::lock_guard lock(mutex_);
    const bool walking = walkers_running.load() != 0;
    if (jobs_.empty()) return walking ? Pop::Wait : Pop::End;
    if (walking && jobs_.front().job_class < 2) return Pop::Wait;
    std::pop_heap(jobs_.begin(), jobs_.end(), &JobHeap::after);
    out = std::move(jobs_.back());
    jobs_.pop_back();
    return Pop::Job;
}

void JobHeap::wait_briefly() {
    std::unique_lock lock(mutex_);
    const std::uint64_t seen = generation_;
    changed_.wait_for(lock, std::chrono::milliseconds(2), [&] { return generation_ != seen; });
}

void JobHeap::wake_all() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

std::size_t JobHeap::size() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void JobHeap::clear() {
    std::lock_guard lock(mutex_);
    jobs_.clear();
}

}  // namespace brisklet::content
