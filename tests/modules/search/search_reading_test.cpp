// The content phase of a search run: roots that do not answer are left out and named, and a
// cancelled reading is let go without holding up the next search.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "core/content/content_search.h"
#include "modules/search/content_phase.h"
#include "modules/search/search.h"
#include "tests/modules/search/search_fixture.h"
#include "tests/support/hanging_fuse.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using brisklet::testing::Event;
using brisklet::testing::GatedReader;
using brisklet::testing::ReadingGate;
using brisklet::testing::rows;
using brisklet::testing::SearchFixture;

namespace {

disk::ScanTarget place(std::string id, std::string root) {
    disk::ScanTarget target;
    target.id = std::move(id);
    target.root = target.volume_root = std::move(root);
    return target;
}

std::vector<Event> reading_of(SearchFixture& f, int id) {
    std::vector<Event> out;
    for (const Event& e : f.named("reading"))
        if (e.payload["id"] == id) out.push_back(e);
    return out;
}

Json left_out(std::initializer_list<const char*> paths, const char* key = "search.not_answering") {
    Json out = Json::array();
    for (const char* path : paths) out.push_back(Message(key).with("path", path).to_json());
    return out;
}

Json held_up(std::initializer_list<const char*> paths) { return left_out(paths, "search.held_up"); }

// Runs a contents search of "plan" whose reading finds /x/plan.txt and says it read `cut` in part
// only and found `gone` gone; `note` is what its last reading event leaves out, once it is done.
void read_to_the_end(const std::vector<std::string>& cut, const std::vector<std::string>& gone, Json& note) {
    SearchFixture f;
    f.env = {{"HOME", "/home/u"}};
    f.fixed_roots = {"/"};
    f.fast_covers = false;
    ASSERT_TRUE(f.start().ok());
    auto gate = std::make_shared<ReadingGate>();
    gate->release();
    f.content->next.push_back(std::make_unique<GatedReader>(gate, std::vector<std::string>{"/x/plan.txt"},
                                                            std::vector<std::string>{}, cut, gone));
    f.on_sleep = [&] {
        if (!reading_of(f, 1).empty()) gate->wait_for([](ReadingGate& g) { return g.ended; });
    };
    f.replies = {rows({})};
    ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
    f.run_searches();
    const auto events = reading_of(f, 1);
    ASSERT_FALSE(events.empty());
    const Json& last = events.back().payload;
    EXPECT_TRUE(last["done"]);
    note = last["left_out"];
}

TEST(SearchReading, RootsThatDoNotAnswerAreLeftOutAndNamed) {
    struct Case {
        const char* scope;
        std::set<std::string> silent;
        std::vector<std::string> read;  // the roots given to the reading; empty: no reading at all
        Json left_out;
    };
    const Case cases[] = {
        {"all", {}, {"/", "/home/u/Dropbox"}, Json::array()},
        {"all", {"/home/u/Dropbox"}, {"/"}, left_out({"~/Dropbox"})},
        {"all", {"/", "/home/u/Dropbox"}, {}, left_out({"/", "~/Dropbox"})},
        {"drive_dropbox", {"/home/u/Dropbox"}, {}, left_out({"~/Dropbox"})},
        {"drive_data", {"/mnt/data"}, {}, left_out({"/mnt/data"})},
        {"home", {"/home/u"}, {}, left_out({"~"})},
        // A chosen folder that does not answer is still searched, and named.
        {"folder", {"/home/u/Dropbox/plans"}, {}, left_out({"~/Dropbox/plans"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        SearchFixture f;
        f.places = {place("startup_disk", "/"), place("drive_dropbox", "/home/u/Dropbox"),
                    place("drive_data", "/mnt/data")};
        f.env = {{"HOME", "/home/u"}};
        f.fixed_roots = {"/", "/home/u/Dropbox"};
        f.fast_covers = false;
        f.silent = c.silent;
        ASSERT_TRUE(f.start().ok());
        f.picker->answer = "/home/u/Dropbox/plans";
        ASSERT_TRUE(f.call("choose_folder").ok());

        auto gate = std::make_shared<ReadingGate>();
        gate->release();
        f.content->next.push_back(std::make_unique<GatedReader>(gate, std::vector<std::string>{"/x/plan.txt"}));
        f.on_sleep = [&] {
            if (!reading_of(f, 1).empty() && !c.read.empty()) gate->wait_for([](ReadingGate& g) { return g.ended; });
        };
        f.replies = {rows({})};
        ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}, {"scope", c.scope}}).ok());
        f.run_searches();

        const auto events = reading_of(f, 1);
        ASSERT_FALSE(events.empty());
        const Json& last = events.back().payload;
        EXPECT_TRUE(last["done"]);
        for (const Event& e : events) EXPECT_EQ(e.payload.value("left_out", Json::array()), c.left_out);
        std::lock_guard guard(gate->lock);
        EXPECT_EQ(gate->entered, !c.read.empty());
        EXPECT_EQ(gate->roots, c.read);
        EXPECT_EQ(last["read"], c.read.empty() ? 0 : 1);
    }
}

// A root the reading got no thread for is named while the rest is still read, and once more when
// the reading ends.
TEST(SearchReading, RootsTheReadingLeavesOutAreNamedWhileItReads) {
    SearchFixture f;
    f.env = {{"HOME", "/home/u"}};
    f.fixed_roots = {"/", "/home/u/Dropbox"};
    f.fast_covers = false;
    ASSERT_TRUE(f.start().ok());
    auto gate = std::make_shared<ReadingGate>();
    f.content->next.push_back(std::make_unique<GatedReader>(gate, std::vector<std::string>{"/x/plan.txt"},
                                                            std::vector<std::string>{"/home/u/Dropbox"}));
    f.replies = {rows({})};
    std::optional<std::chrono::steady_clock::time_point> entered;
    f.on_sleep = [&] {
        const auto events = reading_of(f, 1);
        if (events.empty() || gate->open) return;
        if (!entered) {
            gate->wait_for([](ReadingGate& g) { return g.entered; });
            entered = f.clock;
        }
        // Named at the next round; a few more go by on the run's clock before the test goes on
        // without it.
        if (!events.back().payload.contains("left_out") &&
            f.clock - *entered < 4 * modules::search::kReadingInterval)
            return;
        gate->release();
        gate->wait_for([](ReadingGate& g) { return g.ended; });
    };
    ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
    f.run_searches();

    const auto events = reading_of(f, 1);
    ASSERT_GE(events.size(), 2u);
    const auto named = std::find_if(events.begin(), events.end(),
                                    [](const Event& e) { return e.payload.contains("left_out"); });
    ASSERT_NE(named, events.end());
    EXPECT_FALSE(named->payload["done"]);
    EXPECT_EQ(named->payload["left_out"], held_up({"~/Dropbox"}));
    const Json& last = events.back().payload;
    EXPECT_TRUE(last["done"]);
    EXPECT_EQ(last["left_out"], held_up({"~/Dropbox"}));
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"/x/plan.txt"}));
    std::lock_guard guard(gate->lock);
    EXPECT_EQ(gate->roots, (std::vector<std::string>{"/", "/home/u/Dropbox"}));
}

// Documents read only in part are named in the reading's note, the first twenty by name and the
// rest by their count.
TEST(SearchReading, DocumentsCutShortAreNamedInTheNote) {
    struct Case {
        std::size_t documents;
        std::uint64_t unnamed;
    };
    for (const Case& c : {Case{1, 0}, Case{22, 2}}) {
        SCOPED_TRACE(c.documents);
        std::vector<std::string> cut;
        Json want = Json::array();
        for (std::size_t i = 0; i < c.documents; ++i) {
            cut.push_back("/home/u/big" + std::to_string(i) + ".pdf");
            if (i < modules::search::ContentSink::kNamedCutShort)
                want.push_back(Message("search.cut_short").with("path", "~/big" + std::to_string(i) + ".pdf").to_json());
        }
        if (c.unnamed) want.push_back(Message("search.cut_short_more").with("count", std::to_string(c.unnamed)).to_json());
        Json note;
        ASSERT_NO_FATAL_FAILURE(read_to_the_end(cut, {}, note));
        EXPECT_EQ(note, want);
    }
}

// A drive that went away while its files were read is named in the reading's note, once, as the
// person knows its place.
TEST(SearchReading, ADriveThatWentAwayIsNamedInTheNote) {
    Json note;
    ASSERT_NO_FATAL_FAILURE(read_to_the_end({}, {"/home/u/usb", "/home/u/usb", "/media/disk"}, note));
    EXPECT_EQ(note, Json::array({Message("search.drive_gone").with("drive", "~/usb").to_json(),
                                 Message("search.drive_gone").with("drive", "/media/disk").to_json()}));
}

TEST(SearchReading, AStuckReadingEndsOnlyWhenItsRootStopsAnswering) {
    for (const bool stops : {true, false}) {
        SCOPED_TRACE(stops ? "the root stops answering" : "the root is only slow");
        SearchFixture f;
        f.fast_covers = false;
        ASSERT_TRUE(f.start().ok());
        auto gate = std::make_shared<ReadingGate>();
        f.content->next.push_back(std::make_unique<GatedReader>(gate, std::vector<std::string>{"/x/plan.txt"}));
        f.replies = {rows({})};
        std::optional<std::chrono::steady_clock::time_point> entered;
        f.on_sleep = [&] {
            if (reading_of(f, 1).empty()) return;
            if (!entered) {
                gate->wait_for([](ReadingGate& g) { return g.entered; });
                entered = f.clock;
                if (stops) f.silent = {"/"};
                return;
            }
            if (!stops && f.clock - *entered >= 5 * modules::search::kReadingStall && !gate->open) {
                gate->release();
                gate->wait_for([](ReadingGate& g) { return g.ended; });
            }
        };
        ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
        f.run_searches();

        const Json last = reading_of(f, 1).back().payload;
        EXPECT_TRUE(last["done"]);
        if (stops) {
            EXPECT_EQ(last["left_out"], left_out({"/"}));
            EXPECT_EQ(f.probes, 2);
            EXPECT_TRUE(*f.module->state()->current_cancel) << "the other reading threads are stopped";
            gate->release();  // the stuck thread comes back into what it owns
            gate->wait_for([](ReadingGate& g) { return g.ended; });
        } else {
            EXPECT_FALSE(last.contains("left_out"));
            EXPECT_GE(f.probes, 5) << "asked again after each quiet spell";
            EXPECT_EQ(f.shown(), (std::vector<std::string>{"/x/plan.txt"}));
        }
    }
}

// Every reading held while one root stops answering: that root is named at once, and the others'
// readings, which the content search lets go of and takes up again within its own deadline, end
// the search with their hits, none of them cut short.
TEST(SearchReading, ARootThatStopsAnsweringIsNamedAndTheOthersReadOn) {
    SearchFixture f;
    f.fast_covers = false;
    f.fixed_roots = {"/a", "/b"};
    ASSERT_TRUE(f.start().ok());
    auto gate = std::make_shared<ReadingGate>();
    f.content->next.push_back(std::make_unique<GatedReader>(gate, std::vector<std::string>{"/a/plan.txt"}));
    f.replies = {rows({})};
    bool entered = false;
    bool released = false;
    f.on_sleep = [&] {
        if (reading_of(f, 1).empty()) return;
        if (!entered) {
            gate->wait_for([](ReadingGate& g) { return g.entered; });
            entered = true;
            f.silent = {"/b"};
            return;
        }
        const Json last = reading_of(f, 1).back().payload;
        if (!released && last.contains("left_out")) {
            // Named while the reading goes on; well within the content search's own deadline,
            // the readings come back.
            EXPECT_FALSE(last["done"]);
            released = true;
            gate->release();
            gate->wait_for([](ReadingGate& g) { return g.ended; });
        }
    };
    ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
    f.run_searches();

    ASSERT_TRUE(released);
    const Json last = reading_of(f, 1).back().payload;
    EXPECT_TRUE(last["done"]);
    EXPECT_EQ(last["left_out"], left_out({"/b"}));
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"/a/plan.txt"}));
    EXPECT_FALSE(*f.module->state()->current_cancel) << "the reading ended on its own";
}

// Queues files on each root and reads some before it waits at its gate, as a reading does.
class CountingReader final : public modules::search::ContentReader {
public:
    CountingReader(std::shared_ptr<ReadingGate> gate, std::vector<std::pair<std::string, std::uint64_t>> queued,
                   std::vector<std::string> read)
        : gate_(std::move(gate)), queued_(std::move(queued)), read_(std::move(read)) {}

    void read(const std::vector<std::string>& roots, std::shared_ptr<const std::atomic<bool>>,
              std::shared_ptr<modules::search::ContentSink> sink) override {
        for (const auto& [root, files] : queued_) sink->queued(root, files);
        for (const std::string& root : read_) {
            sink->read_one(root);
            sink->files_read.fetch_add(1);
        }
        std::unique_lock guard(gate_->lock);
        gate_->roots = roots;
        gate_->entered = true;
        gate_->changed.notify_all();
        gate_->changed.wait(guard, [&] { return gate_->open; });
        gate_->ended = true;
        gate_->changed.notify_all();
    }

private:
    std::shared_ptr<ReadingGate> gate_;
    std::vector<std::pair<std::string, std::uint64_t>> queued_;
    std::vector<std::string> read_;
};

TEST(SearchReading, AReadingCutShortNamesWhatEachRootThatAnsweredLeftUnread) {
    SearchFixture f;
    f.fast_covers = false;
    f.fixed_roots = {"/a", "/b", "/c"};
    ASSERT_TRUE(f.start().ok());
    auto gate = std::make_shared<ReadingGate>();
    // /c read all it found: it is not named.
    f.content->next.push_back(std::make_unique<CountingReader>(
        gate, std::vector<std::pair<std::string, std::uint64_t>>{{"/a", 5}, {"/b", 2}, {"/c", 1}},
        std::vector<std::string>{"/a", "/c"}));
    f.replies = {rows({})};
    bool entered = false;
    f.on_sleep = [&] {
        if (entered || reading_of(f, 1).empty()) return;
        gate->wait_for([](ReadingGate& g) { return g.entered; });
        entered = true;
        f.silent = {"/b"};
    };
    ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
    f.run_searches();

    const Json last = reading_of(f, 1).back().payload;
    EXPECT_TRUE(last["done"]);
    Json expected = left_out({"/b"});
    expected.push_back(Message("search.reading_cut_short").with("count", "4").with("root", "/a").to_json());
    EXPECT_EQ(last["left_out"], expected);
    gate->release();
    gate->wait_for([](ReadingGate& g) { return g.ended; });
}

// A stopped reading says "done" at once and nothing after it, and is let go.
TEST(SearchReading, ACancelledReadingIsLetGoAndTheNextSearchReadsAtOnce) {
    SearchFixture f;
    f.fast_covers = false;
    ASSERT_TRUE(f.start().ok());
    auto held = std::make_shared<ReadingGate>();
    auto next = std::make_shared<ReadingGate>();
    next->release();
    f.content->next.push_back(std::make_unique<GatedReader>(held, std::vector<std::string>{"/x/late.txt"}));
    f.content->next.push_back(std::make_unique<GatedReader>(next, std::vector<std::string>{"/x/next.txt"}));
    f.replies = {rows({}), rows({})};

    // The first reading holds (a thread stuck in the kernel); the person stops it.
    bool stopped = false;
    f.on_sleep = [&] {
        if (stopped || reading_of(f, 1).empty()) return;
        held->wait_for([](ReadingGate& g) { return g.entered; });
        stopped = true;
        ASSERT_TRUE(f.call("stop_reading").ok());
    };
    ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
    f.run_searches();  // returns although its reading never does
    ASSERT_TRUE(stopped);
    // The stop says at once that the reading is done, though its thread is still held.
    const auto first = reading_of(f, 1);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first.back().payload["done"]);
    EXPECT_EQ(first.back().payload["added"], Json::array());
    for (std::size_t i = 0; i + 1 < first.size(); ++i) EXPECT_FALSE(first[i].payload["done"]);
    const std::size_t first_events = first.size();

    // The next search reads and ends while the first reading is still held.
    f.on_sleep = [&] {
        if (!reading_of(f, 2).empty()) next->wait_for([](ReadingGate& g) { return g.ended; });
    };
    ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
    f.run_searches();
    const auto second = reading_of(f, 2);
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(second.back().payload["done"]);
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"/x/next.txt"}));
    {
        std::lock_guard guard(held->lock);
        EXPECT_FALSE(held->ended);
    }

    // The held reading comes back into what it owns; nothing of it reaches the page.
    held->release();
    held->wait_for([](ReadingGate& g) { return g.ended; });
    EXPECT_EQ(reading_of(f, 1).size(), first_events);
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"/x/next.txt"}));
}

// Readings held in the kernel past the cap of reading threads: the next search reads nothing,
// ends, and names its roots, and reads again once a held reading has come back.
TEST(SearchReading, ReadingsHeldPastTheCapLeaveTheNextSearchsRootsNamed) {
    SearchFixture f;
    f.fast_covers = false;
    f.fixed_roots = {"/"};
    ASSERT_TRUE(f.start().ok());
    std::vector<std::shared_ptr<ReadingGate>> held;
    for (std::size_t n = 1; n <= modules::search::kReadingThreads; ++n) {
        auto gate = held.emplace_back(std::make_shared<ReadingGate>());
        f.content->next.push_back(std::make_unique<GatedReader>(gate, std::vector<std::string>{"/x/late.txt"}));
        f.replies = {rows({})};
        bool stopped = false;
        f.on_sleep = [&] {
            if (stopped || reading_of(f, static_cast<int>(n)).empty()) return;
            gate->wait_for([](ReadingGate& g) { return g.entered; });
            stopped = true;
            ASSERT_TRUE(f.call("stop_reading").ok());
        };
        ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
        f.run_searches();
        ASSERT_TRUE(stopped) << n;
    }
    EXPECT_EQ(f.readings->counts().let_go, modules::search::kReadingThreads);

    auto unread = std::make_shared<ReadingGate>();
    f.content->next.push_back(std::make_unique<GatedReader>(unread, std::vector<std::string>{"/x/next.txt"}));
    f.replies = {rows({})};
    f.on_sleep = nullptr;
    const int refused = static_cast<int>(modules::search::kReadingThreads) + 1;
    ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
    f.run_searches();
    const auto events = reading_of(f, refused);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().payload["done"]);
    EXPECT_EQ(events.back().payload["left_out"], held_up({"/"}));
    {
        std::lock_guard guard(unread->lock);
        EXPECT_FALSE(unread->entered);
    }

    // One held reading comes back: its thread reads the next search.
    held.front()->release();
    held.front()->wait_for([](ReadingGate& g) { return g.ended; });
    while (f.readings->counts().let_go == modules::search::kReadingThreads) std::this_thread::yield();
    auto next = std::make_shared<ReadingGate>();
    next->release();
    f.content->next.push_back(std::make_unique<GatedReader>(next, std::vector<std::string>{"/x/next.txt"}));
    f.replies = {rows({})};
    f.on_sleep = [&] {
        if (!reading_of(f, refused + 1).empty()) next->wait_for([](ReadingGate& g) { return g.ended; });
    };
    ASSERT_TRUE(f.call("search", {{"query", "plan"}, {"contents", true}}).ok());
    f.run_searches();
    const auto read = reading_of(f, refused + 1);
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(read.back().payload["done"]);
    EXPECT_FALSE(read.back().payload.contains("left_out"));
    for (auto& gate : held) gate->release();
}

// Through the content search the program links, in a mount namespace of the test's own: a drive
// whose folders answer and whose files' reads hang, beside one with 100 hits. The reading ends
// with all 100 hits, names the hanging drive and its files (the first ones by name, the rest
// counted), and says it is done.
TEST(SearchReading, AReadingOverADriveWhoseReadsHangEndsWithEveryHitOfTheOther) {
    if (brisklet::testing::ran_in_private_mounts()) return;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    brisklet::testing::TempDir dir;
    const std::filesystem::path answers = dir / "answers";
    const std::filesystem::path hangs = dir / "hangs";
    std::filesystem::create_directories(answers);
    std::filesystem::create_directories(hangs);
    ASSERT_EQ(::mount("tmpfs", answers.c_str(), "tmpfs", 0, "size=16m"), 0);
    std::set<std::string> hits;
    for (int i = 0; i < 100; ++i) {
        const auto hit = answers / ("d" + std::to_string(i % 6)) / ("hit-" + std::to_string(i) + ".txt");
        brisklet::testing::write_file(hit, "notes on the quokka");
        brisklet::testing::write_file(answers / ("other-" + std::to_string(i) + ".txt"), "nothing here");
        hits.insert(hit.string());
    }
    const std::size_t stuck = modules::search::ContentSink::kNamedNotRead + 10;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < stuck; ++i) names.push_back("stuck-" + std::to_string(i) + ".txt");
    brisklet::testing::HangingFuse fuse;
    ASSERT_TRUE(fuse.mount(hangs.string(), names, 4096));

    SearchFixture f;
    f.fast_covers = false;
    f.fixed_roots = {answers.string(), hangs.string()};
    ASSERT_TRUE(f.start().ok());
    f.content->next.push_back(modules::search::linked_content_search()->plan({"quokka"}));
    f.replies = {rows({})};
    // The run's clock moves by its sleeps alone; the reading's threads need real time.
    f.on_sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    ASSERT_TRUE(f.call("search", {{"query", "quokka"}, {"contents", true}}).ok());
    f.run_searches();

    const Json last = reading_of(f, 1).back().payload;
    EXPECT_TRUE(last["done"]);
    const auto shown = f.shown();
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), hits);
    EXPECT_EQ(shown.size(), hits.size());
    std::set<std::string> named_files;
    std::size_t drives_named = 0;
    Json counted;
    for (const Json& note : last["left_out"]) {
        if (note["key"] == "search.not_read_more") {
            counted = note;
            continue;
        }
        ASSERT_EQ(note["key"], "search.not_answering") << note.dump();
        const std::string path = note["params"]["path"];
        if (path == hangs.string()) ++drives_named;
        else named_files.insert(path);
    }
    EXPECT_EQ(drives_named, 1u) << "the hanging drive is named once";
    EXPECT_EQ(named_files.size(), modules::search::ContentSink::kNamedNotRead);
    for (const std::string& path : named_files) EXPECT_EQ(std::filesystem::path(path).parent_path(), hangs) << path;
    EXPECT_EQ(counted, Message("search.not_read_more").with("count", "10").to_json());

    fuse.end();
    ::umount2(answers.c_str(), MNT_DETACH);
}

}  // namespace
