#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/content/classify.h"
#include "platform/folder_walk.h"

namespace brisklet::content {

// One candidate file, made by a walker and read by a worker.
struct ContentJob {
    std::string path;
    std::uint64_t modified = 0;  // Unix seconds, 0 before 1970
    std::uint64_t size = 0;
    std::uint64_t limit = 0;     // bytes read at most
    ContentKind kind = ContentKind::Text;
    std::uint8_t job_class = 0;  // class_of(document, size)
    std::uint64_t device = 0;    // the file system it lies on
};

// A folder still to be listed.
struct PendingFolder {
    std::string path;
    std::string name;  // its last component
    // The folder holding it, still open unless too many are: opening by name from there spares
    // the system a lookup of the whole path.
    std::shared_ptr<const platform::OpenFolder> parent;
    std::size_t root = 0;   // which walk it belongs to
    std::uint64_t device = 0;  // the root's file system, never left
    bool drive_top = false;    // this folder is the top of a drive
};

using StopTest = std::function<bool()>;

// The work of one content search, shared by its walkers and workers behind one lock: the heap of
// candidate files (highest class first, within a class the most recently changed first) and the
// stack of folders still to be listed. Code and extension-less files (classes 0 and 1) are read
// only once every walk has ended; until then they wait aside. A walker lists folders until its
// root has been listed whole; a worker reads a file when there is one it may take, else lists a
// folder, and sleeps only while there is neither and some walk goes on.
class JobHeap {
public:
    // `walkers_running` counts the walkers still running; end_walker lowers it.
    explicit JobHeap(std::atomic<std::uint64_t>& walkers_running) : walkers_running_(walkers_running) {}

    enum class Next : std::uint8_t { Job, Folder, End };

    // Starts the walk of one root at its top folder; answers the walk's number, which the top
    // folder is given.
    std::size_t begin_walk(PendingFolder top);

    // A folder taken with next_* has been listed: its jobs and subfolders are queued in one locked
    // step (the subfolders in listing order, so the last one listed is the next taken), waking
    // at most one sleeping thread per item it may take.
    void finish_folder(std::size_t walk, std::vector<ContentJob>&& jobs, std::vector<PendingFolder>&& subfolders);

    // Pushes jobs found without a folder taken from here.
    void push_folder(std::vector<ContentJob>&& jobs);

    // A worker's next step: the top job it may read now, else a folder to list; waits while
    // there is neither and a walker still runs. End when nothing is left to read or `stopped`
    // says so. `stopped` is asked under the lock before each wait, so whoever makes it true and
    // then calls wake_all is never missed.
    Next next_for_worker(ContentJob& job, PendingFolder& folder, const StopTest& stopped);

    // A walker's next folder to list, from any walk; waits while there is none and its own walk
    // still has folders being listed. False once its walk is listed whole or `stopped` says so.
    bool next_for_walker(std::size_t walk, PendingFolder& folder, const StopTest& stopped);

    // One walker has ended; after the last one every job may be taken and all sleepers wake.
    void end_walker();

    // Wakes every sleeping thread to ask its stop test again.
    void wake_all();

    std::size_t size();
    // Threads asleep in next_* while nothing waits to be taken (0 while something does: a
    // sleeper may have been woken for it and not yet have run).
    std::size_t idle_threads();
    void clear();

    // True when `a` is read after `b`.
    static bool after(const ContentJob& a, const ContentJob& b) {
        if (a.job_class != b.job_class) return a.job_class < b.job_class;
        return a.modified < b.modified;
    }

private:
    struct Walk {
        std::size_t waiting = 0;  // folders on the stack
        std::size_t listing = 0;  // folders being listed
    };
    // Sleepers of one kind to wake, and whether that is all of them.
    struct Wake {
        std::size_t count = 0;
        bool all = false;
    };
    struct Wakes {
        Wake workers;
        Wake walkers;
    };
    static Wake wake_for(std::size_t idle, std::size_t items);

    // Queues one folder's jobs under the lock, the code files set apart beforehand by
    // split_code; answers how many a worker may take now.
    std::size_t queue_jobs(std::vector<ContentJob>& documents, std::vector<ContentJob>& code);
    Wakes wakes_for(std::size_t jobs, std::size_t folders) const;
    void wake(const Wakes& wakes);
    void take_job(ContentJob& job);
    void take_folder(PendingFolder& folder);
    void stopped_seen(std::unique_lock<std::mutex>& lock);

    std::atomic<std::uint64_t>& walkers_running_;  // lowered under mutex_
    std::mutex mutex_;
    std::condition_variable workers_cv_;
    std::condition_variable walkers_cv_;
    std::size_t idle_workers_ = 0;
    std::size_t idle_walkers_ = 0;
    std::vector<ContentJob> jobs_;      // a heap by after(); only jobs a worker may take now
    std::vector<ContentJob> sorted_;    // the code files once the walk is over, the next one last
    // Code files queued while walkers run, one vector per folder: setting them aside takes no
    // copy and no growth of a large block under the lock.
    std::vector<std::vector<ContentJob>> later_;
    std::size_t later_count_ = 0;
    std::vector<PendingFolder> folders_;  // a stack: the last pushed is listed next
    std::vector<Walk> walks_;
};

}  // namespace brisklet::content
