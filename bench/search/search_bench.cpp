// Name searches through the module and the index helper, timed from the `search` call to its
// "results" event. Prints one line per query and the p50 and p95 of all of them, in ms.
// Usage: bench_search HELPER ROUNDS QUERY...   (the index must already list the files)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "modules/search/search.h"

using namespace brisklet;

namespace {

struct Waiter {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::pair<std::uint64_t, std::size_t>> results;  // id, hits
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HELPER ROUNDS QUERY...\n", argv[0]);
        return 2;
    }
    const std::string helper = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));
    auto deps = modules::search::system_search_deps();
    auto slot_deps = brisklet::search::system_helper_slot_deps();
    slot_deps.start = [helper] { return platform::start_index_helper(helper, {}); };
    deps.run.slot = std::make_shared<brisklet::search::HelperSlot>(std::move(slot_deps));
    modules::SearchModule module(std::move(deps));

    Waiter waiter;
    ModuleContext context;
    context.module_id = "search.files";
    context.sink = std::make_shared<const std::function<void(std::string, std::string, Json)>>(
        [&waiter](std::string, std::string name, Json payload) {
            if (name != "results") return;
            std::lock_guard guard(waiter.lock);
            waiter.results = std::make_pair(payload["id"].get<std::uint64_t>(),
                                            payload.contains("hits") ? payload["hits"].size() : 0);
            waiter.changed.notify_all();
        });
    context.runner = std::make_shared<const std::function<void(MainThreadJob)>>([](MainThreadJob job) { job(); });
    if (!module.start(context).ok()) return 1;

    auto timed = [&](const std::string& query) -> std::pair<double, std::size_t> {
        const auto began = std::chrono::steady_clock::now();
        auto answer = module.call("search", Json{{"query", query}});
        if (!answer.ok()) return {-1, 0};
        const auto id = (*answer)["id"].get<std::uint64_t>();
        std::unique_lock lock(waiter.lock);
        waiter.changed.wait(lock, [&] { return waiter.results && waiter.results->first == id; });
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        return {ms, waiter.results->second};
    };

    timed(argv[3]);  // warm: the helper and its connection
    std::vector<double> all;
    for (int i = 3; i < argc; ++i) {
        std::vector<double> times;
        std::size_t hits = 0;
        for (int r = 0; r < rounds; ++r) {
            const auto [ms, n] = timed(argv[i]);
            times.push_back(ms);
            hits = n;
        }
        std::printf("query=%-12s hits=%-4zu best_ms=%.1f\n", argv[i], hits, *std::min_element(times.begin(), times.end()));
        all.insert(all.end(), times.begin(), times.end());
    }
    std::printf("brisklet search: p50_ms=%.1f p95_ms=%.1f\n", percentile(all, 0.5), percentile(all, 0.95));
    module.stop();
    return 0;
}
