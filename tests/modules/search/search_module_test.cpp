/*
 * Exercises the search module through SearchFixture, which takes calls by method name, plays
 * queued helper replies from `replies`, lets `on_read` hooks run inside the worker's exchange, and
 * moves fake clocks and fake threads by hand. Each test first calls `start()`, then sets what the
 * helper and fast mode answer, then calls `search`, and then drives the worker threads with
 * `run_searches()`. It judges the outcome from the emitted events (`named`), the statements
 * `sent`, and the paths now `shown()`. The `SearchRun` and `SearchHit` tests call
 * `merge_name_paths`, `stat_search_hit`, `display_folder` and `content_terms` directly.
 */
#include "modules/search/search.h"
#include "modules/search/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "core/search/index_statement.h"
#include "platform/encoding.h"
#include "tests/modules/search/search_fixture.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
using brisklet::testing::rows;
using brisklet::testing::idle_helper_link;
using brisklet::testing::SearchFixture;
using brisklet::testing::TempDir;

namespace {

// Waits for a state the search threads reach on their own; the verdicts never depend on how long.
template <class Predicate>
void wait_for(Predicate predicate) {
    while (!predicate()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Keeps hit order, so a comparison checks both which paths came back and in what rank.
std::vector<std::string> hit_paths(const Json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h["path"].get<std::string>());
    return out;
}

// A place to search whose root is its volume's.
disk::ScanTarget place(std::string id, std::string root) {
    // Setting `volume_root` to the same path makes each such place the root of its own volume.
    disk::ScanTarget target;
    target.id = std::move(id);
    target.root = target.volume_root = std::move(root);
    return target;
}

}  // namespace

// Both searches are accepted before any worker runs, so ids are handed out at call time (1, then
// 2) and only the newest statement, with scope `all` and therefore no root, ever reaches the
// helper.
TEST(SearchModule, OneWorkerRunsOnlyTheNewestSearch) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    f.replies = {rows({"file:///new/a", "file:///new/b"})};
    auto first = f.call("search", {{"query", "old"}});
    auto second = f.call("search", {{"query", "new"}, {"scope", "all"}});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, (Json{{"id", 1}}));
    EXPECT_EQ(*second, (Json{{"id", 2}}));

    EXPECT_EQ(f.run_searches(), 1u) << "one worker thread, not one per search";
    EXPECT_EQ(f.sent, (std::vector<std::string>{platform::base64_encode(*brisklet::search::index_statement("new", false, std::nullopt))}))
        << "the replaced search never reaches the helper";
    const auto results = f.named("results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].payload["id"], 2);
    EXPECT_EQ(hit_paths(results[0].payload["hits"]), (std::vector<std::string>{"/new/a", "/new/b"}));
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"/new/a", "/new/b"}));

    // Searches asked while the worker waits on the helper go to that worker, newest only.
    f.replies = {rows({"file:///late/x"}), rows({"file:///newest/x"})};
    // Only the first read triggers the nested searches; returning nullopt lets the exchange go on
    // with the queued replies.
    int asked = 0;
    f.on_read = [&](std::chrono::milliseconds) -> std::optional<platform::HelperReply> {
        if (asked++ > 0) return std::nullopt;
        for (const char* query : {"skipped", "newest"}) EXPECT_TRUE(f.call("search", {{"query", query}}).ok());
        // Two searches arrive while one run is in hand, yet only one waits: "newest" takes the
        // place of "skipped".
        EXPECT_EQ(f.runs->counts().queued, 1u) << "one search waits, in place of the other";
        return std::nullopt;
    };
    ASSERT_TRUE(f.call("search", {{"query", "late"}}).ok());
    f.run_searches();
    EXPECT_EQ(f.runs->counts().let_go, 0u);
    f.search_threads.wait_alive(1);
    // The two starts are the first worker and the watcher started for the run in hand;
    // `wait_alive(1)` waits until only one of them is still alive.
    EXPECT_EQ(f.search_threads.started, 2u) << "no worker was started meanwhile, only a watcher of the run in hand";
    const auto after = f.named("results");
    ASSERT_EQ(after.size(), 2u) << "the superseded run sent nothing";
    // Every accepted search takes an id: old=1, new=2, late=3, skipped=4, newest=5, so the result
    // of the "late" run was dropped once a newer search existed.
    EXPECT_EQ(after[1].payload["id"], 5);
    EXPECT_EQ(hit_paths(after[1].payload["hits"]), (std::vector<std::string>{"/newest/x"}));
    EXPECT_EQ(f.sent.size(), 3u);
}

// Each search id: held=1, a=2, b=3, next=4; the nested calls happen on the held worker's own
// thread, inside its first read.
TEST(SearchModule, AWorkerHeldInACancelledRunIsLetGoAndANewOneTakesTheNewest) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    f.replies = {rows({"file:///held/x"}), rows({"file:///next/x"})};
    int reads = 0;
    std::atomic<bool> held_done = false;
    // The first run is held inside its exchange, as by a file system that stopped answering.
    f.on_read = [&](std::chrono::milliseconds) -> std::optional<platform::HelperReply> {
        if (reads++ > 0) return std::nullopt;
        EXPECT_TRUE(f.call("search", {{"query", "a"}}).ok());
        // At 1ms short of `kWorkerLetGo` the held run is still given time, so "b" only replaces
        // the waiting search.
        f.search_clock->advance(modules::search::kWorkerLetGo - std::chrono::milliseconds(1));
        EXPECT_TRUE(f.call("search", {{"query", "b"}}).ok());
        EXPECT_EQ(f.runs->counts().let_go, 0u) << "a replaced run gets its time to end";
        EXPECT_EQ(f.search_threads.held_count(), 1u) << "only a watcher was started";
        // Reaching exactly `kWorkerLetGo` is enough: the next search lets the held worker go and
        // starts a new one.
        f.search_clock->advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(f.call("search", {{"query", "next"}}).ok());
        EXPECT_EQ(f.runs->counts().let_go, 1u) << "then its worker is let go";
        EXPECT_EQ(f.search_threads.held_count(), 2u) << "and another is started in its place";
        held_done = true;
        return std::nullopt;
    };
    ASSERT_TRUE(f.call("search", {{"query", "held"}}).ok());
    // Runs the held-back first worker; its hook performs the whole scenario above before it
    // returns.
    EXPECT_EQ(f.search_threads.release(), 1u);
    // `let_go` dropping back to 0 shows the let-go worker has come back out of its exchange.
    wait_for([&] { return held_done && f.runs->counts().let_go == 0; });
    EXPECT_TRUE(f.named("results").empty()) << "the let-go worker comes back and sends nothing";
    EXPECT_EQ(f.runs->counts().queued, 1u) << "and takes nothing";
    // The two threads run here are the replacement worker and the watcher, and only "next" (id 4)
    // is answered.
    EXPECT_EQ(f.run_searches(), 2u);
    const auto results = f.named("results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].payload["id"], 4);
    EXPECT_EQ(hit_paths(results[0].payload["hits"]), (std::vector<std::string>{"/next/x"}));
    // The bound caps live threads at one worker plus those allowed to be let go.
    EXPECT_LE(f.search_threads.most_alive, 1 + modules::search::kMaxWorkersLetGo);
}

// A run stopped while it waits on a drive that stopped answering, and no search asked after the
// next one: that search still starts once the held run is past its let-go deadline.
TEST(SearchModule, ASearchWaitingBehindAHeldRunStartsWithoutAnotherSearch) {
    // Here no search follows the waiting one, so only the watcher can start it: ids are held=1,
    // next=2, next=3.
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    f.replies = {rows({"file:///held/x"}), rows({"file:///next/x"})};
    int reads = 0;
    std::atomic<bool> held_done = false;
    f.on_read = [&](std::chrono::milliseconds) -> std::optional<platform::HelperReply> {
        if (reads++ > 0) return std::nullopt;
        EXPECT_TRUE(f.call("stop_reading").ok());
        EXPECT_TRUE(f.call("search", {{"query", "next"}}).ok());
        EXPECT_EQ(f.runs->counts().let_go, 0u) << "a replaced run gets its time to end";
        EXPECT_EQ(f.runs->counts().standby, 1u) << "one thread watches it";
        EXPECT_TRUE(f.call("search", {{"query", "next"}}).ok());
        EXPECT_EQ(f.search_threads.held_count(), 1u) << "one watcher, however many searches wait";

        // The watcher waits on the pool's clock until the held run passes its deadline, then
        // lets it go and takes the newest itself.
        EXPECT_EQ(f.search_threads.release(), 1u);
        // The clock is moved from inside the held run's read, so the run stays held while the
        // released watcher waits on the clock on another thread.
        f.search_clock->advance(modules::search::kWorkerLetGo - std::chrono::milliseconds(1));
        EXPECT_EQ(f.runs->counts().let_go, 0u);
        f.search_clock->advance(std::chrono::milliseconds(1));
        // The watcher has let the held run go, taken the newest search (id 3) itself and left
        // standby, all without a further search.
        wait_for([&] {
            const auto counts = f.runs->counts();
            return counts.let_go == 1 && counts.queued == 0 && counts.standby == 0;
        });
        held_done = true;
        return std::nullopt;
    };
    ASSERT_TRUE(f.call("search", {{"query", "held"}}).ok());
    EXPECT_EQ(f.search_threads.release(), 1u);
    wait_for([&] { return held_done && f.runs->counts().let_go == 0; });
    // Zero means no worker was left to run: the watcher answered the waiting search already.
    EXPECT_EQ(f.run_searches(), 0u);
    const auto results = f.named("results");
    ASSERT_EQ(results.size(), 1u) << "the let-go run comes back and sends nothing";
    EXPECT_EQ(results[0].payload["id"], 3);
    EXPECT_EQ(hit_paths(results[0].payload["hits"]), (std::vector<std::string>{"/next/x"}));
    f.search_threads.wait_alive(1);
    // The let-go run, back from its read, started nothing and sent nothing.
    EXPECT_EQ(f.search_threads.started, 2u) << "no thread besides the worker and its watcher";

    // A run that comes back in time takes the waiting search itself; its watcher just ends.
    bool asked = false;
    // Second scenario: ids first=4, late=5; "late" arrives during the run's first read, which then
    // returns in time.
    f.on_read = [&](std::chrono::milliseconds) -> std::optional<platform::HelperReply> {
        if (std::exchange(asked, true)) return std::nullopt;
        EXPECT_TRUE(f.call("search", {{"query", "late"}}).ok());
        EXPECT_EQ(f.search_threads.held_count(), 1u);
        return std::nullopt;
    };
    f.replies = {rows({"file:///first/x"}), rows({"file:///late/x"})};
    ASSERT_TRUE(f.call("search", {{"query", "first"}}).ok());
    wait_for([&] { return f.named("results").size() == 2; });
    // The one thread run here is the watcher, which finds its work taken and ends; `let_go` stays
    // 0.
    EXPECT_EQ(f.run_searches(), 1u);
    f.search_threads.wait_alive(1);
    EXPECT_EQ(f.runs->counts().let_go, 0u);
    const auto after = f.named("results");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].payload["id"], 5);
    EXPECT_EQ(hit_paths(after[1].payload["hits"]), (std::vector<std::string>{"/late/x"}));
}

// Three searches before the check thread runs start only one `fast-mode-check`; once it has run, a
// fourth search starts a second.
TEST(SearchModule, OneFastModeCheckAtATime) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.call("search", {{"query", "a"}}).ok());
    EXPECT_EQ(f.run_threads("fast-mode-check"), 1) << "searches start no check while one runs";
    EXPECT_EQ(f.fast->checks, 1);
    ASSERT_TRUE(f.call("search", {{"query", "a"}}).ok());
    EXPECT_EQ(f.run_threads("fast-mode-check"), 1) << "the next search checks again once it ended";
    EXPECT_EQ(f.fast->checks, 2);
}

// Adding the requested wait to `slot_clock` and answering `no_reply_yet` makes every read use its
// whole timeout, so the run ends with `index_not_answering` and the helper is killed once.
TEST(SearchModule, AnIndexThatDoesNotAnswerEndsTheSearchWithWhyAndANewHelperServesTheNext) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    f.on_read = [&](std::chrono::milliseconds wait) -> std::optional<platform::HelperReply> {
        f.slot_clock += wait;
        return brisklet::testing::no_reply_yet();
    };
    ASSERT_TRUE(f.call("search", {{"query", "x"}, {"contents", true}}).ok());
    f.run_searches();
    auto results = f.named("results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].payload, (Json{{"id", 1}, {"error", Message("error.search.index_not_answering").to_json()},
                                        {"reading", false}}));
    // The stuck helper is killed, and the next search starts a fresh one, making `helper_starts`
    // 2.
    EXPECT_EQ(f.helper_kills, 1);

    f.on_read = nullptr;  // the index answers again
    f.replies = {rows({"file:///d/x.txt"})};
    ASSERT_TRUE(f.call("search", {{"query", "x"}}).ok());
    f.run_searches();
    results = f.named("results");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(hit_paths(results[1].payload["hits"]), (std::vector<std::string>{"/d/x.txt"}));
    EXPECT_EQ(f.helper_starts, 2);
}

// In both cases no `results` or `reading` event may appear once `stop` has been called, and the
// helper is left alive, unlike the timeout case above.
TEST(SearchModule, NoEventOfASearchArrivesAfterStop) {
    struct Case {
        const char* when;
        bool stop_in_exchange;
    };
    for (const Case c : {Case{"before the worker takes it", false}, Case{"while it waits on the helper", true}}) {
        SCOPED_TRACE(c.when);
        SearchFixture f;
        ASSERT_TRUE(f.start().ok());
        f.fast_covers = false;
        f.replies = {rows({"file:///d/x.txt"})};
        int reads = 0;
        f.on_read = [&](std::chrono::milliseconds) -> std::optional<platform::HelperReply> {
            // Stopping from inside the first read shows the wait is cut short when the flag is
            // next looked at, not after the read's full timeout.
            if (reads++ == 0 && c.stop_in_exchange) f.module->stop();
            return brisklet::testing::no_reply_yet();
        };
        ASSERT_TRUE(f.call("search", {{"query", "x"}, {"contents", true}}).ok());
        if (!c.stop_in_exchange) f.module->stop();
        f.run_searches();
        EXPECT_TRUE(f.named("results").empty());
        EXPECT_TRUE(f.named("reading").empty());
        EXPECT_EQ(reads, c.stop_in_exchange ? 1 : 0) << "the wait ends at the next look at the flag";
        EXPECT_EQ(f.helper_kills, 0);
    }
}

TEST(SearchModule, ThreadsThatCannotStart) {
    SearchFixture f;
    f.refused_threads = {"search-warm", "fast-mode-check", "search"};
    // A refused warm-up thread does not fail `start`; only the refused `search` thread turns a
    // search into an error.
    ASSERT_TRUE(f.start().ok()) << "the warm-up is only skipped";
    EXPECT_EQ(f.call("search", {{"query", "a"}}).error(),
              Message("error.search.failed").with("detail", "the search thread could not be started"));
    EXPECT_TRUE(f.threads.empty());
    EXPECT_EQ(f.search_threads.started, 0u);
    EXPECT_TRUE(f.named("results").empty());
}

TEST(SearchModule, BlankQueryAnswersNothingWithoutAskingTheHelper) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    // Space, tab and U+3000 are all treated as blank, so the run answers an empty, final result
    // and never starts a helper.
    ASSERT_TRUE(f.call("search", {{"query", " \t\u3000"}, {"contents", true}}).ok());
    f.run_searches();
    const auto results = f.named("results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].payload, (Json{{"id", 1}, {"hits", Json::array()}, {"more", false}, {"reading", false}}));
    EXPECT_EQ(f.helper_starts, 0);
}

// 301 rows come back, one more than the 300 sent, and that extra row is what sets `more` to true.
TEST(SearchModule, ThreeHundredAndOnePathsSendThreeHundredWithMore) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    std::vector<std::string> urls;
    for (int i = 0; i < 301; ++i) urls.push_back("file:///d/f" + std::to_string(i));
    f.replies = {rows(urls)};
    ASSERT_TRUE(f.call("search", {{"query", "f"}, {"contents", true}}).ok());
    f.run_searches();
    const auto results = f.named("results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].payload["hits"].size(), 300u);
    EXPECT_EQ(results[0].payload["more"], true);
    EXPECT_EQ(results[0].payload["reading"], false);
    EXPECT_EQ(f.shown().size(), 300u);
    EXPECT_EQ(f.sent.size(), 1u);
}

TEST(SearchModule, AFailedExchangeReportsTheErrorAndForgetsWhatWasShown) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    // The first search takes the one row; the second gets two failed exchanges, the first helper's
    // and that of its single retry.
    f.replies = {rows({"file:///a/x"}), std::nullopt, std::nullopt};
    ASSERT_TRUE(f.call("search", {{"query", "x"}}).ok());
    f.run_searches();
    ASSERT_TRUE(f.call("check_shown", {{"path", "/a/x"}}).ok());

    ASSERT_TRUE(f.call("search", {{"query", "x"}}).ok());
    f.run_searches();
    const auto results = f.named("results");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].payload["id"], 2);
    EXPECT_EQ(results[1].payload["error"]["key"], "error.search.failed");
    EXPECT_EQ(results[1].payload["reading"], false);
    // After the retry fails the error is reported, and the shown set is emptied, so `/a/x` from
    // the earlier search is refused.
    EXPECT_EQ(f.helper_starts, 2) << "one retry with a new helper";
    auto refused = f.call("check_shown", {{"path", "/a/x"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().key(), "error.search.not_shown");
}

TEST(SearchModule, ShownPathsMatchByComponentsInExactCase) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    f.replies = {rows({"file:///a/b"})};
    ASSERT_TRUE(f.call("search", {{"query", "b"}}).ok());
    f.run_searches();
    // Paths that name the same place component by component are accepted; a change of case, a
    // parent prefix or a relative path is not.
    const std::pair<std::string, bool> cases[] = {
        {"/a/b", true}, {"/a/b/", true}, {"/a/./b", true}, {"//a//b", true}, {"/A/B", false}, {"/a", false}, {"a/b", false},
    };
    for (const auto& [path, accepted] : cases) {
        for (const char* method : {"check_shown", "open", "reveal", "preview"}) {
            auto answer = f.call(method, {{"path", path}});
            EXPECT_EQ(answer.ok(), accepted) << method << " " << path;
            if (!accepted) {
                EXPECT_EQ(answer.error().key(), "error.search.not_shown");
            }
        }
    }
    // Four accepted paths times `open` and `reveal` gives 8 opens; each accepted `preview` gives
    // one `preview_closed` event.
    EXPECT_EQ(f.opened.size(), 8u) << "open and reveal act on the path as given";
    EXPECT_EQ(f.named("preview_closed").size(), 4u);
}

// `shown()` and the actions keep raw bytes, while `folder` is display text with U+FFFD in place of
// the bad byte, so display text cannot be used to open anything.
TEST(SearchModule, NamesThatAreNotUnicodeAreShownAsTextAndActedOnByTheirBytes) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    // A chosen folder whose name is not UTF-8 scopes the index by its own bytes.
    const std::string chosen = "/c/bad\xff";
    f.picker->answer = chosen;
    f.folders.insert(chosen);
    ASSERT_TRUE(f.call("choose_folder").ok());
    // The first row percent-encodes the non-UTF-8 byte, and the second row is a plain Unicode
    // path.
    f.replies = {rows({"file:///c/bad%FFname/x.txt", "file:///c/plain.txt"})};
    ASSERT_TRUE(f.call("search", {{"query", "x"}, {"scope", "folder"}}).ok());
    f.run_searches();
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0], platform::base64_encode(*brisklet::search::index_statement("x", false, chosen)));

    const Json hits = f.named("results").back().payload["hits"];
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["path"], "file:///c/bad%FFname/x.txt");
    EXPECT_EQ(hits[0]["name"], "x.txt");
    EXPECT_EQ(hits[0]["folder"], "/c/bad\uFFFDname");
    EXPECT_EQ(hits[1]["path"], "/c/plain.txt") << "a Unicode path goes as itself";
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"/c/bad\xffname/x.txt", "/c/plain.txt"}));

    for (const char* method : {"open", "reveal", "check_shown"}) EXPECT_TRUE(f.call(method, {{"path", hits[0]["path"]}}).ok());
    // `check_shown` opens nothing, so only `open` and `reveal` appear, both on the raw bytes.
    EXPECT_EQ(f.opened, (std::vector<std::string>{"/c/bad\xffname/x.txt", "/c/bad\xffname/x.txt"}));
    const auto lossy = f.call("open", {{"path", "/c/bad\uFFFDname/x.txt"}});
    ASSERT_FALSE(lossy.ok());
    EXPECT_EQ(lossy.error().key(), "error.search.not_shown") << "display text names nothing";
}

// A refused folder-scoped search must neither take an id nor cancel the search already in progress
// (id 1).
TEST(SearchModule, AGoneFolderScopeLeavesTheRunningSearchAlone) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    auto gone = f.call("search", {{"query", "x"}, {"scope", "folder"}});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().key(), "error.search.place_gone") << "before any folder was chosen";

    ASSERT_TRUE(f.call("search", {{"query", "x"}}).ok());
    f.picker->answer = "/data/projects";
    f.folders.insert("/data/projects");
    ASSERT_TRUE(f.call("choose_folder").ok());
    EXPECT_EQ(f.named("folder_chosen").back().payload, (Json{{"folder", {{"name", "projects"}, {"root", "/data/projects"}}}}));

    // Emptying `folders` makes the chosen root look deleted on disk, while the module still holds
    // it.
    f.folders.clear();  // the chosen folder was deleted
    gone = f.call("search", {{"query", "y"}, {"scope", "folder"}});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().key(), "error.search.place_gone");
    const auto& state = f.module->state();
    {
        // The module state is read under its own lock, since the search threads share it.
        std::lock_guard guard(state->current_lock);
        EXPECT_EQ(state->current_id, 1u);
        EXPECT_FALSE(*state->current_cancel) << "the running search goes on";
    }
    f.replies = {rows({"file:///x"})};
    f.run_searches();
    EXPECT_EQ(f.named("results").size(), 1u);
}

TEST(SearchModule, ACancelledPickKeepsTheChosenFolder) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.picker->answer = "/srv";
    ASSERT_TRUE(f.call("choose_folder").ok());
    // With no answer the picker counts as cancelled: the event says `folder: null`, yet `places`
    // still reports `/srv`.
    f.picker->answer.reset();
    ASSERT_TRUE(f.call("choose_folder").ok());
    EXPECT_EQ(f.named("folder_chosen").back().payload, (Json{{"folder", nullptr}}));
    auto places = f.call("places");
    ASSERT_TRUE(places.ok());
    EXPECT_EQ((*places)["folder"], (Json{{"name", "srv"}, {"root", "/srv"}}));
}

TEST(SearchModule, PlacesLeaveOutHomeAndCloudAndScopesResolveToRoots) {
    SearchFixture f;
    disk::ScanTarget startup = place("startup_disk", "/");
    disk::ScanTarget drive = place("drive_0123456789ab", "/mnt/data");
    drive.label = "Data (/mnt/data)";
    disk::ScanTarget home = place("home", "/home/u");
    disk::ScanTarget cloud = place("cloud_dropbox", "/home/u/Dropbox");
    cloud.cloud = true;
    f.places = {startup, drive, home, cloud};
    // With HOME set and `/home/u/.config` present in `folders`, `app_data` becomes true; the
    // `home` and `cloud` places are not listed among `disks`.
    f.env = {{"HOME", "/home/u"}};
    f.folders = {"/home/u/.config"};
    ASSERT_TRUE(f.start().ok());
    auto places = f.call("places");
    ASSERT_TRUE(places.ok());
    EXPECT_EQ(*places, (Json{{"disks",
                              {{{"id", "startup_disk"}, {"label", nullptr}, {"root", "/"}},
                               {{"id", "drive_0123456789ab"}, {"label", "Data (/mnt/data)"}, {"root", "/mnt/data"}}}},
                             {"app_data", true},
                             {"folder", nullptr}}));

    f.fast_covers = false;
    // Each scope is checked against the statement it produces; `all` yields no root.
    const std::pair<std::string, std::optional<std::string>> scopes[] = {
        {"drive_0123456789ab", "/mnt/data"}, {"home", "/home/u"}, {"app_data", "/home/u/.config"}, {"all", std::nullopt},
    };
    for (const auto& [scope, root] : scopes) {
        f.replies = {rows({})};
        f.sent.clear();
        ASSERT_TRUE(f.call("search", {{"query", "q"}, {"scope", scope}}).ok()) << scope;
        f.run_searches();
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(f.sent[0], platform::base64_encode(*brisklet::search::index_statement("q", false, root))) << scope;
    }
    // A cloud place and an unknown id are both refused as gone, and so is `app_data` once its
    // folder no longer exists.
    for (const char* scope : {"cloud_dropbox", "nothing"}) {
        auto gone = f.call("search", {{"query", "q"}, {"scope", scope}});
        ASSERT_FALSE(gone.ok()) << scope;
        EXPECT_EQ(gone.error().key(), "error.search.place_gone");
    }
    f.folders.clear();
    EXPECT_EQ(f.call("search", {{"query", "q"}, {"scope", "app_data"}}).error().key(), "error.search.place_gone");
}

TEST(SearchModule, StoppedModuleAnswersOnlyFastStatus) {
    SearchFixture f;
    auto status = f.call("fast_status");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, (Json{{"available", true}, {"enabled", false}}));
    const std::pair<std::string, Json> calls[] = {
        {"search", {{"query", "x"}}}, {"places", Json::object()}, {"open", {{"path", "/x"}}},
        {"check_shown", {{"path", "/x"}}}, {"stop_reading", nullptr}, {"choose_folder", nullptr},
        {"enable_fast", nullptr}, {"disable_fast", nullptr},
    };
    for (const auto& [method, args] : calls) {
        auto answer = f.call(method, args);
        ASSERT_FALSE(answer.ok()) << method;
        EXPECT_EQ(answer.error().key(), "error.module.not_running") << method;
    }
    // A query that is not a string is rejected as bad arguments even while stopped, so arguments
    // are checked before the running state.
    EXPECT_EQ(f.call("search", {{"query", 1}}).error().key(), "error.module.bad_args") << "arguments come first";
    EXPECT_EQ(f.call("nonsense").error().key(), "error.module.unknown_method");

    ASSERT_TRUE(f.start().ok());
    EXPECT_TRUE(f.call("stop_reading").ok()) << "with no search yet";
    ASSERT_TRUE(f.call("search", {{"query", "x"}}).ok());
    f.module->stop();
    ASSERT_TRUE(f.start().ok());
    auto fresh = f.call("search", {{"query", "x"}});
    ASSERT_TRUE(fresh.ok());
    // Search ids restart at 1 after stop and start.
    EXPECT_EQ(*fresh, (Json{{"id", 1}})) << "ids start again after a restart";
}

TEST(SearchModule, FastModeAnswersItsVolumesEverywhereAndTheScopesItCovers) {
    // Two volumes: `/n` is the one fast mode indexes here, `/d` is only in the desktop index.
    SearchFixture f;
    f.places = {place("drive_ntfs", "/n"), place("drive_ext4", "/d")};
    f.folders = {"/n", "/d"};
    ASSERT_TRUE(f.start().ok());
    auto last_hits = [&] { return hit_paths(f.named("results").back().payload["hits"]); };

    // Everywhere: the fast index for its volume, the desktop index for the rest (what it still
    // lists on the fast volume is not taken), merged best first.
    f.fast->link = idle_helper_link(false);
    // The desktop's `/n/gone-quokka.txt` lies on the fast volume, so it is dropped in favour of
    // the fast index's own paths.
    f.fast_search.index_paths = {"/n/deep/quokka-2.txt", "/n/quokka.txt"};
    f.replies = {rows({"file:///d/quokka%20old.txt", "file:///n/gone-quokka.txt", "file:///d/quokka"})};
    // `Quokka` is matched regardless of ASCII case; an unfinished helper index emits one
    // `indexing` event.
    ASSERT_TRUE(f.call("search", {{"query", "Quokka"}}).ok());
    EXPECT_EQ(f.named("indexing").size(), 1u) << "the helper's index may still be building";
    f.run_searches();
    // Rank by name: `quokka` is a whole match; `quokka.txt` (10), `quokka-2.txt` (12) and `quokka
    // old.txt` (14) all start with it, shorter first.
    EXPECT_EQ(last_hits(), (std::vector<std::string>{"/d/quokka", "/n/quokka.txt", "/n/deep/quokka-2.txt",
                                                     "/d/quokka old.txt"}));
    // The fast index is asked for 301 paths with no root.
    EXPECT_EQ(f.fast_search.last_limit, 301u);
    EXPECT_EQ(f.fast_search.last_root, std::nullopt);
    EXPECT_EQ(f.sent.size(), 1u);
    EXPECT_TRUE(f.call("check_shown", {{"path", "/n/quokka.txt"}}).ok());

    // The desktop index fails: the fast index's paths come with its failure.
    f.fast->link = idle_helper_link(true);
    // Both the desktop exchange and its retry fail, yet the result still carries the fast index's
    // paths next to the error, and they stay shown.
    f.replies = {std::nullopt, std::nullopt};
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}}).ok());
    f.run_searches();
    EXPECT_EQ(f.named("results").back().payload["error"]["key"], "error.search.failed");
    EXPECT_EQ(last_hits(), (std::vector<std::string>{"/n/quokka.txt", "/n/deep/quokka-2.txt"}));
    EXPECT_TRUE(f.call("check_shown", {{"path", "/n/quokka.txt"}}).ok());

    // The fast index fails: the desktop index alone, everything it lists.
    f.fast_search.index_error = true;
    // With the fast index failing, the desktop rows for `/n` are kept as well.
    f.replies = {rows({"file:///n/slow.txt", "file:///d/slow.txt"})};
    ASSERT_TRUE(f.call("search", {{"query", "slow"}}).ok());
    f.run_searches();
    EXPECT_EQ(last_hits(), (std::vector<std::string>{"/n/slow.txt", "/d/slow.txt"}));
    f.fast_search.index_error = false;

    // Scoped: a place on the fast volume from the fast index alone, another from the desktop's.
    const std::size_t sent = f.sent.size();
    // A scope on the fast volume asks the fast index with root `/n` and sends nothing to the
    // desktop index.
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}, {"scope", "drive_ntfs"}}).ok());
    f.run_searches();
    EXPECT_EQ(f.fast_search.last_root, "/n");
    EXPECT_EQ(last_hits(), f.fast_search.index_paths);
    EXPECT_EQ(f.sent.size(), sent);
    const std::size_t asked = f.fast_search.asked.size();
    // A scope off the fast volume asks only the desktop index; the count of fast-index requests
    // does not change.
    f.replies = {rows({"file:///d/ext4.txt"})};
    ASSERT_TRUE(f.call("search", {{"query", "ext4"}, {"scope", "drive_ext4"}}).ok());
    f.run_searches();
    EXPECT_EQ(last_hits(), (std::vector<std::string>{"/d/ext4.txt"}));
    EXPECT_EQ(f.fast_search.asked.size(), asked);

    // No volume it holds, or fast mode off: the desktop index alone.
    for (const bool linked : {true, false}) {
        // Linked but covering no volume, and not linked at all, both fall back to the desktop
        // index alone.
        f.fast_covers = linked ? false : true;
        f.fast->link = linked ? idle_helper_link(true) : fastmode::FastModeClient::Link{};
        f.replies = {rows({"file:///n/desk.txt"})};
        ASSERT_TRUE(f.call("search", {{"query", "desk"}}).ok());
        f.run_searches();
        EXPECT_EQ(last_hits(), (std::vector<std::string>{"/n/desk.txt"})) << linked;
        EXPECT_EQ(f.fast_search.asked.size(), asked) << linked;
    }
}

TEST(SearchModule, DrivesTheFastIndexLeftOutAreNamedAsLeftOut) {
    SearchFixture f;
    f.fast_volumes = {"/n", "/m"};
    f.places = {place("drive_n", "/n")};
    f.folders = {"/n", "/m"};
    ASSERT_TRUE(f.start().ok());
    f.fast->link = idle_helper_link(true);
    // The note for a drive left out passes its path as the `drive` parameter.
    const Json m_silent = Message("search.drive_left_out").with("drive", "/m").to_json();
    auto last = [&] { return f.named("results").back().payload; };

    // Everywhere: the answering drive's hits, unmarked, and the drive left out named once.
    f.fast_search.index_paths = {"/n/quokka.txt"};
    // `/m` is listed twice yet named once in the notes.
    f.fast_search.not_answering = {"/m", "/m"};
    f.replies = {rows({})};
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}}).ok());
    f.run_searches();
    EXPECT_EQ(hit_paths(last()["hits"]), std::vector<std::string>{"/n/quokka.txt"});
    EXPECT_FALSE(last()["hits"][0].value("not_answering", false));
    EXPECT_EQ(last()["notes"], Json::array({m_silent}));

    // Nothing found on the drives that answer, and the desktop index failing: still named.
    f.fast_search.index_paths = {};
    f.replies = {std::nullopt, std::nullopt};
    ASSERT_TRUE(f.call("search", {{"query", "wombat"}}).ok());
    f.run_searches();
    EXPECT_EQ(last()["error"]["key"], "error.search.failed");
    EXPECT_EQ(last()["notes"], Json::array({m_silent}));

    // More drives left out than the reply names: the rest are counted.
    f.fast_search.more_not_answering = 137;
    // The 137 drives left out past the named ones go in as the string `"137"`.
    f.replies = {rows({})};
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}}).ok());
    f.run_searches();
    EXPECT_EQ(last()["notes"],
              Json::array({m_silent, Message("search.drives_left_out_more").with("count", "137").to_json()}));
    f.fast_search.more_not_answering = 0;

    // A drive whose look or build had no place in time is named for that, apart from those not
    // answering, in the same notes; as are those counted past the names.
    f.fast_search.not_looked_at = {"/k"};
    // Drives that had no place in time get their own keys, placed after the left-out notes, with
    // their own count of unnamed extras.
    f.fast_search.more_not_looked_at = 3;
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}}).ok());
    f.run_searches();
    EXPECT_EQ(last()["notes"],
              Json::array({m_silent, Message("search.drive_left_out_not_looked_at").with("drive", "/k").to_json(),
                           Message("search.drives_not_looked_at_more").with("count", "3").to_json()}));
    f.fast_search.not_looked_at = {};
    f.fast_search.more_not_looked_at = 0;

    // Scoped to the drive that answers, nothing left out: no note.
    f.fast_search.index_paths = {"/n/quokka.txt"};
    // With nothing left out, the result has no `notes` key at all rather than an empty one.
    f.fast_search.not_answering = {};
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}, {"scope", "drive_n"}}).ok());
    f.run_searches();
    EXPECT_EQ(f.fast_search.last_root, "/n");
    EXPECT_EQ(hit_paths(last()["hits"]), std::vector<std::string>{"/n/quokka.txt"});
    EXPECT_FALSE(last().contains("notes")) << last().dump();
}

TEST(SearchModule, DrivesFastModeRefusesToReadKeepTheDesktopIndexHits) {
    SearchFixture f;
    f.fast_volumes = {"/n", "/r"};
    f.places = {place("drive_n", "/n"), place("drive_r", "/r")};
    f.folders = {"/n", "/r"};
    ASSERT_TRUE(f.start().ok());
    f.fast->link = idle_helper_link(true);
    f.fast_search.index_paths = {"/n/quokka.txt"};
    // Fast mode refuses to read `/r`, so the desktop index stays the source for `/r`, while `/n`
    // still comes only from the fast index.
    f.fast_search.refused = {"/r"};
    auto last = [&] { return f.named("results").back().payload; };

    // Everywhere: the refused drive's hits come from the desktop index; the indexed drive's
    // stay the fast index's alone. Nothing is said to be left out.
    f.replies = {rows({"file:///r/quokka.txt", "file:///n/gone-quokka.txt"})};
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}}).ok());
    f.run_searches();
    // Both names are `quokka.txt`, equal in rank, so the fast index's hit comes first.
    EXPECT_EQ(hit_paths(last()["hits"]), (std::vector<std::string>{"/n/quokka.txt", "/r/quokka.txt"}));
    EXPECT_FALSE(last().contains("notes")) << last().dump();

    // Scoped to the refused drive: the desktop index answers, as with fast mode off.
    std::size_t sent = f.sent.size();
    f.replies = {rows({"file:///r/deep/quokka.txt"})};
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}, {"scope", "drive_r"}}).ok());
    f.run_searches();
    EXPECT_EQ(hit_paths(last()["hits"]), std::vector<std::string>{"/r/deep/quokka.txt"});
    // Scoped to the refused drive, exactly one statement goes to the desktop index.
    EXPECT_EQ(f.sent.size(), sent + 1);

    // Scoped to the indexed drive: the fast index alone still.
    sent = f.sent.size();
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}, {"scope", "drive_n"}}).ok());
    f.run_searches();
    EXPECT_EQ(f.fast_search.last_root, "/n");
    EXPECT_EQ(hit_paths(last()["hits"]), std::vector<std::string>{"/n/quokka.txt"});
    // Scoped to the indexed drive, the desktop index is not asked.
    EXPECT_EQ(f.sent.size(), sent);
}

TEST(SearchRun, MergedNamesKeepTheDesktopIndexOnRefusedDrivesByTheDeepestVolume) {
    using modules::search::merge_name_paths;
    // The volumes nest: `/mnt/r/in` lies inside `/mnt/r`, and `/mnt/n/out` inside `/mnt/n`.
    const std::vector<std::string> volumes{"/mnt/n", "/mnt/r", "/mnt/r/in", "/mnt/n/out"};
    const std::vector<std::string> refused{"/mnt/r", "/mnt/n/out"};
    const std::vector<std::string> desktop{"/mnt/n/x", "/mnt/r/x", "/mnt/r/in/x", "/mnt/n/out/x", "/mnt/rr/x"};
    // Each desktop path follows its deepest volume: `/mnt/r/in/x` belongs to the unrefused
    // `/mnt/r/in` and is dropped, while `/mnt/n/out/x` belongs to the refused `/mnt/n/out` and is
    // kept; `/mnt/rr` is on no volume.
    EXPECT_EQ(merge_name_paths("x", {}, desktop, volumes, 301, refused),
              (std::vector<std::string>{"/mnt/r/x", "/mnt/n/out/x", "/mnt/rr/x"}));
    // Without refusals, only the path outside every volume survives.
    EXPECT_EQ(merge_name_paths("x", {}, desktop, volumes, 301), std::vector<std::string>{"/mnt/rr/x"});
}

TEST(SearchRun, MergedNamesTakeEachPathOnceBestFirstUpToTheLimit) {
    using modules::search::merge_name_paths;
    const std::vector<std::string> volumes{"/mnt/ntfs", "/home/u/Disk"};
    struct Case {
        std::string_view what;
        std::string query;
        std::vector<std::string> fast, desktop;
        std::size_t limit;
        std::vector<std::string> want;
    };
    // In the limit case the ranking is `x` whole, then `xx`, `xxx`, `xxxx` shorter first, so the
    // cut at 2 keeps `/srv/x` and `/mnt/ntfs/xx` across both sources.
    const Case cases[] = {
        {"whole name, then starts with it, then holds it; shorter first; ASCII case ignored", "Report draft",
         {"/mnt/ntfs/old report.doc", "/mnt/ntfs/Report.doc"},
         {"/srv/report", "/srv/report-2024.doc", "/srv/a report"},
         301,
         {"/srv/report", "/mnt/ntfs/Report.doc", "/srv/report-2024.doc", "/srv/a report", "/mnt/ntfs/old report.doc"}},
        {"the fast index first among equals", "a", {"/mnt/ntfs/ab"}, {"/srv/ab"}, 301,
         {"/mnt/ntfs/ab", "/srv/ab"}},
        {"each path once", "x", {"/mnt/ntfs/x", "/mnt/ntfs/./x"}, {"/srv//x", "/srv/x"}, 301,
         {"/mnt/ntfs/x", "/srv//x"}},
        {"the desktop index's paths on a fast volume are left out, by whole components", "x", {},
         {"/mnt/ntfs/x", "/home/u/Disk/sub/x", "/home/u/Disks/x", "/mnt/ntfsx/x"}, 301,
         {"/home/u/Disks/x", "/mnt/ntfsx/x"}},
        {"at most the limit, the best kept", "x", {"/mnt/ntfs/xxxx", "/mnt/ntfs/xx"}, {"/srv/xxx", "/srv/x"}, 2,
         {"/srv/x", "/mnt/ntfs/xx"}},
        {"nothing from either", "x", {}, {}, 301, {}},
    };
    // In the duplicate case the first spelling seen is kept: `/srv//x` wins over `/srv/x`.
    for (const Case& c : cases)
        EXPECT_EQ(merge_name_paths(c.query, c.fast, c.desktop, volumes, c.limit), c.want) << c.what;
}

TEST(SearchHit, DescribesTheEntryItselfAndShortensTheProfile) {
    TempDir dir;
    const std::string home = (dir.path() / "home").string();
    std::filesystem::create_directories(home + "/Documents/sub");
    std::ofstream(home + "/Documents/note.txt") << "12345";
    std::ofstream(home + "/top.txt") << "x";
    std::filesystem::create_symlink(home + "/Documents/sub", home + "/link");

    // Size 5 is the byte count of "12345", and the home prefix shows as `~`.
    const Json note = modules::search::stat_search_hit(home + "/Documents/note.txt", home);
    EXPECT_EQ(note["name"], "note.txt");
    EXPECT_EQ(note["folder"], "~/Documents");
    EXPECT_EQ(note["is_dir"], false);
    EXPECT_EQ(note["size"], 5);
    EXPECT_TRUE(note["modified"].is_number_unsigned());

    EXPECT_EQ(modules::search::stat_search_hit(home + "/top.txt", home)["folder"], "~");
    const Json sub = modules::search::stat_search_hit(home + "/Documents/sub", home);
    EXPECT_EQ(sub["is_dir"], true);
    EXPECT_TRUE(sub["size"].is_null());
    const Json link = modules::search::stat_search_hit(home + "/link", home);
    // The link points at a directory, yet it is described as itself: not a directory, and with no
    // size.
    EXPECT_EQ(link["is_dir"], false) << "a link is described, not followed";
    EXPECT_TRUE(link["size"].is_null());

    // A path that is missing still gives a full hit, with every stat field null.
    const Json missing = modules::search::stat_search_hit("/nowhere/gone.bin", home);
    EXPECT_EQ(missing, (Json{{"path", "/nowhere/gone.bin"}, {"name", "gone.bin"}, {"folder", "/nowhere"},
                             {"is_dir", false}, {"size", nullptr}, {"modified", nullptr}}));
    // A root-level entry and the root itself both show `/` as their folder.
    EXPECT_EQ(modules::search::display_folder("/", home), "/");
    EXPECT_EQ(modules::search::display_folder("/top", home), "/");
    // `<home>x` only starts with the home string, so it is not shortened to `~`.
    EXPECT_EQ(modules::search::display_folder(home + "x/file", home), home + "x") << "whole components only";
}

TEST(SearchRun, ContentTermsNeedOneOfTwoLetters) {
    // A query made only of one-letter terms gives no content terms.
    EXPECT_TRUE(modules::search::content_terms("a b").empty());
    EXPECT_EQ(modules::search::content_terms("a \u00e9t\u00e9"), (std::vector<std::string>{"a", "\u00e9t\u00e9"}));
    // A single two-byte letter counts as one letter, so it does not qualify.
    EXPECT_EQ(modules::search::content_terms("\u00e9").size(), 0u) << "one letter of two bytes is still one letter";
    std::string many;
    for (int i = 0; i < 20; ++i) many += "w" + std::to_string(i) + " ";
    // Twenty qualifying terms are cut to 16.
    EXPECT_EQ(modules::search::content_terms(many).size(), 16u);
}

namespace {

// A reply of the desktop index with its state row.
std::string rows_while(const std::vector<std::string>& urls, const std::string& state) {
    // The state row follows the URL rows and ends with NUL, the same as they do.
    return rows(urls) + "index-state:" + state + '\0';
}

}  // namespace

TEST(SearchModule, ANameSearchWhileTheDesktopIndexIsBuiltSaysSoAndFindsWhatItAddsUntilItIsDone) {
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    // Five asks while the index is being built; a result goes out only when the hits change or the
    // index becomes idle.
    f.replies = {
        rows_while({}, "busy 0.000000 Initializing"),
        // Nothing new since: nothing is sent.
        rows_while({}, "busy 0.000000 Initializing"),
        // Further on, still nothing found: nothing is sent either.
        rows_while({}, "busy 0.400000 Processing…"),
        rows_while({"file:///h/report.txt"}, "busy 0.700000 Processing…"),
        rows_while({"file:///h/report.txt"}, "idle"),
    };
    ASSERT_TRUE(f.call("search", {{"query", "report"}}).ok());
    f.run_searches();
    const auto results = f.named("results");
    ASSERT_EQ(results.size(), 3u);
    // The first answer is always sent, even when empty, and marked as indexing.
    EXPECT_EQ(results[0].payload, (Json{{"id", 1}, {"hits", Json::array()}, {"more", false}, {"reading", false}, {"indexing", true}}));
    EXPECT_EQ(hit_paths(results[1].payload["hits"]), (std::vector<std::string>{"/h/report.txt"}));
    EXPECT_EQ(results[1].payload["indexing"], true);
    EXPECT_EQ(hit_paths(results[2].payload["hits"]), (std::vector<std::string>{"/h/report.txt"}));
    EXPECT_FALSE(results[2].payload.contains("indexing"));
    for (const auto& r : results) EXPECT_EQ(r.payload["id"], 1);
    // Each of the five replies answers one ask, and all three results keep id 1.
    EXPECT_EQ(f.sent.size(), 5u);
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"/h/report.txt"}));
    // Waiting one `kIndexFollowInterval` between each pair of the five asks makes at least four
    // intervals.
    EXPECT_GE(f.clock - std::chrono::steady_clock::time_point{}, 4 * modules::search::kIndexFollowInterval);
}

TEST(SearchModule, FollowingTheIndexEndsWithTheSearchAndWithAnIndexThatStopsAnswering) {
    struct Case {
        const char* what;
        bool contents;
        std::deque<std::optional<std::string>> replies;
        std::size_t results;
        std::size_t asked;
    };
    // The `failed` case asks three times: the first ask, a failed follow-up, and its retry.
    const std::vector<Case> cases = {
        // Searching inside files reads them itself: its names are not asked again.
        {"contents", true, {rows_while({"file:///h/a"}, "busy 0.1"), rows({})}, 1, 1},
        // No indexer answers: nothing to wait for.
        {"no indexer", false, {rows_while({}, "none")}, 1, 1},
        // The index fails while followed: the paths found stay shown, and it is waited for no more.
        {"failed", false, {rows_while({"file:///h/a"}, "busy 0.1"), std::nullopt, std::nullopt}, 2, 3},
    };
    for (const auto& c : cases) {
        SearchFixture f;
        ASSERT_TRUE(f.start().ok());
        f.fast_covers = false;
        f.replies = c.replies;
        ASSERT_TRUE(f.call("search", {{"query", "a"}, {"contents", c.contents}}).ok());
        f.run_searches();
        const auto results = f.named("results");
        ASSERT_EQ(results.size(), c.results) << c.what;
        EXPECT_EQ(f.sent.size(), c.asked) << c.what;
        EXPECT_FALSE(results.back().payload.contains("indexing")) << c.what;
        // Even when following ends, the last result keeps the hits of the first.
        EXPECT_EQ(hit_paths(results.back().payload["hits"]), hit_paths(results.front().payload["hits"])) << c.what;
    }

    // A stop, or a newer search, ends the following at its next look at the clock.
    SearchFixture f;
    ASSERT_TRUE(f.start().ok());
    f.fast_covers = false;
    f.replies = {rows_while({}, "busy 0.1"), rows_while({"file:///h/a"}, "busy 0.2")};
    // Stopping during the first wait between follow-ups ends the run before it asks again.
    f.on_sleep = [&] {
        f.on_sleep = nullptr;
        f.module->stop();
    };
    ASSERT_TRUE(f.call("search", {{"query", "a"}}).ok());
    f.run_searches();
    EXPECT_EQ(f.named("results").size(), 1u);
    EXPECT_EQ(f.sent.size(), 1u);
}
