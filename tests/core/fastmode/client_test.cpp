// The program's fast-mode client over an in-memory socket pair, with a fake system.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/fastmode/client.h"
#include "core/fastmode/frame.h"
#include "tests/core/fastmode/fake_helper.h"
#include "tests/support/module_host.h"

using namespace brisklet;
using namespace brisklet::fastmode;
using namespace std::chrono_literals;
using brisklet::testing::FakeHelper;

namespace {

std::shared_ptr<HelperConnection> connect(FakeHelper& fake) { return fake.connect(); }

// Each case uses a fresh fake. The helper side runs on another thread because search_index blocks
// until a reply arrives.
TEST(HelperConnection, SearchAnswers) {
    struct Case {
        const char* what;
        Response reply;
        Message want;  // empty key: Found
    };
    const Case cases[] = {
        {"found", response::Found{{"/a/b", "/c"}}, Message()},
        {"error", response::Error{"no volume"}, Message("error.elevated.failed").with("detail", "no volume")},
        {"progress is no answer", response::Progress{1, 2, 3}, Message("error.elevated.helper_gone")},
        {"a tree is no answer", response::Tree{}, Message("error.elevated.helper_gone")},
    };
    for (const Case& c : cases) {
        FakeHelper fake;
        auto connection = connect(fake);
        auto answered = std::async(std::launch::async, [&] {
            auto [id, request] = fake.next();
            // The request must carry exactly the query, path and limit given to search_index.
            EXPECT_EQ(std::get<request::Search>(request), (request::Search{"rep", std::string("/x"), 7}));
            fake.answer(id, c.reply);
        });
        auto got = search_index(*connection, "rep", std::string("/x"), 7, 5s);
        // get() waits for the helper side and rethrows anything raised there.
        answered.get();
        // Only a Found reply succeeds and marks the index ready. An Error reply gives its text as
        // the detail. Progress and Tree replies, which are not search answers, are treated as the
        // helper having gone, and the index stays not ready.
        if (c.want.key().empty()) {
            ASSERT_TRUE(got.ok()) << c.what;
            EXPECT_EQ(got.value(), (std::vector<std::string>{"/a/b", "/c"}));
            EXPECT_TRUE(connection->index_ready());
        } else {
            ASSERT_FALSE(got.ok()) << c.what;
            EXPECT_EQ(got.error(), c.want) << c.what;
            EXPECT_FALSE(connection->index_ready()) << c.what;
        }
    }
}

TEST(HelperConnection, LateRepliesAreDroppedAndAnEndedLinkClosesEveryWaiter) {
    FakeHelper fake;
    auto connection = connect(fake);
    auto first = connection->request(request::Search{"a", std::nullopt, 1});
    ASSERT_TRUE(first.ok());
    // Ids keep counting after a request is forgotten, so the next request gets the following id.
    connection->forget_request(first->id);
    auto second = connection->request(request::Scan{"/v", 4096});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->id, first->id + 1);
    // A second Found for the forgotten id does not reach the new request.
    fake.answer(first->id, response::Found{{"/late"}});
    fake.answer(second->id, response::Progress{2, 10, 4096});
    ReplyWait got = second->replies->wait(5s);
    ASSERT_EQ(got.kind, ReplyWait::Kind::reply);
    EXPECT_EQ(std::get<response::Progress>(*got.reply), (response::Progress{2, 10, 4096}));

    // The helper goes mid-scan: the waiting scan sees the link closed, the client sees it dead.
    fake.helper.reset();
    // Closing the helper's end wakes the waiting scan with closed instead of letting it run out
    // its 5 s.
    EXPECT_EQ(second->replies->wait(5s).kind, ReplyWait::Kind::closed);
    // The connection notices the end on its reader thread, so this polls for up to 5 s (500 × 10
    // ms).
    for (int i = 0; i < 500 && connection->alive(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(connection->alive());
    // A request after the end never waits in silence.
    auto after = connection->request(request::Search{"b", std::nullopt, 1});
    // A request made after the end may be refused outright. If it is accepted, its wait must
    // report closed rather than time out.
    if (after.ok()) {
        EXPECT_EQ(after->replies->wait(5s).kind, ReplyWait::Kind::closed);
    }
}

TEST(HelperConnection, ABadFrameEndsTheLinkAndAReaderThatCannotStartFailsIt) {
    FakeHelper fake;
    auto connection = connect(fake);
    auto pending = connection->request(request::Scan{"/v", 1});
    ASSERT_TRUE(pending.ok());
    // These bytes are not a frame the reader accepts; reading them ends the link and closes the
    // pending scan's wait.
    const std::uint8_t unknown_kind[] = {5, 0, 0, 0, 1, 0, 0, 0, 6};
    ASSERT_TRUE(pipe_write_all(*fake.helper, unknown_kind).ok());
    EXPECT_EQ(pending->replies->wait(5s).kind, ReplyWait::Kind::closed);

    FakeHelper other;
    // The injected thread starter fails, so start_reader returns that error. Its text is put after
    // "could not start the reader: ".
    auto refused = HelperConnection::start_reader(other.program, [](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
        return SysError{"pthread_create", "", EAGAIN, "no threads left"};
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), Message("error.elevated.failed").with("detail", "could not start the reader: no threads left"));
}

TEST(LinkLaunched, OutcomesBecomeTheKeysThePagesRead) {
    const std::string ended(platform::kHelperEndedCall);
    struct Case {
        SysError error;
        Message want;
    };
    // Only kHelperEndedCall with ECANCELED, EACCES or ETIMEDOUT maps to a refusal or a named
    // sentence. Any other call keeps the system text, prefixed by its path when it has one and
    // followed by "(os error N)" when its code is non-zero. The last case shows the call name, not
    // the code alone, choosing the sentence.
    const Case cases[] = {
        {SysError::from_errno(ended, "", ECANCELED), Message("error.elevated.declined")},
        {SysError::from_errno(ended, "", EACCES), Message("error.elevated.failed").with("detail", "not authorised")},
        {SysError::from_errno(ended, "", ETIMEDOUT),
         Message("error.elevated.failed").with("detail", "the helper did not connect")},
        {SysError{std::string(platform::kNoRandomnessCall), "", 0, "no randomness"},
         Message("error.elevated.failed").with("detail", "no randomness")},
        {SysError::from_errno("posix_spawn", "/usr/bin/pkexec", ENOENT),
         Message("error.elevated.failed").with("detail", "/usr/bin/pkexec: No such file or directory (os error 2)")},
        {SysError::from_errno("bind", "", EADDRINUSE),
         Message("error.elevated.failed").with("detail", "Address already in use (os error 98)")},
        {SysError{"bind", "", 0, "the socket path is too long"},
         Message("error.elevated.failed").with("detail", "the socket path is too long")},
        // A system failure with the same code as a refusal is still the system's.
        {SysError::from_errno("socket", "", EACCES),
         Message("error.elevated.failed").with("detail", "Permission denied (os error 13)")},
    };
    for (const Case& c : cases) {
        auto got = link_launched(c.error);
        ASSERT_FALSE(got.ok()) << c.error.describe();
        EXPECT_EQ(got.error(), c.want) << c.error.describe();
    }
    // A launch that yields no stream is reported as the helper not connecting.
    auto unconnected = link_launched(std::unique_ptr<platform::ByteStream>());
    ASSERT_FALSE(unconnected.ok());
    EXPECT_EQ(unconnected.error(), Message("error.elevated.failed").with("detail", "the helper did not connect"));
}

// A system whose launches hand out in-memory helpers and whose remembered copy is a flag.
class FakeSystem final : public FastSystem {
public:
    bool elevated = false;
    bool copy = false;
    bool current = false;
    std::vector<LaunchMode> launches;
    // launch takes these answers in order; once the list is empty, every further launch is
    // declined.
    std::vector<Result<std::shared_ptr<HelperConnection>>> answers;  // taken in order; then declined
    int forgets = 0;
    int indexes = 0;
    // Runs inside launch before it answers, so a test can hold a launch open at that point.
    std::function<void()> during_launch;
    std::vector<std::shared_ptr<FakeHelper>> helpers;

    bool is_process_elevated() override { return elevated; }
    std::optional<std::string> current_user() override { return std::string("1000"); }
    bool copy_exists(const std::string&) override { return copy; }
    // A copy counts as current only while it also exists, so clearing copy makes current
    // irrelevant.
    bool copy_current(const std::string&) override { return copy && current; }
    Result<std::shared_ptr<HelperConnection>> launch(const LaunchMode& mode) override {
        launches.push_back(mode);
        if (during_launch) during_launch();
        if (answers.empty()) return Message("error.elevated.declined");
        auto answer = std::move(answers.front());
        answers.erase(answers.begin());
        return answer;
    }
    std::optional<std::string> forget_task(const std::string&) override {
        ++forgets;
        // Forgetting the task also removes the remembered copy.
        copy = false;
        return std::nullopt;
    }
    void ensure_indexes() override { ++indexes; }
    bool ntfs_volume_answers() override { return volume_answers; }
    bool volume_answers = true;

    // The FakeHelper is kept in helpers, so the test can reach its end of the link after the
    // connection has been handed to launch.
    Result<std::shared_ptr<HelperConnection>> helper() {
        auto fake = std::make_shared<FakeHelper>();
        helpers.push_back(fake);
        return HelperConnection::start_reader(fake->program);
    }
};

// Runs thread bodies at once on the caller's thread.
platform::ThreadStarter inline_threads() {
    // Each body runs to completion inside the start call, so work the client would hand to a
    // thread, such as the warm-up search, finishes before the client call returns.
    return [](std::string, std::function<void()> body) -> SysResult<platform::WorkerThread> {
        body();
        return platform::WorkerThread();
    };
}

struct ClientFixture {
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<FastModeClient> client = std::make_shared<FastModeClient>(system, inline_threads());
    brisklet::testing::EventLog log;
    ModuleContext context{"search.files", log.sink(), host::default_runner(), {}, {}};

    // take() empties the log, so each call returns only the events recorded since the previous
    // call.
    std::vector<Json> fast_events() {
        std::vector<Json> out;
        for (auto& event : log.take())
            if (event.name == "fast") out.push_back(event.payload);
        return out;
    }
};

TEST(FastModeClient, QuietStartsNeedACurrentCopyAndStopAfterAFailure) {
    ClientFixture f;
    // With no remembered copy a quiet start does nothing and launches nothing.
    EXPECT_FALSE(f.client->connect_quietly().linked);  // nothing remembered
    EXPECT_TRUE(f.system->launches.empty());

    f.system->copy = true;  // a stale copy: no quiet start, and none later in this run
    // A copy that is not current blocks the quiet start and disarms it for the rest of the run.
    // That is why it still fails once current becomes true.
    EXPECT_FALSE(f.client->connect_quietly().linked);
    f.system->current = true;
    EXPECT_FALSE(f.client->connect_quietly().linked);
    EXPECT_TRUE(f.system->launches.empty());

    // Turning fast mode on re-arms the quiet start.
    f.system->answers.push_back(f.system->helper());
    ASSERT_TRUE(f.client->enable().ok());
    // enable launches in remembered mode and re-arms the quiet start for later.
    EXPECT_TRUE(f.system->launches.back().remembered);
    EXPECT_TRUE(f.client->is_connected());
    f.system->helpers.back()->helper.reset();  // that helper goes
    for (int i = 0; i < 500 && f.client->is_connected(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(f.client->is_connected());
    f.system->answers.push_back(f.system->helper());
    // Once the first helper is gone, the re-armed quiet start launches a second one.
    const auto link = f.client->connect_quietly();
    EXPECT_TRUE(link.linked);
    ASSERT_TRUE(link.pipe);
    EXPECT_EQ(f.system->launches.size(), 2u);
}

TEST(FastModeClient, TwoQuietStartsAtOnceStartOneHelper) {
    ClientFixture f;
    f.system->copy = f.system->current = true;
    f.system->answers.push_back(f.system->helper());
    std::promise<void> in_launch, release;
    auto released = release.get_future().share();
    // The first quiet start stops inside launch until released, holding the start lock all the
    // while.
    f.system->during_launch = [&] {
        in_launch.set_value();
        released.wait();
    };
    auto first = std::async(std::launch::async, [&] { return f.client->connect_quietly(); });
    in_launch.get_future().wait();
    // The loser does not wait for the start under way.
    EXPECT_FALSE(f.client->connect_quietly().linked);
    EXPECT_FALSE(f.client->try_helper_start_lock());
    release.set_value();
    EXPECT_TRUE(first.get().linked);
    EXPECT_EQ(f.system->launches.size(), 1u);
    // With the first start finished, the start lock can be taken again, and only one launch
    // happened in all.
    EXPECT_TRUE(f.client->try_helper_start_lock());
}

TEST(FastModeClient, EnableFastReportsItsOutcomeAsAnEvent) {
    ClientFixture f;
    // Declined with a copy present: the copy and its rule go, the event carries the key.
    f.system->copy = true;
    // The launch is declined because no answer is queued. enable_fast still returns ok and reports
    // the refusal as an event. The copy is forgotten once, and the launch asked to remember but
    // did not use a remembered copy.
    ASSERT_TRUE(f.client->enable_fast(f.context).ok());
    EXPECT_EQ(f.system->forgets, 1);
    EXPECT_FALSE(f.system->launches.back().remembered);
    EXPECT_TRUE(f.system->launches.back().remember);
    EXPECT_EQ(f.fast_events(), (std::vector<Json>{{{"enabled", false}, {"error", {{"key", "error.elevated.declined"}}}}}));

    // Accepted: enabled, then the warm-up runs one empty search.
    f.system->answers.push_back(f.system->helper());
    // The inline thread starter makes enable_fast run the warm-up search before it returns, so the
    // helper has to answer from another thread. That warm-up is an empty query with no path and a
    // limit of 1.
    auto warm = std::async(std::launch::async, [&] {
        auto [id, request] = f.system->helpers.back()->next();
        EXPECT_EQ(std::get<request::Search>(request), (request::Search{"", std::nullopt, 1}));
        f.system->helpers.back()->answer(id, response::Found{});
    });
    ASSERT_TRUE(f.client->enable_fast(f.context).ok());
    warm.get();
    EXPECT_EQ(f.fast_events(), (std::vector<Json>{{{"enabled", true}}}));
    EXPECT_TRUE(f.client->current_link().pipe->index_ready());
    EXPECT_EQ(f.client->fast_status(), (Json{{"available", true}, {"enabled", true}}));

    // Off: the helper sees its link end, the remembered copy is forgotten.
    auto helper = f.system->helpers.back();
    ASSERT_TRUE(f.client->disable_fast(f.context).ok());
    EXPECT_EQ(f.fast_events(), (std::vector<Json>{{{"enabled", false}}}));
    std::uint8_t byte = 0;
    // A read of zero bytes is end of stream, which shows the helper's link was closed by
    // disable_fast.
    EXPECT_EQ(helper->helper->read_some({&byte, 1}).count, 0u);
    EXPECT_EQ(f.system->forgets, 2);

    // A thread that cannot start fails the call itself.
    auto refusing = std::make_shared<FastModeClient>(f.system, [](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
        return SysError{"pthread_create", "", EAGAIN, "no threads"};
    });
    EXPECT_EQ(refusing->enable_fast(f.context).error(), Message("error.elevated.failed").with("detail", "no threads"));
}

TEST(FastModeClient, AnElevatedProgramWorksInProcess) {
    ClientFixture f;
    f.system->elevated = true;
    // An elevated program never starts anything on its own.
    EXPECT_FALSE(f.client->connect_quietly().linked);  // never by itself
    ASSERT_TRUE(f.client->enable().ok());
    EXPECT_TRUE(f.system->launches.empty());
    // Turning fast mode on needs no launch; the link is in-process.
    EXPECT_TRUE(f.client->current_link().in_process());
    // Warming the index in-process goes straight to ensure_indexes.
    f.client->warm_index();
    EXPECT_EQ(f.system->indexes, 1);
    ASSERT_TRUE(f.client->disable_fast(f.context).ok());
    EXPECT_FALSE(f.client->is_connected());
    EXPECT_FALSE(f.client->is_enabled());
}

TEST(FastModeClient, FastModeIsAvailableWhileAnNtfsVolumeAnswers) {
    ClientFixture f;
    f.system->elevated = true;
    f.system->volume_answers = false;
    // available follows ntfs_volume_answers on each call, while enabled follows only whether fast
    // mode was turned on.
    EXPECT_EQ(f.client->fast_status(), (Json{{"available", false}, {"enabled", false}}));
    f.system->volume_answers = true;
    EXPECT_EQ(f.client->fast_status(), (Json{{"available", true}, {"enabled", false}}));
    ASSERT_TRUE(f.client->enable().ok());
    EXPECT_EQ(f.client->fast_status(), (Json{{"available", true}, {"enabled", true}}));
    // The volume stops answering while fast mode is on: no longer offered, still said to be on.
    f.system->volume_answers = false;
    EXPECT_EQ(f.client->fast_status(), (Json{{"available", false}, {"enabled", true}}));
}

TEST(FastModeClient, ARememberedFastModeComesBackOncePerRun) {
    ClientFixture f;
    f.system->copy = true;  // stale: only the prompt can bring it back
    f.system->answers.push_back(f.system->helper());
    // A stale copy needs the prompt. The client first reports that it is waiting, then that fast
    // mode is on.
    EXPECT_TRUE(f.client->resume_remembered(f.context));
    EXPECT_EQ(f.fast_events(), (std::vector<Json>{{{"enabled", true}, {"waiting", true}}, {{"enabled", true}}}));
    // A second call in the same run does nothing and launches nothing.
    EXPECT_FALSE(f.client->resume_remembered(f.context));
    EXPECT_EQ(f.system->launches.size(), 1u);

    ClientFixture current;
    current.system->copy = current.system->current = true;  // the quiet start will do
    // With a current copy, resume_remembered stays out of the way and emits no events, leaving the
    // quiet start to reconnect.
    EXPECT_FALSE(current.client->resume_remembered(current.context));
    EXPECT_TRUE(current.fast_events().empty());
}

}  // namespace
