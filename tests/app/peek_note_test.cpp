// The preview's progress as the window sees it, on a fake shell: the window's own "still loading"
// note, the page's reports, and a close that ends a page still decoding what was closed.
#include "app/peek.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/commands/command.h"
#include "app/i18n/i18n.h"
#include "app/invoke_handler.h"
#include "tests/app/support/fake_app.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::testing;
using app::PageState;

namespace {

struct PeekNote : ::testing::Test {
    explicit PeekNote(const std::string& config = "schema_version = 1\nlanguage = \"en\"\n")
        : fake({manifest("search.files"), manifest("disk.usage")}, config) {}

    FakeApp fake;
    std::filesystem::path file = fake.dir / "laughs.svg";

    void SetUp() override {
        write_file(file, "<svg/>");
        fake.shell.keeps_timed = true;
        auto lock = fake.app->lock_host();
        for (const char* id : {"search.files", "disk.usage"}) fake.state.host->start(fake.state.host->find(id).value());
    }

    // peek::open on a worker thread while this thread runs the main loop's jobs; answers the
    // preview's number.
    std::uint64_t open() {
        auto done = std::async(std::launch::async, [&] { return app::peek::open(*fake.app, file.string(), "main"); });
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) fake.shell.run_posted();
        fake.shell.run_posted();
        EXPECT_TRUE(done.get().ok());
        return fake.shell.sent_to_named("peek-show").back().second["seq"].get<std::uint64_t>();
    }

    // The page's report through its command, as the window `window` sends it.
    Status report(std::uint64_t seq, const char* state, const std::string& window = app::kPeekLabel) {
        shell::Invocation call;
        call.window_label = window;
        const Json given{{"seq", seq}, {"state", state}};
        const app::CommandArgs args("peek_state", given);
        const auto answered = app::commands::peek_state(*fake.app, call, args);
        if (!answered.ok()) return answered.error();
        fake.shell.run_posted();
        return {};
    }

    bool note_shown() const { return fake.shell.notes.count(app::kPeekLabel) != 0; }

    // The language shown is the whole program's: the next test starts in English again.
    void TearDown() override { i18n::set_shown_language("en"); }
};

struct PeekNoteInJapanese : PeekNote {
    // The program shows the language its settings name from its start on.
    PeekNoteInJapanese() : PeekNote("schema_version = 1\nlanguage = \"ja\"\n") { i18n::set_shown_language("ja"); }
};

}  // namespace

// The note comes from the window once the time is up, unless the page has shown the preview it is
// about by then; the page is covered from the new title on until it reports on that preview. A
// report on an earlier preview, or from another window, does not count.
TEST_F(PeekNote, ShowsForAPreviewItsPageHasNotShown) {
    const struct {
        const char* what;
        std::vector<std::pair<int, const char*>> reports;  // seq offset from the preview's, state
        const char* window;
        bool note;
        bool covered;  // the page stays covered: the window never shows it under the new title
    } kCases[] = {
        {"no report: a page busy from the start", {}, "peek", true, true},
        {"still decoding", {{0, "loading"}}, "peek", true, false},
        {"waiting on the program", {{0, "waiting"}}, "peek", true, false},
        {"shown", {{0, "loading"}, {0, "shown"}}, "peek", false, false},
        {"playing", {{0, "loading"}, {0, "playing"}}, "peek", false, false},
        {"shown, but the preview before", {{-1, "shown"}}, "peek", true, true},
        {"shown, says another window", {{0, "shown"}}, "main", true, true},
    };
    for (const auto& c : kCases) {
        const std::uint64_t seq = open();
        EXPECT_EQ(fake.shell.covered.count(app::kPeekLabel), 1u) << c.what << ": covered from the new title on";
        for (const auto& [offset, state] : c.reports) ASSERT_TRUE(report(seq + offset, state, c.window).ok()) << c.what;
        EXPECT_EQ(fake.shell.covered.count(app::kPeekLabel), c.covered ? 1u : 0u) << c.what;
        EXPECT_FALSE(note_shown()) << c.what << ": not before its time";
        fake.shell.run_timed();
        EXPECT_EQ(note_shown(), c.note) << c.what;
        app::peek::close_preview(*fake.app);
        fake.shell.run_posted();
        EXPECT_FALSE(note_shown()) << c.what << ": the close takes it away";
        fake.shell.run_timed();
    }
}

TEST_F(PeekNote, SaysStillLoadingWithCloseAndGoesWhenThePageCatchesUp) {
    const std::uint64_t seq = open();
    fake.shell.run_timed();
    ASSERT_TRUE(note_shown());
    const shell::WindowNote note = fake.shell.notes.at(app::kPeekLabel);
    EXPECT_EQ(note.text, "Still loading. Closing the preview also stops the loading.");
    EXPECT_EQ(note.button, "Close");
    EXPECT_FALSE(note.dark);

    // The page shows the file after all: the note goes.
    ASSERT_TRUE(report(seq, "shown").ok());
    EXPECT_FALSE(note_shown());

    // A next preview's note; its Close button closes the preview, and the page, which never
    // took the file, is ended at once.
    fake.shell.dark = true;
    open();
    fake.shell.run_timed();
    ASSERT_TRUE(note_shown());
    EXPECT_TRUE(fake.shell.notes.at(app::kPeekLabel).dark);
    fake.shell.notes.at(app::kPeekLabel).on_button();
    fake.shell.run_posted();
    EXPECT_EQ(app::peek::current_json(*fake.app), OrderedJson(nullptr));
    EXPECT_FALSE(note_shown());
    EXPECT_EQ(fake.shell.renewed, std::vector<std::string>{app::kPeekLabel});
}

TEST_F(PeekNoteInJapanese, SpeaksThePersonsLanguage) {
    open();
    fake.shell.run_timed();
    ASSERT_TRUE(note_shown());
    EXPECT_EQ(fake.shell.notes.at(app::kPeekLabel).text, "まだ読み込んでいます。プレビューを閉じると、読み込みも止まります。");
    EXPECT_EQ(fake.shell.notes.at(app::kPeekLabel).button, "閉じる");
}

// A language set while the page was still loading: the note that comes after it speaks it.
TEST_F(PeekNote, SpeaksTheLanguageSetWhileThePageWasLoading) {
    open();
    shell::Invocation call;
    const Json given{{"language", "ko"}};
    ASSERT_TRUE(app::commands::set_language(*fake.app, call, app::CommandArgs("set_language", given)).ok());
    fake.shell.run_posted();
    fake.shell.run_timed();
    ASSERT_TRUE(note_shown());
    EXPECT_EQ(fake.shell.notes.at(app::kPeekLabel).text, i18n::translate("ko", "peek.still_loading"));
    EXPECT_EQ(fake.shell.notes.at(app::kPeekLabel).button, i18n::translate("ko", "action.close"));
}

// At the close, a page still decoding the file (or that never took it) has its process ended at
// once; one that shows it, plays it or waits on the program keeps its process.
TEST_F(PeekNote, ACloseEndsAPageStillDecodingWhatWasClosed) {
    const struct {
        const char* state;  // nullptr: no report
        bool ended;
    } kCases[] = {{nullptr, true}, {"loading", true}, {"waiting", false}, {"shown", false}, {"playing", false}};
    for (const auto& c : kCases) {
        fake.shell.renewed.clear();
        const std::uint64_t seq = open();
        if (c.state) ASSERT_TRUE(report(seq, c.state).ok());
        EXPECT_TRUE(fake.shell.renewed.empty()) << (c.state ? c.state : "none") << ": not while it is open";
        app::peek::close_preview(*fake.app);
        fake.shell.run_posted();
        EXPECT_EQ(!fake.shell.renewed.empty(), c.ended) << (c.state ? c.state : "none");
        fake.shell.run_timed();
    }
    // Nothing open: a close ends nothing.
    fake.shell.renewed.clear();
    app::peek::close_preview(*fake.app);
    fake.shell.run_posted();
    EXPECT_TRUE(fake.shell.renewed.empty());
}

TEST_F(PeekNote, RefusesAReportItCannotRead) {
    const std::uint64_t seq = open();
    EXPECT_FALSE(report(seq, "done").ok());
    EXPECT_FALSE(report(0, "shown").ok());
    EXPECT_TRUE(app::is_known_command("peek_state"));
}

// Moving on from a video or sound its page plays: the page is told to let go of its players first,
// and is given the next file once its threads fall, or after the settle time when they stayed;
// a page whose threads still grow is loaded afresh instead, never given the next file to be ended
// with it. A page that played nothing is given the next file at once.
TEST_F(PeekNote, APageLeftPlayingIsGivenTheNextFileOnlyOnceItsThreadsStopGrowing) {
    const struct {
        const char* what;
        bool played;
        int step;  // threads added at each look
        bool renewed;
    } kCases[] = {
        {"played, threads fall", true, -40, false},
        {"played, threads stay", true, 0, false},
        {"played, threads grow", true, 40, true},
        {"shown only", false, 40, false},
    };
    fake.shell.page_processes[app::kPeekLabel] = 4242;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto threads = std::make_shared<std::atomic<std::int64_t>>(600);
        fake.state.peek.sample_page = [threads, step = c.step](int pid, bool) {
            platform::ProcessSample page{pid, "WebKitWebProces"};
            page.threads = static_cast<std::uint64_t>(threads->fetch_add(step));
            return std::vector{page};
        };
        const std::uint64_t left = open();
        ASSERT_TRUE(report(left, c.played ? "playing" : "shown").ok());
        fake.shell.renewed.clear();
        const std::size_t shows = fake.shell.sent_to_named("peek-show").size();
        const std::size_t leaves = fake.shell.sent_to_named("peek-leave").size();
        auto done = std::async(std::launch::async, [&] { return app::peek::open(*fake.app, file.string(), "main"); });
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) fake.shell.run_posted();
        ASSERT_TRUE(done.get().ok());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto settled = [&] { return fake.shell.sent_to_named("peek-show").size() > shows || !fake.shell.renewed.empty(); };
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            fake.shell.run_posted();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fake.shell.run_posted();
        EXPECT_EQ(fake.shell.sent_to_named("peek-leave").size(), leaves + (c.played ? 1 : 0));
        EXPECT_EQ(!fake.shell.renewed.empty(), c.renewed);
        EXPECT_EQ(fake.shell.sent_to_named("peek-show").size(), shows + (c.renewed ? 0 : 1))
            << "the next file goes to the page it stays in";
        app::peek::close_preview(*fake.app);
        fake.shell.run_posted();
        // The next case starts from a page that played nothing.
        ASSERT_TRUE(report(fake.state.peek.next_seq.load(), "shown").ok());
    }
}

// A page that decodes its file itself is waited for while its process works, however long: one
// whose process used no processor time for the stall bound in a row is loaded afresh, and the
// fresh page says the file could not be shown. A page that shows its file is not watched.
TEST_F(PeekNote, APageThatMakesNoProgressWithItsFileSaysItCouldNotBeShown) {
    const struct {
        const char* what;
        const char* state;
        int step;  // processor ticks added at each look
        bool failed;
    } kCases[] = {
        {"decoding, working", "loading", 3, false},
        {"decoding, still", "loading", 0, true},
        {"shown, still", "shown", 0, false},
    };
    fake.shell.page_processes[app::kPeekLabel] = 4242;
    const int spans = static_cast<int>(app::kPeekLoadingStall / app::kPeekBusySpan);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto ticks = std::make_shared<std::atomic<std::uint64_t>>(100);
        auto looks = std::make_shared<std::atomic<int>>(0);
        fake.state.peek.sample_page = [ticks, looks, step = c.step](int pid, bool) {
            platform::ProcessSample page{pid, "WebKitWebProces"};
            page.cpu_ticks = ticks->fetch_add(step);
            ++*looks;
            return std::vector{page};
        };
        fake.shell.renewed.clear();
        fake.shell.run_timed();
        const std::uint64_t seq = open();
        ASSERT_TRUE(report(seq, c.state).ok());
        // Each span's look runs on a worker, which asks for the next span.
        for (int span = 0; span < spans + 3; ++span) {
            const int before = looks->load();
            fake.shell.run_timed();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (looks->load() == before && std::string(c.state) == "loading" && fake.shell.renewed.empty() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            fake.shell.run_posted();
        }
        EXPECT_EQ(!fake.shell.renewed.empty(), c.failed);
        EXPECT_EQ(Json::parse(app::peek::current_json(*fake.app).dump())["failed"], c.failed);
        if (c.failed) EXPECT_GT(Json::parse(app::peek::current_json(*fake.app).dump())["seq"].get<std::uint64_t>(), seq);
        app::peek::close_preview(*fake.app);
        fake.shell.run_posted();
    }
}

// A page that keeps making a little progress with a file it decodes itself is still given up at
// the outer bound for the file's size, and the preview says it went on too long; within the bound
// it is waited for.
TEST_F(PeekNote, APageStillDecodingAtTheOuterBoundSaysItWentOnTooLong) {
    fake.shell.page_processes[app::kPeekLabel] = 4242;
    auto ticks = std::make_shared<std::atomic<std::uint64_t>>(100);
    auto looks = std::make_shared<std::atomic<int>>(0);
    fake.state.peek.sample_page = [ticks, looks](int pid, bool) {
        platform::ProcessSample page{pid, "WebKitWebProces"};
        page.cpu_ticks = ticks->fetch_add(1);
        ++*looks;
        return std::vector{page};
    };
    const auto bound = app::peek::loading_outer_bound(std::filesystem::file_size(file));
    EXPECT_EQ(bound, app::kPeekLoadingOuterBase) << "a small file is given the base";
    EXPECT_EQ(app::peek::loading_outer_bound(300ull << 20), app::kPeekLoadingOuterBase + std::chrono::seconds(300));
    const int spans = static_cast<int>(std::chrono::milliseconds(bound) / app::kPeekBusySpan);
    const std::uint64_t seq = open();
    ASSERT_TRUE(report(seq, "loading").ok());
    // Each span's look runs on a worker, which asks for the next span.
    for (int span = 0; span < spans + 3 && fake.shell.renewed.empty(); ++span) {
        const int before = looks->load();
        fake.shell.run_timed();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (looks->load() == before && fake.shell.renewed.empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fake.shell.run_posted();
        if (span + 2 < spans) ASSERT_TRUE(fake.shell.renewed.empty()) << "given up at span " << span;
    }
    ASSERT_FALSE(fake.shell.renewed.empty());
    const Json shown = Json::parse(app::peek::current_json(*fake.app).dump());
    EXPECT_EQ(shown["too_large"], (Json{{"limit", "overdue"}, {"amount", static_cast<std::uint64_t>(bound.count())}}));
    EXPECT_GT(shown["seq"].get<std::uint64_t>(), seq);
    EXPECT_FALSE(shown["failed"].get<bool>());
}
