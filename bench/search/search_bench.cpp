// Name search with fast mode off, as the program runs it (the module, the index helper and the
// desktop index), beside plocate -b -i -l 301 and fdfind on the same tree: every word typed a
// letter at a time, each round timing all keystrokes with each tool in turn.
// Ours is timed from the `search` call to its "results" event, and the helper's exchange alone
// beside it; the peers as a process per query.
// Usage: bench_search HELPER PLOCATE_DB TREE ROUNDS WORD...   (run.sh sets up the index first)
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "bench/common/timing.h"
#include "core/search/index_statement.h"
#include "modules/search/search.h"

using namespace brisklet;
using bench::Clock;
using bench::ms_since;
using bench::percentile;
using bench::timed_run;

namespace {

struct Waiter {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::pair<std::uint64_t, std::size_t>> results;  // id, hits
};

struct Series {
    const char* name;
    std::vector<double> ms;
};

// Lower-cased names of `tree` and everything below it, to tell how many hits each query should give.
std::vector<std::string> folded_names(const std::string& tree) {
    std::vector<std::string> out;
    const std::filesystem::path top(tree);
    std::vector<std::filesystem::path> all{top};  // the index holds the folder itself too
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) all.push_back(entry.path());
    for (const auto& path : all) {
        std::string name = path.filename().string();
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.push_back(std::move(name));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HELPER PLOCATE_DB TREE ROUNDS WORD...\n", argv[0]);
        return 2;
    }
    const std::string helper = argv[1], plocate_db = argv[2], tree = argv[3];
    const int rounds = std::max(1, std::atoi(argv[4]));
    std::vector<std::string> queries;
    for (int i = 5; i < argc; ++i)
        for (std::size_t n = 1; n <= std::string_view(argv[i]).size(); ++n) queries.emplace_back(argv[i], n);

    auto deps = modules::search::system_search_deps();
    auto slot_deps = brisklet::search::system_helper_slot_deps();
    slot_deps.start = [helper] { return platform::start_index_helper(helper, {}); };
    const auto slot = std::make_shared<brisklet::search::HelperSlot>(std::move(slot_deps));
    deps.run.slot = slot;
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

    auto search = [&](const std::string& query) -> std::pair<double, std::size_t> {
        const auto began = Clock::now();
        auto answer = module.call("search", Json{{"query", query}});
        if (!answer.ok()) return {-1, 0};
        const auto id = (*answer)["id"].get<std::uint64_t>();
        std::unique_lock lock(waiter.lock);
        waiter.changed.wait(lock, [&] { return waiter.results && waiter.results->first == id; });
        return {ms_since(began), waiter.results->second};
    };
    auto exchange = [&](const std::string& query) {
        const auto statement = brisklet::search::index_statement(query, false, std::nullopt);
        const auto began = Clock::now();
        (void)slot->exchange(*statement);
        return ms_since(began);
    };

    const std::vector<std::string> names = folded_names(tree);
    Series ours{"brisklet search (module, helper, index)"}, helper_only{"  of which the helper's exchange"},
        plocate{"plocate -b -i -l 301"}, fd{"fdfind -F -i --max-results 301"};
    // Each round times every keystroke with one tool, then with the next, so that one tool's
    // traces in the caches (fdfind reads every folder) never land on another's timing. Round 0
    // warms every tool (and the index's statements and pages) and is not counted.
    std::size_t wrong = 0;
    for (int r = 0; r <= rounds; ++r) {
        if (r == 1) {
            for (Series* s : {&ours, &helper_only, &plocate, &fd}) s->ms.clear();
        }
        for (const std::string& q : queries) {
            const auto [ms, hits] = search(q);
            ours.ms.push_back(ms);
            if (r > 0) continue;
            const auto holding = static_cast<std::size_t>(std::count_if(
                names.begin(), names.end(), [&](const std::string& n) { return n.find(q) != std::string::npos; }));
            const std::size_t want = std::min(holding, brisklet::search::kShownLimit);
            if (hits != want) ++wrong;
            std::printf("query=%-10s hits=%-4zu%s first_ms=%.1f\n", q.c_str(), hits,
                        hits == want ? "" : (" (want " + std::to_string(want) + ")").c_str(), ms);
        }
        for (const std::string& q : queries) helper_only.ms.push_back(exchange(q));
        for (const std::string& q : queries)
            plocate.ms.push_back(timed_run({"plocate", "-d", plocate_db, "-b", "-i", "-l", "301", q}));
        for (const std::string& q : queries)
            fd.ms.push_back(timed_run({"fdfind", "-F", "-i", "--max-results", "301", q, tree}));
    }
    std::printf("%zu keystrokes x %d rounds after one to warm up, on %zu names%s\n", queries.size(), rounds, names.size(),
                wrong ? (", " + std::to_string(wrong) + " with the wrong number of hits").c_str() : "");
    for (const Series* s : {&ours, &helper_only, &plocate, &fd})
        std::printf("%-40s p50_ms=%.1f p95_ms=%.1f\n", s->name, percentile(s->ms, 0.5), percentile(s->ms, 0.95));
    std::printf("ours / plocate: p50 %.2fx, p95 %.2fx\n", percentile(ours.ms, 0.5) / percentile(plocate.ms, 0.5),
                percentile(ours.ms, 0.95) / percentile(plocate.ms, 0.95));
    module.stop();
    return wrong ? 1 : 0;
}
