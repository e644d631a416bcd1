// Building the scan tree from synthetic scanner records, and the queries that walk it.
// Counters: s_per_record (build time per raw record), bytes_per_node (arena, child lists
// and names), allocs_per_build (heap allocations made by the build itself).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <new>

#include "core/scan/scan_tree.h"
#include "core/scan/treemap.h"

namespace {

// Every global operator new in the process bumps this count, and BM_BuildTree reads it before and
// after the timed build, so the difference is the build's heap allocations.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; gcc takes malloc/free in
// replacement operators for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Relaxed ordering is enough because only the total matters, and BM_BuildTree reads it on the
    // thread that did the build.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request asks malloc for one byte, so each call returns its own non-null pointer;
    // when malloc fails this throws bad_alloc, as operator new must.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both delete forms go to free because the replacement new takes its memory from malloc; the sized
// form ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace brisklet {
namespace {

// A 64-bit xorshift generator; a zero state would stay zero forever, so it must be seeded with a
// nonzero value.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // below(n) needs n > 0 and gives 0..n-1, e.g. below(41) gives 0 to 40 files.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// A scan-like tree of about `records` files and folders: 0 to 40 files and 0 to 6
// subfolders per folder, sizes spread over many orders of magnitude, a third of the
// folders with a small-file bucket. Names fit the string's inline buffer, as most do.
scan::RawFolder synthetic(std::size_t records) {
    // The fixed seed makes every call with the same `records` build the same tree, so
    // BM_BuildTree's fresh trees match the cached tree_of tree.
    Random rng{0x9E3779B97F4A7C15ull};
    scan::RawFolder top;
    top.name = "root";
    // The root counts as the first record.
    std::size_t made = 1;
    // Folders are filled breadth-first through pointers into their parents' `folders` vectors; the
    // pointers stay valid because each vector is resized once, before its children are queued, and
    // never grows again.
    std::deque<scan::RawFolder*> pending{&top};
    while (!pending.empty()) {
        scan::RawFolder& folder = *pending.front();
        pending.pop_front();
        // Files are capped by the remaining budget, and the inner min keeps the subtraction from
        // wrapping when made exceeds records: with records 100, made 90 and a draw of 30, the
        // folder gets 10 files.
        const std::size_t files = std::min<std::size_t>(rng.below(41), records - std::min(records, made));
        made += files;
        folder.files.reserve(files);
        for (std::size_t i = 0; i < files; ++i) {
            // Sizes below 2^magnitude with magnitude 0..31 run from always 0 up to under 2^31
            // bytes.
            const std::uint64_t magnitude = rng.below(32);
            folder.files.push_back({"f" + std::to_string(rng.below(1'000'000)) + ".dat",
                                    rng.below(std::uint64_t{1} << magnitude), 1'600'000'000 + rng.below(100'000'000)});
        }
        if (rng.below(3) == 0) {
            folder.small_count = 1 + rng.below(50);
            folder.small_size = folder.small_count * rng.below(4096);
        }
        // Keep the tree growing until the budget is spent, then close every open folder.
        const std::size_t subfolders = made >= records ? 0 : (pending.empty() ? 1 + rng.below(6) : rng.below(7));
        // Capping at the remaining budget means subfolders never push made past records, and
        // forcing at least one subfolder when the queue is empty keeps the walk alive until the
        // budget is spent.
        folder.folders.resize(std::min(subfolders, records - made));
        made += folder.folders.size();
        for (scan::RawFolder& sub : folder.folders) {
            sub.name = "dir" + std::to_string(rng.below(100'000));
            sub.modified = 1'600'000'000;
            pending.push_back(&sub);
        }
    }
    return top;
}

// Counts each folder plus its files with an explicit stack, so deep trees do not recurse; this is
// the denominator of s_per_record.
std::size_t raw_records(const scan::RawFolder& top) {
    std::size_t count = 0;
    std::vector<const scan::RawFolder*> stack{&top};
    while (!stack.empty()) {
        const scan::RawFolder* f = stack.back();
        stack.pop_back();
        count += 1 + f->files.size();
        for (const scan::RawFolder& sub : f->folders) stack.push_back(&sub);
    }
    return count;
}

// One tree per record count is built once and kept in a function-local map, so the query
// benchmarks do not pay for the build; the returned reference stays valid as the map grows because
// the tree lives behind a unique_ptr.
const scan::ScanTree& tree_of(std::size_t records) {
    static std::map<std::size_t, std::unique_ptr<scan::ScanTree>> trees;
    auto& slot = trees[records];
    if (!slot) {
        slot = std::make_unique<scan::ScanTree>("/scan");
        (void)slot->add_folder(synthetic(records));
    }
    return *slot;
}

void BM_BuildTree(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    std::size_t raw_count = 0;
    std::uint64_t allocations = 0;
    double bytes_per_node = 0;
    for (auto _ : state) {
        // Generating, counting and constructing the empty tree stay outside the timing, so only
        // add_folder is measured.
        state.PauseTiming();
        scan::RawFolder raw = synthetic(records);
        raw_count = raw_records(raw);
        scan::ScanTree tree("/scan");
        const std::uint64_t before = g_allocations.load();
        state.ResumeTiming();

        auto root = tree.add_folder(std::move(raw));
        benchmark::DoNotOptimize(root);

        state.PauseTiming();
        // Read while paused, so each iteration overwrites the figures and the last build's values
        // are reported.
        allocations = g_allocations.load() - before;
        bytes_per_node = static_cast<double>(tree.memory_bytes()) / tree.node_count();
        state.ResumeTiming();
    }
    // An invariant rate multiplies by iterations and divides by time, and kInvert flips it:
    // 1,000,000 records over 3 iterations taking 1.5 s gives 0.5 µs per record.
    state.counters["s_per_record"] = benchmark::Counter(static_cast<double>(raw_count),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    state.counters["bytes_per_node"] = bytes_per_node;
    state.counters["allocs_per_build"] = static_cast<double>(allocations);
    // Taken from the cached tree, which the fixed seed makes the same shape as the trees built
    // above.
    state.counters["nodes"] = tree_of(records).node_count();
}

void BM_LargestFiles(benchmark::State& state) {
    const scan::ScanTree& tree = tree_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tree.largest_files());
    state.counters["s_per_node"] = benchmark::Counter(tree.node_count(), benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
}

void BM_Subtree(benchmark::State& state) {
    const scan::ScanTree& tree = tree_of(static_cast<std::size_t>(state.range(0)));
    const std::uint64_t min_size = tree.node(0).size / 1000;  // a ring chart's smallest visible segment
    std::size_t segments = 0;
    for (auto _ : state) {
        const scan::SubtreeNode ring = tree.subtree(0, 6, min_size);
        segments = ring.children.size();
        benchmark::DoNotOptimize(ring);
    }
    state.counters["top_segments"] = static_cast<double>(segments);
}

void BM_LayoutTreemap(benchmark::State& state) {
    const scan::ScanTree& tree = tree_of(static_cast<std::size_t>(state.range(0)));
    const scan::KnownPlaces places = {{"/scan/dir123", scan::PlaceType::documents}, {"/home/u/Downloads", scan::PlaceType::downloads}};
    std::size_t tiles = 0;
    for (auto _ : state) {
        // The layout is rebuilt inside the loop so every iteration starts with no tiles.
        scan::TreemapLayout layout{tree, places, 30'000, 6.0f, {}};
        scan::layout_treemap(layout, 0, 0, 0, 1920, 1080, 0, scan::PlaceType::other, tree.root(), std::nullopt);
        tiles = layout.tiles.size();
        benchmark::DoNotOptimize(layout.tiles);
    }
    state.counters["tiles"] = static_cast<double>(tiles);
}

// Three iterations only, since each one regenerates millions of records.
BENCHMARK(BM_BuildTree)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargestFiles)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Subtree)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutTreemap)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisklet
