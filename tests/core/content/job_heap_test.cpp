// The job heap's waiting and waking: idle workers take every job pushed after they went to sleep,
// sleep through code files queued during the walk, and leave when stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/content/job_heap.h"

using namespace brisklet::content;

namespace {

constexpr std::size_t kWorkers = 3;

ContentJob job_of(int job_class, std::uint64_t modified) {
    ContentJob job;
    job.path = std::to_string(job_class) + "-" + std::to_string(modified);
    job.job_class = static_cast<std::uint8_t>(job_class);
    job.modified = modified;
    return job;
}

// Workers that take jobs until the heap says there are none left, recording what they took.
struct Workers {
    JobHeap& heap;
    std::function<bool()> stopped;
    std::mutex mutex;
    std::condition_variable progressed;
    std::vector<std::string> taken;
    std::vector<std::thread> threads;

    Workers(JobHeap& heap, std::function<bool()> stopped = {}) : heap(heap), stopped(std::move(stopped)) {
        for (std::size_t i = 0; i < kWorkers; ++i)
            threads.emplace_back([this] {
                ContentJob job;
                PendingFolder folder;
                while (this->heap.next_for_worker(job, folder, this->stopped) == JobHeap::Next::Job) {
                    {
                        std::lock_guard lock(mutex);
                        taken.push_back(job.path);
                    }
                    progressed.notify_all();
                }
            });
    }
    ~Workers() { join(); }
    void join() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
    void wait_until_all_idle() {
        while (heap.idle_threads() != kWorkers) std::this_thread::yield();
    }
    void wait_until_taken(std::size_t count) {
        std::unique_lock lock(mutex);
        progressed.wait(lock, [&] { return taken.size() == count; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return taken;
    }
};

}  // namespace

TEST(JobHeap, IdleWorkersTakeEveryJobPushedAfterTheyWentIdle) {
    std::atomic<std::uint64_t> walkers{1};
    JobHeap heap(walkers);
    Workers workers(heap);
    std::uint64_t modified = 0;
    std::size_t documents = 0;
    std::size_t code = 0;
    // Each round pushes one folder once every worker sleeps: from one document to more documents
    // than workers, with a code file now and then, which must wait for the walk to end.
    for (int round = 0; round < 300; ++round) {
        workers.wait_until_all_idle();
        std::vector<ContentJob> jobs;
        const std::size_t count = 1 + static_cast<std::size_t>(round) % (kWorkers + 2);
        for (std::size_t i = 0; i < count; ++i) jobs.push_back(job_of(3, ++modified));
        if (round % 7 == 0) {
            jobs.push_back(job_of(1, ++modified));
            ++code;
        }
        documents += count;
        heap.push_folder(std::move(jobs));
        workers.wait_until_taken(documents);
    }
    // A folder of code files alone leaves everyone asleep.
    heap.push_folder({job_of(0, ++modified), job_of(1, ++modified)});
    code += 2;
    workers.wait_until_all_idle();
    EXPECT_EQ(workers.snapshot().size(), documents);
    EXPECT_EQ(heap.size(), code);

    heap.end_walker();
    workers.join();
    const std::vector<std::string> taken = workers.snapshot();
    ASSERT_EQ(taken.size(), documents + code);
    for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i][0] == '3', i < documents) << taken[i];
    EXPECT_EQ(heap.size(), 0u);
    EXPECT_EQ(heap.idle_threads(), 0u);
}

TEST(JobHeap, SleepingWorkersLeaveWhenStopped) {
    std::atomic<std::uint64_t> walkers{1};
    JobHeap heap(walkers);
    std::atomic<bool> stop{false};
    heap.push_folder({job_of(1, 1)});
    Workers workers(heap, [&] { return stop.load(); });
    workers.wait_until_all_idle();
    stop = true;
    heap.wake_all();
    workers.join();
    EXPECT_TRUE(workers.snapshot().empty());
    EXPECT_EQ(walkers.load(), 1u);

    // A stop test that is already true takes nothing, even from a full heap.
    heap.end_walker();
    ContentJob job;
    PendingFolder folder;
    EXPECT_EQ(heap.next_for_worker(job, folder, [] { return true; }), JobHeap::Next::End);
    EXPECT_EQ(heap.size(), 1u);
}

TEST(JobHeap, TheLastOfTwoWalkersReleasesTheCodeFiles) {
    std::atomic<std::uint64_t> walkers{2};
    JobHeap heap(walkers);
    heap.push_folder({job_of(1, 5), job_of(2, 1)});
    Workers workers(heap);
    workers.wait_until_taken(1);
    heap.end_walker();  // one walker still runs: the code file keeps waiting
    workers.wait_until_all_idle();
    EXPECT_EQ(workers.snapshot(), std::vector<std::string>{"2-1"});
    heap.push_folder({job_of(0, 9)});
    heap.end_walker();
    workers.join();
    auto taken = workers.snapshot();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], "2-1");
    std::sort(taken.begin() + 1, taken.end());
    EXPECT_EQ(taken, (std::vector<std::string>{"2-1", "0-9", "1-5"}));
}
