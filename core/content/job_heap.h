#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/content/classify.h"

namespace brisklet::content {

// One candidate file, made by a walker and read by a worker.
struct ContentJob {
    std::string path;
    std::uint64_t modified = 0;  // Unix seconds, 0 before 1970
    std::uint64_t size = 0;
    std::uint64_t limit = 0;     // bytes read at most
    ContentKind kind = ContentKind::Text;
    std::uint8_t job_class = 0;  // class_of(document, size)
};

// The candidates of one content search, highest class first and within a class the most recently
// changed first, shared by the walkers and workers behind one lock.
class JobHeap {
public:
    enum class Pop : std::uint8_t { Job, Wait, End };

    // Pushes one folder's jobs in one locked step and wakes idle workers.
    void push_folder(std::vector<ContentJob>&& jobs);

    // The top job. Wait when there is none, or when walkers still run and the top is a code or
    // extension-less file (those are read only after the walk); End when the heap is empty and
    // every walker has ended.
    Pop pop(const std::atomic<std::uint64_t>& walkers_running, ContentJob& out);

    // Waits until a push or wake_all, or 2 ms at most (the cancel flag is set from outside).
    void wait_briefly();
    void wake_all();

    std::size_t size();
    void clear();

    // True when `a` is read after `b`.
    static bool after(const ContentJob& a, const ContentJob& b);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::vector<ContentJob> jobs_;
};

}  // namespace brisklet::content
