#pragma once

// A search module over fakes: a scripted index helper, fast mode, searches on real threads the
// test begins, other threads the test runs by hand, and a sink that keeps every event.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/search/search.h"
#include "tests/modules/support/fake_fast_seam.h"
#include "tests/support/fake_workers.h"

namespace brisklet::testing {

// What a helper child does on a read in place of its script: a reply, or nothing to go on
// with the script.
using ReadHook = std::function<std::optional<platform::HelperReply>(std::chrono::milliseconds wait)>;

// A helper child that answers from a shared script; an empty optional is a broken reply.
class ScriptedIndexChild final : public platform::IndexHelperChild {
public:
    ScriptedIndexChild(std::deque<std::optional<std::string>>* replies, std::vector<std::string>* sent,
                       const ReadHook* on_read, int* kills)
        : replies_(replies), sent_(sent), on_read_(on_read), kills_(kills) {}
    std::optional<std::string> send_line(std::string_view line, std::chrono::milliseconds) override {
        sent_->emplace_back(line);
        return std::nullopt;
    }
    platform::HelperReply read_reply(std::chrono::milliseconds wait) override {
        if (*on_read_) {
            if (auto hooked = (*on_read_)(wait)) return *hooked;
        }
        platform::HelperReply reply;
        std::optional<std::string> next;
        if (!replies_->empty()) {
            next = replies_->front();
            replies_->pop_front();
        }
        if (!next) {
            reply.error = "the helper's output ended";
            return reply;
        }
        reply.ok = true;
        reply.bytes = *next + '\x01';
        return reply;
    }
    void kill() override { ++*kills_; }
    int pid() const override { return 1; }

private:
    std::deque<std::optional<std::string>>* replies_;
    std::vector<std::string>* sent_;
    const ReadHook* on_read_;
    int* kills_;
};

// A read that finds nothing within its wait.
inline platform::HelperReply no_reply_yet() {
    platform::HelperReply reply;
    reply.timed_out = true;
    return reply;
}

// Fast mode's name search as the run reaches it: the paths it answers, or an error.
struct FakeFastSearch {
    bool index_error = false;
    std::vector<std::string> index_paths;
    std::vector<std::string> asked;
    std::uint32_t last_limit = 0;

    std::optional<std::string> last_root;

    std::vector<std::string> not_answering;  // drives the index names as left out
    std::uint32_t more_not_answering = 0;    // and those it counts without naming
    std::vector<std::string> refused;        // drives it names as refused: no index of theirs
    std::vector<std::string> not_looked_at;  // drives it names as not looked at yet
    std::uint32_t more_not_looked_at = 0;    // and those it counts without naming

    Result<fastmode::response::Found> search(const std::string& query, const std::optional<std::string>& root,
                                             std::uint32_t limit) {
        asked.push_back(query);
        last_limit = limit;
        last_root = root;
        if (index_error) return Message("error.elevated.failed").with("detail", "gone");
        fastmode::response::Found found{index_paths, not_answering, refused, more_not_answering};
        found.not_looked_at = not_looked_at;
        found.more_not_looked_at = more_not_looked_at;
        return found;
    }
};

// A helper's link that carries nothing: the run's fast search is the fake above.
inline fastmode::FastModeClient::Link idle_helper_link(bool index_ready) {
    auto pair = platform::connected_stream_pair();
    auto connection = std::make_shared<fastmode::HelperConnection>(std::move(pair.first));
    if (index_ready) connection->set_index_ready();
    return {true, connection};
}

class FakePicker final : public disk::FolderPicker {
public:
    void pick(disk::FolderPickOptions, disk::FolderPicked done) override { done(answer); }
    std::optional<std::string> answer;
};

// A content reading that waits at its gate until the test opens it, then takes the hits it
// was given. The gate outlives the reader, so a test can watch a reading its run let go.
struct ReadingGate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    bool ended = false;
    std::vector<std::string> roots;

    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    template <class Test>
    void wait_for(Test test) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return test(*this); });
    }
};

class GatedReader final : public modules::search::ContentReader {
public:
    // `left_out`: roots it leaves unread, as one with no thread for their walks, before the gate;
    // `cut_short`: documents it read only in part, and `gone`: roots whose drive went away, after
    // the gate.
    GatedReader(std::shared_ptr<ReadingGate> gate, std::vector<std::string> hits, std::vector<std::string> left_out = {},
                std::vector<std::string> cut_short = {}, std::vector<std::string> gone = {})
        : gate_(std::move(gate)),
          hits_(std::move(hits)),
          left_out_(std::move(left_out)),
          cut_short_(std::move(cut_short)),
          gone_(std::move(gone)) {}

    void read(const std::vector<std::string>& roots, std::shared_ptr<const std::atomic<bool>>,
              std::shared_ptr<modules::search::ContentSink> sink) override {
        for (const std::string& root : left_out_) sink->leave_out(root);
        {
            std::unique_lock guard(gate_->lock);
            gate_->roots = roots;
            gate_->entered = true;
            gate_->changed.notify_all();
            gate_->changed.wait(guard, [&] { return gate_->open; });
        }
        for (const std::string& hit : hits_) {
            sink->hits.accept_content_hit(hit);
            sink->files_read.fetch_add(1);
        }
        for (const std::string& path : cut_short_) sink->cut_short(path);
        for (const std::string& root : gone_) sink->drive_gone(root);
        std::lock_guard guard(gate_->lock);
        gate_->ended = true;
        gate_->changed.notify_all();
    }

private:
    std::shared_ptr<ReadingGate> gate_;
    std::vector<std::string> hits_;
    std::vector<std::string> left_out_;
    std::vector<std::string> cut_short_;
    std::vector<std::string> gone_;
};

// Content search whose plans come from `next`, oldest first; none once they run out.
class QueuedContentSearch final : public modules::search::ContentSearch {
public:
    std::unique_ptr<modules::search::ContentReader> plan(const std::vector<std::string>&) override {
        if (next.empty()) return nullptr;
        auto reader = std::move(next.front());
        next.pop_front();
        return reader;
    }
    std::deque<std::unique_ptr<modules::search::ContentReader>> next;
};

struct Event {
    std::string name;
    Json payload;
};

struct SearchFixture {
    std::deque<std::optional<std::string>> replies;
    std::vector<std::string> sent;
    int helper_starts = 0;
    int helper_kills = 0;
    ReadHook on_read;
    // The helper slot's clock.
    std::chrono::steady_clock::time_point slot_clock{};
    std::shared_ptr<FakeFastSeam> fast = std::make_shared<FakeFastSeam>();
    FakeFastSearch fast_search;
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    bool fast_covers = true;
    // The volumes the fast index holds (none while fast_covers is false); a root below one is
    // covered.
    std::vector<std::string> fast_volumes{"/n"};
    std::vector<disk::ScanTarget> places;
    std::map<std::string, std::string> env;
    std::set<std::string> folders;
    std::set<std::string> silent;  // paths whose file system does not answer
    std::vector<std::string> fixed_roots{"/"};
    int probes = 0;  // roots_answer calls
    std::shared_ptr<QueuedContentSearch> content = std::make_shared<QueuedContentSearch>();
    // The run's clock, moved only by its sleeps; each sleep then calls `on_sleep` when set.
    std::chrono::steady_clock::time_point clock{};
    std::function<void()> on_sleep;

    std::mutex lock;
    std::vector<Event> events;
    std::deque<std::pair<std::string, std::function<void()>>> threads;
    std::set<std::string> refused_threads;  // names whose start fails
    std::vector<std::string> opened;

    // Where the searches run: real threads, each held back until the test begins it, on a clock
    // that moves only when the test moves it.
    FakeThreads search_threads;
    std::shared_ptr<FakeWaiter> search_clock = std::make_shared<FakeWaiter>();
    std::shared_ptr<platform::BoundedWorkers> runs;

    std::unique_ptr<modules::SearchModule> module;
    // Where the content readings run: real threads, as in the program.
    std::shared_ptr<platform::BoundedWorkers> readings = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{.thread_name = "search-read",
                                         .workers = modules::search::kReadingWorkers,
                                         .cap = modules::search::kReadingThreads});

    SearchFixture() {
        brisklet::search::HelperSlotDeps slot_deps;
        slot_deps.start = [this] {
            ++helper_starts;
            return platform::HelperStart{std::make_unique<ScriptedIndexChild>(&replies, &sent, &on_read, &helper_kills), ""};
        };
        slot_deps.now = [this] { return slot_clock; };
        slot_deps.start_reaper = [](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
            return platform::WorkerThread();
        };
        slot_deps.sleep = [](std::chrono::seconds) {};

        modules::search::SearchDeps deps;
        deps.run.fast = fast;
        deps.run.fast_search = [this](const fastmode::FastModeClient::Link&, const std::string& query,
                                      const std::optional<std::string>& root, std::uint32_t limit) {
            return fast_search.search(query, root, limit);
        };
        deps.run.slot = std::make_shared<brisklet::search::HelperSlot>(std::move(slot_deps));
        deps.run.content = content;
        deps.run.fast_covers = [this](const std::string& root) {
            return fast_covers && std::any_of(fast_volumes.begin(), fast_volumes.end(),
                                              [&](const std::string& v) { return root.starts_with(v); });
        };
        deps.run.fast_volumes = [this] { return fast_covers ? fast_volumes : std::vector<std::string>{}; };
        deps.run.fixed_roots = [this] { return fixed_roots; };
        deps.run.roots_answer = [this](const std::vector<std::string>& roots) {
            ++probes;
            std::vector<bool> answers;
            for (const auto& root : roots) answers.push_back(silent.count(root) == 0);
            return answers;
        };
        deps.run.readings = readings;
        deps.run.now = [this] { return clock; };
        deps.run.sleep = [this](std::chrono::milliseconds d) {
            clock += d;
            if (on_sleep) on_sleep();
        };
        deps.picker = picker;
        search_threads.hold = true;
        search_clock->patient = true;
        runs = modules::search::search_run_workers(
            [this, start = search_threads.starter()](std::string name,
                                                     std::function<void()> body) -> SysResult<platform::WorkerThread> {
                if (refused_threads.count(name)) return SysError::from_errno("pthread_create", "", EAGAIN);
                return start(std::move(name), std::move(body));
            },
            search_clock);
        deps.runs = runs;
        deps.start_thread = [this](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
            if (refused_threads.count(name)) return SysError::from_errno("pthread_create", "", EAGAIN);
            threads.emplace_back(std::move(name), std::move(body));
            return platform::WorkerThread();
        };
        deps.places = [this] { return places; };
        deps.env = [this](std::string_view name) -> std::optional<std::string> {
            const auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        deps.is_directory = [this](const std::string& path) -> std::optional<bool> {
            if (silent.count(path)) return std::nullopt;
            return folders.count(path) != 0;
        };
        deps.open = [this](const std::string& path) -> Status {
            opened.push_back(path);
            return {};
        };
        deps.reveal = deps.open;
        module = std::make_unique<modules::SearchModule>(std::move(deps));
    }

    // The searches end before what they use goes; then the pool's threads end and are joined.
    ~SearchFixture() {
        module.reset();
        runs.reset();
    }

    Status start() {
        ModuleContext context;
        context.module_id = "search.files";
        context.sink = std::make_shared<const std::function<void(std::string, std::string, Json)>>(
            [this](std::string, std::string name, Json payload) {
                std::lock_guard guard(lock);
                events.push_back({std::move(name), std::move(payload)});
            });
        context.runner = std::make_shared<const std::function<void(MainThreadJob)>>([](MainThreadJob job) { job(); });
        return module->start(context);
    }

    Result<Json> call(const std::string& method, Json args = Json::object()) { return module->call(method, std::move(args)); }

    // Runs the started threads named `name`, oldest first; answers how many ran.
    int run_threads(const std::string& name) {
        int ran = 0;
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->first != name) {
                ++it;
                continue;
            }
            auto body = std::move(it->second);
            it = threads.erase(it);
            body();
            ++ran;
        }
        return ran;
    }
    // Begins the search threads started so far, and those started meanwhile, until no search
    // runs or waits (threads let go may still be out); answers how many were begun.
    std::size_t run_searches() {
        std::size_t begun = 0;
        for (;;) {
            begun += search_threads.release();
            if (searches_settled()) return begun;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool searches_settled() {
        const auto counts = runs->counts();
        return counts.queued == 0 && counts.standby == 0 && counts.idle == counts.workers &&
               search_threads.held_count() == 0;
    }

    std::vector<Event> named(const std::string& name) {
        std::lock_guard guard(lock);
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.name == name) out.push_back(e);
        return out;
    }

    std::vector<std::string> shown() {
        const auto& state = module->state();
        std::lock_guard guard(state->shown_lock);
        return state->shown;
    }
};

// A reply of the index: the URLs, each ended by a NUL.
inline std::string rows(const std::vector<std::string>& urls) {
    std::string out;
    for (const auto& u : urls) {
        out += u;
        out += '\0';
    }
    return out;
}

}  // namespace brisklet::testing
