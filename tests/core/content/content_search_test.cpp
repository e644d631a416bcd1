// Content search end to end: walkers over a real folder tree, the job order, the hit sink,
// cancellation and the threads' priority, all through search_contents with a recording sink.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "core/content/content_search.h"
#include "core/content/document_text.h"
#include "core/content/hit_sink.h"
#include "tests/core/pdf/pdf_builder.h"
#include "platform/worker_thread.h"
#include "tests/support/hanging_fuse.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::content;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;

namespace fs = std::filesystem;

namespace {

const fs::path kSource(BRISKLET_SOURCE_DIR);

std::shared_ptr<const NeedleSet> needles(std::vector<std::string> terms) {
    auto set = build_needle_set(terms, 1252);
    EXPECT_TRUE(set);
    return std::make_shared<const NeedleSet>(set ? std::move(*set) : NeedleSet{});
}

struct Recorder {
    std::mutex mutex;
    std::vector<std::string> hits;
    std::function<bool(const std::string&)> then;  // answers for the sink when set

    ContentSink sink() {
        return [this](const std::string& path) {
            {
                std::lock_guard lock(mutex);
                hits.push_back(path);
            }
            return then ? then(path) : true;
        };
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return hits;
    }
};

struct SearchRun {
    const std::shared_ptr<ContentStats> held_stats = std::make_shared<ContentStats>();
    const std::shared_ptr<std::atomic<bool>> held_cancel = std::make_shared<std::atomic<bool>>(false);
    ContentStats& stats = *held_stats;
    std::atomic<bool>& cancel = *held_cancel;
    std::atomic<bool> done{false};
    Recorder recorder;

    // Hits as paths relative to `base`, sorted.
    std::set<std::string> search(const std::vector<fs::path>& roots, std::vector<std::string> terms,
                                 ContentOptions options, const fs::path& base) {
        std::vector<std::string> root_texts;
        for (const fs::path& r : roots) root_texts.push_back(r.string());
        search_contents(root_texts, needles(std::move(terms)), held_cancel, held_stats, recorder.sink(), done,
                        std::move(options));
        std::set<std::string> out;
        for (const std::string& hit : recorder.snapshot()) out.insert(fs::path(hit).lexically_relative(base).string());
        return out;
    }
};

ContentOptions drive_top(bool yes, unsigned workers = 2) {
    ContentOptions options;
    options.workers = workers;
    options.is_drive_top = [yes](const std::string&) { return yes; };
    return options;
}

// A tree holding what the walker must prune or skip, with "term" in every file that has text.
void make_tree(const fs::path& root) {
    write_file(root / "docs/report.txt", "the term in prose");
    write_file(root / "docs/cache/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
    write_file(root / "docs/cache/hit.txt", "term");
    write_file(root / "docs/cache/deeper/hit.txt", "term");
    write_file(root / "Node_Modules/lib/index.js", "term");
    write_file(root / "go/pkg/mod/example.com/x.go", "term");
    write_file(root / "other/mod/x.go", "term");
    write_file(root / ".git/config", "term");
    write_file(root / ".bashrc", "export term=1");
    write_file(root / "name.", "term");
    write_file(root / "archive.tar.gz", "term");
    write_file(root / "~$x.docx", "term");
    write_file(root / "notes.txt", "");
    write_file(root / "Windows/system.ini", "term");
    write_file(root / "$RECYCLE.BIN/x.txt", "term");
    write_file(root / "usr/share/x.txt", "term");
    write_file(root / "backup/Windows/old.ini", "term");
    write_file(root / "backup/usr/x.txt", "term");
    write_file(root / "legacy.doc", std::string("\xd0\xcf\x11\xe0t\0e\0r\0m\0", 12));
    write_file(root / "page.unknownext", "term");
    // Extension-less files are read up to 1 MiB only.
    write_file(root / "bare-early", "term" + std::string(2 << 20, 'a'));
    write_file(root / "bare-late", std::string((1 << 20) + 16, 'a') + "term");
    // A sparse 70 MiB presentation is never opened.
    write_file(root / "big.pptx", "");
    fs::resize_file(root / "big.pptx", 70ull << 20);
    ASSERT_EQ(mkfifo((root / "fifo.txt").c_str(), 0600), 0);
    fs::create_directory_symlink("loop", root / "loop");
    fs::create_directory_symlink(root / "docs", root / "docs-link");
    fs::create_symlink(root / "docs/report.txt", root / "link.txt");
}

// Jobs named "class-modified".
std::vector<ContentJob> make_jobs(std::initializer_list<std::pair<int, int>> classes_and_times) {
    std::vector<ContentJob> jobs;
    for (auto [cls, modified] : classes_and_times) {
        ContentJob job;
        job.path = std::to_string(cls) + "-" + std::to_string(modified);
        job.job_class = static_cast<std::uint8_t>(cls);
        job.modified = static_cast<std::uint64_t>(modified);
        jobs.push_back(job);
    }
    return jobs;
}

int thread_nice(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: state is the 3rd, nice the 19th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {}
    return std::stoi(field);
}

}  // namespace

TEST(ContentSearch, WalkerPrunesAndClassifies) {
    TempDir dir;
    make_tree(dir.path());
    {
        SearchRun run;
        const auto hits = run.search({dir.path()}, {"TERM"}, drive_top(true), dir.path());
        const std::set<std::string> want{"docs/report.txt", "other/mod/x.go", ".bashrc", "backup/Windows/old.ini",
                                         "backup/usr/x.txt", "legacy.doc", "bare-early"};
        EXPECT_EQ(hits, want);
        EXPECT_EQ(run.stats.files_queued.load(), 8u);  // the hits and bare-late
        EXPECT_EQ(run.stats.files_read.load(), 8u);
        EXPECT_EQ(run.stats.matches.load(), want.size());
        EXPECT_EQ(run.stats.documents_queued.load(), 3u);  // the two .txt files and legacy.doc
        EXPECT_EQ(run.stats.documents_read.load(), 3u);
        EXPECT_EQ(run.stats.unreadable.load(), 0u);
        EXPECT_EQ(run.stats.walkers_running.load(), 0u);
        EXPECT_TRUE(run.done.load());
    }
    {
        // Not a drive's top: Windows and usr are ordinary folders there.
        SearchRun run;
        const auto hits = run.search({dir.path()}, {"term"}, drive_top(false), dir.path());
        EXPECT_TRUE(hits.count("Windows/system.ini") && hits.count("usr/share/x.txt") && hits.count("$RECYCLE.BIN/x.txt"));
    }
    {
        // A one-character CJK term leaves legacy Office files out of the walk.
        SearchRun run;
        const auto hits = run.search({dir.path()}, {"東", "term"}, drive_top(true), dir.path());
        EXPECT_TRUE(hits.empty());
        EXPECT_EQ(run.stats.files_queued.load(), 7u);
    }
}

TEST(ContentSearch, NamesThatAreNotUnicodeAreReadByTheirBytes) {
    TempDir dir;
    write_file(dir / "bad\xffname/notes.txt", "the term in a folder with the byte 0xff");
    write_file(dir / "r\xe9sum\xe9.txt", "term, in a file named in Latin-1");
    write_file(dir / "bad\xffname/other.md", "nothing");
    SearchRun run;
    EXPECT_EQ(run.search({dir.path()}, {"term"}, drive_top(false), dir.path()),
              (std::set<std::string>{"bad\xffname/notes.txt", "r\xe9sum\xe9.txt"}));
    EXPECT_EQ(run.stats.files_read.load(), 3u);
    EXPECT_EQ(run.stats.unreadable.load(), 0u);

    // Two such names that read alike as text are two files: only the one shown is dropped.
    ContentHitSink sink({"/x/a\xff.txt"}, 5);
    EXPECT_TRUE(sink.accept_content_hit("/x/a\xff.txt"));
    EXPECT_TRUE(sink.accept_content_hit("/x/a\xfe.txt"));
    EXPECT_EQ(sink.take_pending(), std::vector<std::string>{"/x/a\xfe.txt"});
}

TEST(ContentSearch, ClassificationTable) {
    struct Case {
        std::string_view name;
        bool raw_scan;
        std::optional<ContentKind> kind;
        std::uint64_t limit;
        bool document;
    };
    const Case cases[] = {
        {"a.DOCX", false, ContentKind::OfficeXml, 64ull << 20, true},
        {"a.ppsm", false, ContentKind::OfficeXml, 64ull << 20, true},
        {"a.pdf", false, ContentKind::Pdf, 256ull << 20, true},
        {"a.doc", true, ContentKind::RawScan, 256ull << 20, true},
        {"a.et", false, std::nullopt, 0, false},
        {"a.md", false, ContentKind::Text, 256ull << 20, true},
        {"a.rs", false, ContentKind::Text, 256ull << 20, false},
        {".bashrc", false, ContentKind::Text, 1ull << 20, false},
        {"Makefile", false, ContentKind::Text, 1ull << 20, false},
        {"name.", false, std::nullopt, 0, false},
        {"x.tar.gz", false, std::nullopt, 0, false},
        {"x.abcdefghijk", false, std::nullopt, 0, false},  // extension over 10 bytes
    };
    for (const Case& c : cases) {
        const auto got = classify_content_file(c.name, c.raw_scan);
        ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->kind, *c.kind) << c.name;
        EXPECT_EQ(got->limit, c.limit) << c.name;
        EXPECT_EQ(got->document, c.document) << c.name;
    }
    EXPECT_EQ(class_of(true, 8ull << 20), 3);
    EXPECT_EQ(class_of(true, (8ull << 20) + 1), 2);
    EXPECT_EQ(class_of(false, 1), 1);
    EXPECT_EQ(class_of(false, 9ull << 20), 0);
    for (auto [processors, workers] : {std::pair{0u, 2u}, {1u, 2u}, {5u, 2u}, {6u, 3u}, {7u, 3u}, {8u, 4u}, {64u, 4u}})
        EXPECT_EQ(content_worker_count(processors), workers) << processors;
}

TEST(ContentSearch, DocumentsThroughTheWorkers) {
    TempDir dir;
    fs::copy_file(kSource / "tests/fixtures/content/footnote.docx", dir / "a/footnote.docx",
                  (fs::create_directories(dir / "a"), fs::copy_options::none));
    fs::copy_file(kSource / "tests/fixtures/pdf/latin.pdf", dir / "a/latin.pdf");
    fs::copy_file(kSource / "tests/fixtures/pdf/enc-aes-256-userpw.pdf", dir / "a/locked.pdf");
    write_file(dir / "a/broken.xlsx", "not an archive");
    SearchRun run;
    EXPECT_EQ(run.search({dir.path()}, {"zephyrine"}, drive_top(false), dir.path()),
              std::set<std::string>{"a/footnote.docx"});
    EXPECT_EQ(run.stats.unreadable.load(), 2u);
    EXPECT_EQ(run.stats.documents_read.load(), 4u);
    const auto sizes = fs::file_size(dir / "a/footnote.docx") + fs::file_size(dir / "a/latin.pdf") +
                       fs::file_size(dir / "a/locked.pdf") + fs::file_size(dir / "a/broken.xlsx");
    EXPECT_EQ(run.stats.bytes_read.load(), sizes);

    SearchRun pdf;
    EXPECT_EQ(pdf.search({dir.path()}, {"Quarterly", "findings"}, drive_top(false), dir.path()),
              std::set<std::string>{"a/latin.pdf"});
}

// Documents whose text lies partly beyond a file's budget are named when the terms were not
// found in what was read; ordinary ones are read whole, and the budget is all given back.
TEST(ContentSearch, DocumentsCutShortByTheirBudgetAreNamed) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::copy_file(kSource / "tests/fixtures/content/footnote.docx", dir / "a/footnote.docx");
    fs::copy_file(kSource / "tests/fixtures/pdf/latin.pdf", dir / "a/latin.pdf");
    // One page of words, then one whose content inflates past what one stream may give.
    const std::string blanks = pdf_test::deflate_bytes(std::string(kPdfSearchContentStream + (1u << 20), ' '), 9);
    write_file(dir / "a/blown.pdf", pdf_test::PdfBuilder()
                                        .object(1, "<</Type/Catalog/Pages 2 0 R>>")
                                        .object(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2"
                                                   "/Resources<</Font<</F1 9 0 R>>>>>>")
                                        .object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
                                        .object(3, "<</Type/Page/Parent 2 0 R/Contents 10 0 R>>")
                                        .flate_stream(10, "BT /F1 12 Tf 10 10 Td (zephyrine harbour) Tj ET")
                                        .object(4, "<</Type/Page/Parent 2 0 R/Contents 11 0 R>>")
                                        .stream(11, blanks, "/Filter /FlateDecode")
                                        .trailer("<</Root 1 0 R>>")
                                        .build());
    struct Case {
        std::vector<std::string> terms;
        std::set<std::string> hits;
        std::set<std::string> cut_short;
    };
    const Case cases[] = {
        {{"zephyrine"}, {"a/footnote.docx", "a/blown.pdf"}, {}},
        {{"harbour", "Quarterly"}, {}, {"a/blown.pdf"}},
        {{"Quarterly", "findings"}, {"a/latin.pdf"}, {"a/blown.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terms.front());
        std::mutex lock;
        std::set<std::string> named;
        ContentOptions options = drive_top(false, 3);
        options.cut_short = [&](const std::string& path) {
            std::lock_guard guard(lock);
            named.insert(fs::path(path).lexically_relative(dir.path()).string());
        };
        SearchRun run;
        EXPECT_EQ(run.search({dir.path()}, c.terms, std::move(options), dir.path()), c.hits);
        EXPECT_EQ(named, c.cut_short);
        EXPECT_EQ(run.stats.cut_short.load(), c.cut_short.size());
    }
}

TEST(ContentSearch, HoldBudgetWaitsForRoomAndGivesUpWhenStopped) {
    HoldBudget budget(100);
    EXPECT_TRUE(budget.take(60, {}));
    EXPECT_TRUE(budget.take(500, [] { return true; }) == false);  // no room, and told to stop
    EXPECT_EQ(budget.held(), 60u);
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        taken = budget.take(70, {});
    });
    // It waits until the first share comes back.
    budget.give(60);
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(budget.held(), 70u);
    budget.give(70);
    EXPECT_EQ(budget.held(), 0u);
}

TEST(ContentSearch, CodeWaitsForTheWalkersAndNewerDocumentsComeFirst) {
    TempDir dir;
    write_file(dir / "a/old.txt", "term");
    write_file(dir / "a/code.cpp", "term");
    write_file(dir / "a/b/new.md", "term");
    fs::last_write_time(dir / "a/old.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));

    SearchRun run;
    std::mutex mutex;
    std::condition_variable seen;
    ContentOptions options = drive_top(false, 1);
    // The walker waits before the last folder until the worker has read the first document.
    options.before_folder = [&](const std::string& folder) {
        if (!folder.ends_with("/b")) return;
        std::unique_lock lock(mutex);
        seen.wait_for(lock, std::chrono::seconds(10), [&] { return !run.recorder.snapshot().empty(); });
    };
    run.recorder.then = [&](const std::string&) {
        seen.notify_all();
        return true;
    };
    run.search({dir.path()}, {"term"}, options, dir.path());
    std::vector<std::string> order;
    for (const std::string& hit : run.recorder.snapshot()) order.push_back(fs::path(hit).lexically_relative(dir.path()));
    // With one worker the order of hits is the order of reading: the code file, queued first,
    // waits until the walk is over, so the document found later goes before it.
    EXPECT_EQ(order, (std::vector<std::string>{"a/old.txt", "a/b/new.md", "a/code.cpp"}));

    std::atomic<std::uint64_t> walkers{1};
    JobHeap heap(walkers);
    heap.push_folder(make_jobs({{1, 50}, {3, 10}, {3, 30}, {2, 99}, {0, 70}}));
    heap.push_folder(make_jobs({{0, 90}, {1, 20}, {1, 80}}));
    // While the walker runs only the documents may be taken; the code files wait for its end.
    std::vector<std::string> popped;
    ContentJob job;
    PendingFolder folder;
    const auto take = [&] { return heap.next_for_worker(job, folder, {}) == JobHeap::Next::Job; };
    for (int i = 0; i < 3 && take(); ++i) popped.push_back(job.path);
    EXPECT_EQ(popped, (std::vector<std::string>{"3-30", "3-10", "2-99"}));
    EXPECT_EQ(heap.size(), 5u);
    heap.end_walker();
    EXPECT_EQ(walkers.load(), 0u);
    // Jobs queued after the walk take their place among those set aside during it.
    heap.push_folder(make_jobs({{1, 60}, {2, 5}}));
    while (take()) popped.push_back(job.path);
    EXPECT_EQ(popped, (std::vector<std::string>{"3-30", "3-10", "2-99", "2-5", "1-80", "1-60", "1-50", "1-20", "0-90",
                                                "0-70"}));
}

TEST(ContentSearch, TwoRootsWalkAtOnce) {
    TempDir dir;
    write_file(dir / "one/x.txt", "term");
    write_file(dir / "two/y.txt", "term");
    SearchRun run;
    std::mutex mutex;
    std::condition_variable arrived;
    int at_barrier = 0;
    bool both = false;
    std::uint64_t running_while_both = 0;
    ContentOptions options = drive_top(false);
    // Each walker waits at its root until the other has reached its own.
    options.before_folder = [&](const std::string& folder) {
        if (!folder.ends_with("/one") && !folder.ends_with("/two")) return;
        std::unique_lock lock(mutex);
        if (++at_barrier == 2) {
            both = true;
            running_while_both = run.stats.walkers_running.load();
            arrived.notify_all();
        }
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return both; });
    };
    const auto hits = run.search({dir / "one", dir / "two"}, {"term"}, options, dir.path());
    EXPECT_TRUE(both);
    EXPECT_EQ(running_while_both, 2u);
    EXPECT_EQ(hits, (std::set<std::string>{"one/x.txt", "two/y.txt"}));
    EXPECT_EQ(run.stats.walkers_running.load(), 0u);
}

TEST(ContentSearch, HitSinkDropsShownPathsAndStopsAtTheLimit) {
    ContentHitSink sink({"/Home/Ünïcode/A.txt", "/x/b.txt"}, 2);
    EXPECT_TRUE(sink.accept_content_hit("/home/ünïcode/a.TXT"));  // shown already: not counted
    EXPECT_TRUE(sink.accept_content_hit("/x/c.txt"));
    EXPECT_TRUE(sink.take_pending() == std::vector<std::string>{"/x/c.txt"});
    EXPECT_TRUE(sink.accept_content_hit("/x/d.txt"));
    EXPECT_FALSE(sink.more());
    EXPECT_FALSE(sink.accept_content_hit("/x/e.txt"));
    EXPECT_TRUE(sink.more());
    EXPECT_TRUE(sink.take_pending() == std::vector<std::string>{"/x/d.txt"});
    EXPECT_TRUE(sink.take_pending().empty());

    // A limit of 0 (300 names shown already): the first new hit sets more and ends the search.
    TempDir dir;
    for (int i = 0; i < 40; ++i) write_file(dir / ("f" + std::to_string(i) + ".txt"), "term");
    ContentHitSink full({(dir / "f0.txt").string()}, 0);
    const auto stats = std::make_shared<ContentStats>();
    std::atomic<bool> done{false};
    search_contents({dir.path().string()}, needles({"term"}), std::make_shared<std::atomic<bool>>(false), stats,
                    [&](const std::string& p) { return full.accept_content_hit(p); }, done, drive_top(false, 2));
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(full.more());
    EXPECT_TRUE(full.take_pending().empty());
    EXPECT_LE(stats->files_read.load(), 4u);  // the shown one, the refused one, one more in flight
}

TEST(ContentSearch, CancelEndsWalkersAndWorkersAtTheirNextStep) {
    TempDir dir;
    for (int i = 0; i < 30; ++i) write_file(dir / ("d" + std::to_string(i)) / "f.txt", "term");
    // Cancelled while a folder is being listed: every thread lists at most the folder it already
    // holds. While the root is listed there is no other folder to hold, so it is the last one
    // listed; at the third folder the two workers (which list folders while they have no file to
    // read) may each hold one more.
    for (auto [cancel_at, most] : {std::pair{1, 1}, {3, 5}}) {
        SearchRun run;
        std::atomic<int> listed{0};
        std::atomic<int> after_cancel{0};
        ContentOptions options = drive_top(false);
        options.before_folder = [&, cancel_at = cancel_at](const std::string&) {
            if (run.cancel.load()) ++after_cancel;
            if (++listed == cancel_at) run.cancel.store(true);
        };
        run.search({dir.path()}, {"term"}, options, dir.path());
        EXPECT_GE(listed.load(), cancel_at);
        EXPECT_LE(listed.load(), most) << cancel_at;
        EXPECT_LE(after_cancel.load(), most - cancel_at) << cancel_at;
        if (cancel_at == 1) {
            EXPECT_EQ(run.stats.files_read.load(), 0u);
        }
        EXPECT_TRUE(run.done.load());
    }
    {
        // Cancelled at the first hit: each worker finishes at most the file it holds.
        SearchRun run;
        run.recorder.then = [&](const std::string&) {
            run.cancel.store(true);
            return true;
        };
        run.search({dir.path()}, {"term"}, drive_top(false, 3), dir.path());
        EXPECT_LE(run.stats.files_read.load(), 3u);
        EXPECT_TRUE(run.done.load());
    }
}

namespace {

// One walker and a few workers on a context the test can look into; the thread that is about to
// list a folder whose path ends in `held` waits there until release().
struct HeldSearch {
    const std::shared_ptr<ContentStats> held_stats = std::make_shared<ContentStats>();
    const std::shared_ptr<std::atomic<bool>> held_cancel = std::make_shared<std::atomic<bool>>(false);
    ContentStats& stats = *held_stats;
    std::atomic<bool>& cancel = *held_cancel;
    ContentContext context{needles({"term"}), held_cancel, held_stats, drive_top(false)};
    Recorder recorder;
    ContentSink sink = recorder.sink();
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    bool holding = false;
    std::vector<std::thread> threads;

    HeldSearch(const fs::path& root, std::string held, int workers) {
        context.options.before_folder = [this, held](const std::string& folder) {
            if (!folder.ends_with(held)) return;
            std::unique_lock lock(mutex);
            holding = true;
            released.wait(lock, [&] { return go; });
        };
        stats.walkers_running = 1;
        threads.emplace_back([this, root] { walk_search_folders(context, root.string()); });
        for (int i = 0; i < workers; ++i) threads.emplace_back([this] {
            ReaderState reader;
            search_file_contents(context, sink, reader);
        });
    }
    ~HeldSearch() { finish(); }

    // Until one thread is held and every other one sleeps.
    void wait_until_only_held_runs() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (holding && context.heap.idle_threads() == threads.size() - 1) return;
            }
            std::this_thread::yield();
        }
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        released.notify_all();
    }
    void finish() {
        release();
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
    std::set<std::string> hits(const fs::path& base) {
        std::set<std::string> out;
        for (const std::string& hit : recorder.snapshot()) out.insert(fs::path(hit).lexically_relative(base).string());
        return out;
    }
};

}  // namespace

TEST(ContentSearch, IdleWorkersListFoldersButCodeWaitsForTheWholeWalk) {
    TempDir dir;
    write_file(dir / "top.cpp", "term");
    write_file(dir / "slow/notes.txt", "term");
    std::set<std::string> documents;
    for (int i = 0; i < 5; ++i) {
        const std::string path = "f" + std::to_string(i) + "/x.txt";
        write_file(dir / path, "term");
        documents.insert(path);
    }
    HeldSearch search(dir.path(), "/slow", 2);
    // One thread holds before "slow"; the others list every other folder and read what they
    // found there, but not the code file: the walk is not over while a folder is still held.
    search.wait_until_only_held_runs();
    EXPECT_EQ(search.hits(dir.path()), documents);
    EXPECT_EQ(search.stats.files_read.load(), documents.size());
    EXPECT_EQ(search.stats.walkers_running.load(), 1u);
    search.finish();
    documents.insert({"slow/notes.txt", "top.cpp"});
    EXPECT_EQ(search.hits(dir.path()), documents);
    EXPECT_EQ(search.stats.walkers_running.load(), 0u);
}

TEST(ContentSearch, CancelWakesThreadsSleepingThroughTheWalk) {
    TempDir dir;
    write_file(dir / "a/code.cpp", "term");
    write_file(dir / "a/b/more.cpp", "term");
    // Whoever lists the last folder holds before it, with only a code file queued, until the
    // three other threads sleep.
    HeldSearch search(dir.path(), "/b", 3);
    search.wait_until_only_held_runs();
    // Nobody tells the sleepers of the cancel: they learn it from the thread that lists the
    // folder, at its next step.
    search.cancel = true;
    search.finish();
    EXPECT_EQ(search.stats.walkers_running.load(), 0u);
    EXPECT_EQ(search.stats.files_read.load(), 0u);
    EXPECT_TRUE(search.recorder.snapshot().empty());
}

TEST(ContentSearch, AFileSystemMountedOnAFolderAfterItWasListedIsNotEntered) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    // The mounts stay in a namespace of this test program's own.
    static const bool isolated =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!isolated) GTEST_SKIP() << "cannot make a mount namespace of its own";
    TempDir dir;
    write_file(dir / "a/below.txt", "term");
    write_file(dir / "b.txt", "term");
    SearchRun run;
    ContentOptions options = drive_top(false);
    std::atomic<bool> mounted{false};
    // Between the listing that showed "a" as a plain folder and its opening, a file system is
    // mounted on it.
    options.before_folder = [&](const std::string& folder) {
        if (!folder.ends_with("/a")) return;
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) return;
        mounted = true;
        write_file(fs::path(folder) / "above.txt", "term");
    };
    const auto hits = run.search({dir.path()}, {"term"}, options, dir.path());
    if (mounted) umount2((dir / "a").c_str(), MNT_DETACH);
    ASSERT_TRUE(mounted);
    EXPECT_EQ(hits, std::set<std::string>{"b.txt"});
}

TEST(ContentSearch, ThreadsRunAtBackgroundPriority) {
    TempDir dir;
    write_file(dir / "f.txt", "term");
    const int caller_nice = thread_nice(platform::current_thread_id());
    SearchRun run;
    std::atomic<int> walker_nice{0}, worker_nice{0}, worker_io{0};
    ContentOptions options = drive_top(false);
    options.before_folder = [&](const std::string&) { walker_nice = thread_nice(platform::current_thread_id()); };
    run.recorder.then = [&](const std::string&) {
        const long tid = platform::current_thread_id();
        worker_nice = thread_nice(tid);
        worker_io = static_cast<int>(syscall(SYS_ioprio_get, 1, tid));
        return true;
    };
    run.search({dir.path()}, {"term"}, options, dir.path());
    EXPECT_EQ(walker_nice.load(), 19);
    EXPECT_EQ(worker_nice.load(), 19);
    EXPECT_EQ(worker_io.load() >> 13, 3);  // the idle class
    EXPECT_EQ(thread_nice(platform::current_thread_id()), caller_nice) << "the caller's own thread keeps its priority";
}

namespace {

std::size_t process_threads() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

}  // namespace

// Searches whose every root holds its walk (as on a drive that stopped answering): whatever the
// number of searches and roots, their walkers and workers hold at most the shared threads' cap,
// and each root that got no thread is named left out instead of read or waited for.
TEST(ContentSearch, ManySearchesOfManyRootsStayWithinTheThreadCap) {
    constexpr std::size_t kSearches = 3;
    constexpr std::size_t kRoots = kContentWorkers / 2;
    TempDir dir;
    std::vector<std::vector<std::string>> roots(kSearches);
    std::set<std::string> every_file;
    for (std::size_t s = 0; s < kSearches; ++s)
        for (std::size_t r = 0; r < kRoots; ++r) {
            const fs::path root = dir / ("s" + std::to_string(s)) / ("r" + std::to_string(r));
            write_file(root / "f.txt", "term");
            roots[s].push_back(root.string());
            every_file.insert((root / "f.txt").string());
        }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t held = 0;
    std::set<std::string> left_out;
    bool released = false;
    const std::size_t threads_before = process_threads();
    Recorder recorder;
    std::vector<std::thread> searches;
    for (std::size_t s = 0; s < kSearches; ++s) {
        ContentOptions options = drive_top(false, 2);
        options.before_folder = [&](const std::string&) {
            std::unique_lock lock(mutex);
            ++held;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        };
        options.left_out = [&](const std::string& root) {
            std::lock_guard lock(mutex);
            left_out.insert(root);
            changed.notify_all();
        };
        searches.emplace_back([&, s, options = std::move(options)]() mutable {
            const auto stats = std::make_shared<ContentStats>();
            std::atomic<bool> done{false};
            search_contents(roots[s], needles({"term"}), std::make_shared<std::atomic<bool>>(false), stats,
                            recorder.sink(), done, std::move(options));
            EXPECT_TRUE(done.load());
            EXPECT_EQ(stats->walkers_running.load(), 0u);
        });
    }
    {
        // Every root is held at its top folder or named.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held + left_out.size() == kSearches * kRoots; });
        EXPECT_LE(held, kContentWorkers);
        EXPECT_GE(left_out.size(), kSearches * kRoots - kContentWorkers);
        EXPECT_LE(process_threads(), threads_before + kSearches + kContentThreads);
        released = true;
        changed.notify_all();
    }
    for (std::thread& t : searches) t.join();

    // Each root held was read once released; none named was.
    std::set<std::string> read;
    for (const std::string& hit : recorder.snapshot()) EXPECT_TRUE(read.insert(hit).second) << hit;
    std::set<std::string> unread;
    for (const std::string& root : left_out) unread.insert((fs::path(root) / "f.txt").string());
    std::set<std::string> all = read;
    all.insert(unread.begin(), unread.end());
    EXPECT_EQ(all, every_file);
    EXPECT_EQ(read.size() + unread.size(), every_file.size());

    // Every thread comes back (a worker is idle again just after its work's end) and takes the
    // next search.
    const auto threads = content_threads();
    for (auto counts = threads->counts(); counts.idle != counts.workers; counts = threads->counts())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(threads->counts().let_go, 0u);
    EXPECT_LE(threads->counts().workers, kContentWorkers);
    SearchRun run;
    EXPECT_EQ(run.search({roots[0][0]}, {"term"}, drive_top(false), dir.path()),
              std::set<std::string>{"s0/r0/f.txt"});
}

// A search cancelled while one of its threads is held (as by a drive that stopped answering)
// returns without waiting for it: the held thread is let go, its place is taken by a new worker
// up to the pool's cap, and when it comes back it finds what it touches still there.
TEST(ContentSearch, ACancelledSearchLetsItsHeldThreadGoAndAnotherTakesItsPlace) {
    TempDir dir;
    write_file(dir / "held/f.txt", "term");
    write_file(dir / "other/f.txt", "term");
    // Two workers: a walker and a reader fill it; one more thread may stand for one let go.
    const auto pool = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{.thread_name = "content-test", .workers = 2, .cap = 3});

    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool go = false;
        bool came_back = false;
    };
    const auto held = std::make_shared<Held>();
    SearchRun first;
    ContentOptions options = drive_top(false, 1);
    options.threads = pool;
    options.before_folder = [held](const std::string& folder) {
        if (!folder.ends_with("held")) return;
        std::unique_lock lock(held->mutex);
        held->holding = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->go; });
        held->came_back = true;
    };
    std::thread search([&] {
        std::vector<std::string> roots{(dir / "held").string()};
        search_contents(roots, needles({"term"}), first.held_cancel, first.held_stats,
                        [](const std::string&) { return true; }, first.done, options);
    });
    {
        std::unique_lock lock(held->mutex);
        held->changed.wait(lock, [&] { return held->holding; });
    }
    first.cancel = true;
    search.join();  // would wait for ever for the held thread before
    EXPECT_TRUE(first.done.load());
    EXPECT_EQ(pool->counts().let_go, 1u);

    // The pool is full of workers without the let-go one: a new worker takes its place.
    SearchRun second;
    ContentOptions next = drive_top(false, 1);
    next.threads = pool;
    std::vector<std::string> left_out;
    next.left_out = [&](const std::string& root) { left_out.push_back(root); };
    EXPECT_EQ(second.search({dir / "other"}, {"term"}, next, dir.path()), std::set<std::string>{"other/f.txt"});
    EXPECT_TRUE(left_out.empty());
    EXPECT_LE(pool->counts().threads(), 3u);

    // The held thread comes back to a search that has returned, and ends its work.
    {
        std::lock_guard lock(held->mutex);
        held->go = true;
        held->changed.notify_all();
    }
    for (auto counts = pool->counts(); counts.let_go != 0; counts = pool->counts())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(held->mutex);
    EXPECT_TRUE(held->came_back);
}

namespace {

// Big documents read through a fake that holds, until released, each one whose path ends in
// "held.pdf" (a reader stuck in the kernel on its drive); the others it reads at once. It notes
// every document it is handed.
struct BlockingDocuments {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> read;
    bool holding = false;
    bool go = false;

    std::function<DocumentMatch(const ContentJob&, const CancelTest&)> reader() {
        return [this](const ContentJob& job, const CancelTest&) {
            std::unique_lock lock(mutex);
            read.push_back(job.path);
            if (job.path.ends_with("held.pdf")) {
                holding = true;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            return DocumentMatch{MatchResult::NotMatched, false};
        };
    }
    void wait_holding() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        go = true;
        changed.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return read;
    }
};

ContentJob big_document(std::string path, std::uint64_t device) {
    ContentJob job;
    job.path = std::move(path);
    job.kind = ContentKind::Pdf;
    job.size = kSmallFile + 1;
    job.job_class = 2;
    job.device = device;
    return job;
}

}  // namespace

// A reader held on one drive's big document holds that drive's turn only: another drive's big
// documents are read meanwhile, and a reader waiting for the held drive's turn ends at the
// search's cancel without reading.
TEST(ContentSearch, AReaderHeldOnABigDocumentHoldsOnlyItsDriveAndNoWaitOutlastsTheCancel) {
    const auto held_cancel = std::make_shared<std::atomic<bool>>(false);
    ContentContext context{needles({"term"}), held_cancel, std::make_shared<ContentStats>()};
    BlockingDocuments documents;
    context.options.read_document = documents.reader();

    ReaderState buffer;
    std::thread stuck([&] {
        ReaderState own;
        EXPECT_EQ(read_content_job(context, big_document("/a/held.pdf", 1), own), MatchResult::NotMatched);
    });
    documents.wait_holding();
    EXPECT_EQ(read_content_job(context, big_document("/b/other.pdf", 2), buffer), MatchResult::NotMatched);
    ContentJob text;
    text.path = "/a/missing.txt";
    text.device = 1;
    EXPECT_EQ(read_content_job(context, text, buffer), MatchResult::Unreadable)
        << "a text file of the held drive waits for no turn";

    std::atomic<bool> waited_out{false};
    std::thread waiting([&] {
        ReaderState own;
        EXPECT_EQ(read_content_job(context, big_document("/a/next.pdf", 1), own), MatchResult::NotMatched);
        waited_out = true;
    });
    held_cancel->store(true);
    waiting.join();  // would wait for the held reader before
    EXPECT_TRUE(waited_out);
    documents.release();
    stuck.join();
    EXPECT_EQ(documents.seen(), (std::vector<std::string>{"/a/held.pdf", "/b/other.pdf"}));
}

TEST(ContentSearch, DriveTurnsAreOnePerDriveAndAWaitPastTheBoundGoesOnWithoutTheTurn) {
    DriveTurns turns(std::chrono::hours(1));
    auto first = turns.take(1, nullptr);
    ASSERT_TRUE(first && first->held());
    auto other = turns.take(2, nullptr);
    EXPECT_TRUE(other && other->held()) << "another drive's turn is its own";
    std::atomic<bool> stop{false};
    auto waiting = std::async(std::launch::async, [&] { return turns.take(1, [&] { return stop.load(); }); });
    stop = true;
    EXPECT_FALSE(waiting.get()) << "stopped while the turn was held: nothing";
    first.reset();
    auto again = turns.take(1, nullptr);
    EXPECT_TRUE(again && again->held()) << "given back, the turn is free";

    // A holder held past the bound: the next reader goes on without the turn.
    DriveTurns short_turns(std::chrono::milliseconds(1));
    auto holder = short_turns.take(1, nullptr);
    auto passed = short_turns.take(1, nullptr);
    ASSERT_TRUE(passed);
    EXPECT_FALSE(passed->held());
    holder.reset();
    EXPECT_TRUE(short_turns.take(1, nullptr)->held());
}

// With the drives' record, each reading holds a pass of its drive: while a drive's content
// share is out a reading of it waits, and ends without reading at the cancel, or as soon as the
// drive is recorded as not answering; another drive's readings go on.
TEST(ContentSearch, EachReadingHoldsItsDrivesPass) {
    platform::DriveAnswers drives(platform::DriveAnswers::Seams{
        .mountinfo = [] {
            return std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                               "2 1 0:50 / /mnt/a rw - fuseblk /dev/loop0 rw\n");
        },
    });
    const auto held_cancel = std::make_shared<std::atomic<bool>>(false);
    ContentContext context{needles({"term"}), held_cancel, std::make_shared<ContentStats>()};
    context.options.drives = &drives;
    ContentJob on_a;
    on_a.path = "/mnt/a/missing.txt";
    ContentJob on_root;
    on_root.path = "/missing/f.txt";
    ReaderState buffer;

    // Readings give their pass back: more of them than the share read one after another.
    for (std::size_t i = 0; i < kContentDriveShare + 2; ++i)
        EXPECT_EQ(read_content_job(context, on_a, buffer), MatchResult::Unreadable) << i;

    std::vector<platform::DriveAnswers::Pass> share;
    for (std::size_t i = 0; i < kContentDriveShare; ++i) share.push_back(*drives.enter("/mnt/a", kContentDriveShare, "content"));
    EXPECT_EQ(read_content_job(context, on_root, buffer), MatchResult::Unreadable) << "another drive reads";

    for (const bool cancel : {true, false}) {
        held_cancel->store(false);
        std::atomic<bool> ended{false};
        auto waiting = std::async(std::launch::async, [&] {
            ReaderState own;
            auto result = read_content_job(context, on_a, own);
            ended = true;
            return result;
        });
        if (cancel) held_cancel->store(true);
        else drives.not_answering("/mnt/a");
        EXPECT_FALSE(waiting.get()) << (cancel ? "cancelled" : "the drive does not answer");
        EXPECT_TRUE(ended);
    }
    EXPECT_FALSE(read_content_job(context, on_a, buffer)) << "a drive known not to answer is not read";
}

// A drive whose folders answer and whose files' reads never do, beside one that answers: the
// search ends with every hit of the answering drive, names each file of the other as not read,
// takes that drive as not answering, and leaves no more of its readings held than its share.
TEST(ContentSearch, ADriveWhoseReadsHangHoldsOnlyItsOwnReadings) {
    if (brisklet::testing::ran_in_private_mounts()) return;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    TempDir dir;
    const fs::path answers = dir / "answers";
    const fs::path hangs = dir / "hangs";
    fs::create_directories(answers);
    fs::create_directories(hangs);
    ASSERT_EQ(mount("tmpfs", answers.c_str(), "tmpfs", 0, "size=16m"), 0);
    std::set<std::string> expected_hits;
    for (int i = 0; i < 100; ++i) {
        write_file(answers / ("d" + std::to_string(i % 7)) / ("hit-" + std::to_string(i) + ".txt"), "a term here");
        write_file(answers / ("d" + std::to_string(i % 5)) / ("miss-" + std::to_string(i) + ".txt"), "nothing");
        expected_hits.insert((answers / ("d" + std::to_string(i % 7)) / ("hit-" + std::to_string(i) + ".txt")).string());
    }
    std::vector<std::string> stuck_names;
    std::set<std::string> stuck_paths;
    for (int i = 0; i < 20; ++i) {
        stuck_names.push_back("stuck-" + std::to_string(i) + ".txt");
        stuck_paths.insert((hangs / stuck_names.back()).string());
    }

    // The pool outlives the drive: the readings it holds come back when the drive ends.
    const auto pool = std::make_shared<platform::BoundedWorkers>(platform::BoundedWorkers::Limits{
        .thread_name = "content-test", .workers = kContentWorkers, .cap = kContentThreads});
    brisklet::testing::HangingFuse fuse;
    ASSERT_TRUE(fuse.mount(hangs.string(), stuck_names, 4096));
    // Its folders answer, and so would a look at it: the look is told not to, so that what the
    // search recorded stays to be seen.
    platform::DriveAnswers drives(platform::DriveAnswers::Seams{
        .mountinfo =
            [] {
                std::ifstream in("/proc/self/mountinfo");
                return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            },
        .probe = [](const std::vector<std::string>& points) { return std::vector<bool>(points.size(), true); },
        .look = [](const std::string&) { return false; },
    });

    struct Named {
        std::mutex lock;
        std::multiset<std::string> files;
        std::vector<std::string> drives;
    };
    const auto named = std::make_shared<Named>();
    ContentOptions options = drive_top(false, 4);
    options.threads = pool;
    options.drives = &drives;
    options.not_read = [named](const std::string& path) {
        std::lock_guard guard(named->lock);
        named->files.insert(path);
    };
    options.drive_not_answering = [named](const std::string& mount_point) {
        std::lock_guard guard(named->lock);
        named->drives.push_back(mount_point);
    };
    SearchRun run;
    auto search = std::async(std::launch::async, [&] {
        search_contents({answers.string(), hangs.string()}, needles({"term"}), run.held_cancel, run.held_stats,
                        run.recorder.sink(), run.done, options);
    });
    // The drive's readings miss their deadline a few at a time, and the drive is given up after
    // kContentDriveMisses of them: forty deadlines are far more than that, and still an end
    // within the test's own time.
    const auto limit = kContentReadDeadline * 40;
    const bool ended = search.wait_for(limit) == std::future_status::ready;
    if (!ended) run.cancel = true;
    ASSERT_TRUE(ended) << "the search never ended";

    const auto hits = run.recorder.snapshot();
    EXPECT_EQ(std::set<std::string>(hits.begin(), hits.end()), expected_hits);
    EXPECT_EQ(hits.size(), expected_hits.size());
    {
        std::lock_guard guard(named->lock);
        EXPECT_EQ(named->files, std::multiset<std::string>(stuck_paths.begin(), stuck_paths.end()))
            << "each file of the hanging drive is named once";
        EXPECT_EQ(named->drives, std::vector<std::string>{hangs.string()});
    }
    EXPECT_EQ(run.stats.not_read.load(), stuck_paths.size());
    EXPECT_GE(fuse.reads_held(), 1u);
    EXPECT_LE(fuse.reads_held(), kContentDriveShare) << "a drive's held readings stay within its share";
    EXPECT_EQ(drives.not_answering_drives(), std::vector<std::string>{hangs.string()});
    EXPECT_TRUE(drives.answers((answers / "d0").string()));

    fuse.end();
    // The readings held come back once the drive is gone, and their threads with them.
    while (pool->counts().let_go != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    umount2(answers.c_str(), MNT_DETACH);
}

// A reading that reads nothing is let go once its thread is held (asleep in a call that does not
// come back), never while its thread works or waits for a processor, however long that takes: a
// reader starved on a busy machine looks, to the watch, like one that spins without reading.
TEST(ContentSearch, AReadingIsLetGoWhenItsThreadIsHeldNeverWhileItWorks) {
    TempDir dir;
    write_file(dir / "busy.docx", "document");
    write_file(dir / "held.docx", "document");
    platform::DriveAnswers drives(platform::DriveAnswers::Seams{
        .mountinfo = [] { return std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"); },
        .probe = [](const std::vector<std::string>& points) { return std::vector<bool>(points.size(), true); },
        .look = [](const std::string&) { return true; },
    });
    // The pool outlives the held reading, which comes back when the test lets it.
    const auto pool = std::make_shared<platform::BoundedWorkers>(platform::BoundedWorkers::Limits{
        .thread_name = "content-test", .workers = kContentWorkers, .cap = kContentThreads});
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool go = false;
        bool came_back = false;
    };
    const auto held = std::make_shared<Held>();
    struct Named {
        std::mutex mutex;
        std::vector<std::string> files;
        std::vector<std::string> drives;
    };
    const auto named = std::make_shared<Named>();
    ContentOptions options = drive_top(false, 2);
    options.threads = pool;
    options.drives = &drives;
    // The busy reading works past the deadline without reading a byte; the held one
    // sleeps until it is let go.
    options.read_document = [held](const ContentJob& job, const CancelTest&) {
        if (job.path.ends_with("busy.docx")) {
            const auto until = std::chrono::steady_clock::now() + kContentReadDeadline + 4 * kContentThreadLook;
            volatile std::uint64_t spins = 0;
            while (std::chrono::steady_clock::now() < until) spins = spins + 1;
            return DocumentMatch{MatchResult::Matched, false};
        }
        std::unique_lock lock(held->mutex);
        held->changed.wait(lock, [&] { return held->go; });
        held->came_back = true;
        return DocumentMatch{MatchResult::Matched, false};
    };
    options.not_read = [named](const std::string& path) {
        std::lock_guard lock(named->mutex);
        named->files.push_back(path);
    };
    options.drive_not_answering = [named](const std::string& mount_point) {
        std::lock_guard lock(named->mutex);
        named->drives.push_back(mount_point);
    };
    SearchRun run;
    EXPECT_EQ(run.search({dir.path()}, {"term"}, options, dir.path()), std::set<std::string>{"busy.docx"});
    {
        std::lock_guard lock(named->mutex);
        EXPECT_EQ(named->files, std::vector<std::string>{(dir / "held.docx").string()});
        EXPECT_TRUE(named->drives.empty()) << "one reading let go is no drive given up";
    }
    EXPECT_EQ(run.stats.not_read.load(), 1u);

    {
        std::lock_guard lock(held->mutex);
        held->go = true;
        held->changed.notify_all();
    }
    while (pool->counts().let_go != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(held->mutex);
    EXPECT_TRUE(held->came_back);
}

// A root that was a drive's mount point as the search began, and whose drive is gone (or another
// is there) when its walk begins, is named as gone and not walked: its empty mount point would
// read as nothing found. A root that was no mount point, and one whose drive stays, are walked.
TEST(ContentSearch, ARootWhoseDriveWentAwayBeforeItsWalkIsNamedAsGone) {
    TempDir dir;
    for (const char* root : {"gone", "other", "kept", "plain"}) write_file(dir / root / "hit.txt", "term");
    const auto line = [&](int id, const char* root, const char* device) {
        return std::to_string(id) + " 1 " + device + " / " + (dir / root).string() + " rw - ext4 /dev/x rw\n";
    };
    const std::string before = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n" + line(2, "gone", "0:41") + line(3, "other", "0:42") +
                               line(4, "kept", "0:43");
    const std::string after = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n" + line(3, "other", "0:99") + line(4, "kept", "0:43");
    auto reads = std::make_shared<std::atomic<int>>(0);
    ContentOptions options = drive_top(false, 2);
    options.mounts = [reads, before, after] { return platform::parse_mountinfo(reads->fetch_add(1) == 0 ? before : after); };
    std::vector<std::string> gone;
    options.drive_gone = [&](const std::string& root) { gone.push_back(root); };
    SearchRun run;
    const auto hits = run.search({dir / "gone", dir / "other", dir / "kept", dir / "plain"}, {"term"}, options, dir.path());
    EXPECT_EQ(hits, (std::set<std::string>{"kept/hit.txt", "plain/hit.txt"}));
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{(dir / "gone").string(), (dir / "other").string()}));
    EXPECT_TRUE(run.done.load());
}

// A drive unmounted while its files are read (lazily: what was opened still reads it) is named
// as gone once the search ends; a drive that stays is not.
TEST(ContentSearch, ADriveUnmountedDuringTheSearchIsNamedAsGone) {
    if (brisklet::testing::ran_in_private_mounts()) return;
    for (const bool unmount : {true, false}) {
        SCOPED_TRACE(unmount ? "unmounted" : "kept");
        TempDir dir;
        const fs::path drive = dir / "drive";
        fs::create_directories(drive);
        ASSERT_EQ(mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=4m"), 0);
        for (int i = 0; i < 40; ++i) write_file(drive / ("d" + std::to_string(i % 4)) / ("hit-" + std::to_string(i) + ".txt"), "term");
        std::vector<std::string> gone;
        std::atomic<bool> unmounted{false};
        ContentOptions options = drive_top(false, 2);
        options.drive_gone = [&](const std::string& root) { gone.push_back(root); };
        // The drive goes away as its second folder is about to be listed.
        std::atomic<int> folders{0};
        options.before_folder = [&](const std::string&) {
            if (unmount && folders.fetch_add(1) == 1) unmounted = umount2(drive.c_str(), MNT_DETACH) == 0;
        };
        SearchRun run;
        run.search({drive}, {"term"}, options, drive);
        if (!unmounted) umount2(drive.c_str(), MNT_DETACH);
        EXPECT_EQ(unmounted.load(), unmount);
        EXPECT_EQ(gone, unmount ? std::vector<std::string>{drive.string()} : std::vector<std::string>{});
        EXPECT_TRUE(run.done.load());
    }
}
