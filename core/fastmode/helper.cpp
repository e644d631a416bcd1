#include "core/fastmode/helper.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "core/fastmode/frame.h"
#include "core/fastmode/wire_error.h"
#include "platform/bounded_workers.h"

namespace brisklet::fastmode {

namespace {

// The helper's state: one writer lock keeps frames whole, and the cancel flags of the running
// scans by request id.
struct HelperState {
    std::shared_ptr<platform::ByteStream> stream;
    std::mutex writer_lock;
    std::mutex scans_lock;
    std::map<std::uint32_t, std::shared_ptr<std::atomic<bool>>> scans;
    HelperWork work;
    std::uint64_t requests = 0;  // numbers the requests' keys

    // Write errors are ignored: a program that has gone shows as the end of data to the loop.
    void reply(std::uint32_t id, const Response& response) {
        std::lock_guard guard(writer_lock);
        (void)send_response(*stream, id, response);
    }
    void progress(std::uint32_t id, const scan::ScanProgress& counters) {
        reply(id, response::Progress{counters.dirs.load(), counters.files.load(), counters.bytes.load()});
    }
    void scan_ended(std::uint32_t id, const std::shared_ptr<std::atomic<bool>>& flag) {
        std::lock_guard guard(scans_lock);
        auto at = scans.find(id);
        if (at != scans.end() && at->second == flag) scans.erase(at);
    }
};

void serve_scan(const std::shared_ptr<HelperState>& state, std::uint32_t id, const request::Scan& scan,
                const std::shared_ptr<std::atomic<bool>>& cancel) {
    auto counters = std::make_shared<scan::ScanProgress>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto every = state->work.progress_every;
    auto ticker = state->work.start_thread("", [state, id, counters, done, every] {
        for (;;) {
            const auto until = std::chrono::steady_clock::now() + every;
            while (!done->load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(every, std::chrono::milliseconds(10)));
            if (done->load()) return;
            state->progress(id, *counters);
        }
    });
    if (!ticker.ok()) {
        state->reply(id, response::Error{"could not start the progress thread: " + ticker.error().text});
        state->scan_ended(id, cancel);
        return;
    }
    // The first at once, from here: a ticker thread that is slow to be scheduled must not lose it.
    state->progress(id, *counters);
    auto tree = state->work.scan(scan.path, scan.limit, *counters, *cancel);
    done->store(true);
    ticker->join();
    state->progress(id, *counters);
    if (tree.ok()) {
        state->reply(id, response::Timings{counters->steps.snapshot()});
        state->reply(id, response::Tree{tree.take_value()});
    } else if (const std::string* reason = tree.error().param("refusal")) {
        state->reply(id, response::Refused{*reason, wire_error_text(tree.error())});
    } else {
        state->reply(id, response::Error{wire_error_text(tree.error())});
    }
    state->scan_ended(id, cancel);
}

void serve_search(const std::shared_ptr<HelperState>& state, std::uint32_t id, request::Search search) {
    search.limit = std::min(search.limit, kHelperSearchLimit);
    Result<response::Found> found = state->work.search(search);
    if (found.ok()) {
        state->reply(id, found.take_value());
    } else {
        state->reply(id, response::Error{wire_error_text(found.error())});
    }
}

}  // namespace

namespace {

// The requests' threads, named for their kind: at most kHelperRequestThreads hold requests
// (running or queued), kHelperRequestWorkers of them run at once; a request past them is
// answered at once. The last thread start's failure is kept to say why.
class RequestPool {
public:
    RequestPool(std::string name, const platform::ThreadStarter& start)
        : failure_(std::make_shared<Failure>()),
          pool_(platform::BoundedWorkers::Limits{.thread_name = name, .workers = kHelperRequestWorkers,
                                                 .cap = kHelperRequestThreads},
                [start, failure = failure_](std::string thread, std::function<void()> body) {
                    auto started = start(std::move(thread), std::move(body));
                    if (!started.ok()) {
                        const std::lock_guard hold(failure->lock);
                        failure->text = started.error().text;
                    }
                    return started;
                }) {}

    // Empty when the request runs or waits for a thread; else why it does not.
    std::string submit(std::uint64_t number, std::function<void()> work) {
        {
            const std::lock_guard hold(failure_->lock);
            failure_->text.clear();
        }
        if (pool_.submit("request " + std::to_string(number), platform::BoundedWorkers::Admit::kRefuseWhenFull,
                         std::move(work)))
            return {};
        const std::lock_guard hold(failure_->lock);
        return failure_->text.empty() ? "too many requests at once" : failure_->text;
    }

private:
    struct Failure {
        std::mutex lock;
        std::string text;
    };
    std::shared_ptr<Failure> failure_;
    platform::BoundedWorkers pool_;
};

}  // namespace

int serve_helper_requests(const std::shared_ptr<platform::ByteStream>& stream, const HelperWork& work) {
    auto state = std::make_shared<HelperState>();
    state->stream = stream;
    state->work = work;
    // Ended with the loop: requests still queued never run (their program has gone), running
    // ones end on their own threads.
    RequestPool scans("scan", work.start_thread);
    RequestPool searches("search", work.start_thread);
    BufferedReader reader(*stream, kHelperReadBuffer);
    for (;;) {
        auto next = decode_request(reader);
        if (!next.ok()) break;
        auto [id, request] = next.take_value();
        if (auto* scan = std::get_if<request::Scan>(&request)) {
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            {
                std::lock_guard guard(state->scans_lock);
                state->scans[id] = cancel;
            }
            const std::string refused = scans.submit(++state->requests, [state, id = id, scan = *scan, cancel] {
                serve_scan(state, id, scan, cancel);
            });
            if (!refused.empty()) {
                state->scan_ended(id, cancel);
                state->reply(id, response::Error{"could not start the scan: " + refused});
            }
        } else if (std::holds_alternative<request::Cancel>(request)) {
            std::lock_guard guard(state->scans_lock);
            if (auto at = state->scans.find(id); at != state->scans.end()) at->second->store(true);
        } else if (auto* search = std::get_if<request::Search>(&request)) {
            const std::string refused = searches.submit(++state->requests, [state, id = id, search = *search] {
                serve_search(state, id, search);
            });
            if (!refused.empty()) state->reply(id, response::Error{"could not start the search: " + refused});
        }
    }
    return 0;
}

}  // namespace brisklet::fastmode
