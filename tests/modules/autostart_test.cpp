/*
 * Tests the autostart module through a module host, with scanning, signature checking, revealing
 * and program starting all replaced by fixture lambdas. A list call replies at once with the
 * scanned items, while a separate check batch computes signatures and later emits a "signatures"
 * event. SlowChecker gates each batch, so a test decides when a batch may finish. The fixture
 * fields items_, revealed_, started_ and start_outcome_ are read or written by those lambdas, so a
 * test sets them before the call that uses them. Any test that starts a check batch must open its
 * gate before the host is destroyed, because teardown joins the check thread.
 */
#include "modules/autostart/autostart.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/module_host.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
using namespace brisklet::modules;
using brisklet::autostart::AutostartItem;
using brisklet::autostart::AutostartKind;
using brisklet::signature::Signature;
using brisklet::testing::EventLog;
using brisklet::testing::host_with;
using brisklet::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Builds a user_agent item whose program_exists follows whether a program is given and whose
// location is "/loc/" plus the label, so item("a", ...) sits at "/loc/a".
AutostartItem item(std::string label, std::optional<std::string> program, std::optional<std::string> reveal) {
    AutostartItem i;
    i.kind = AutostartKind::user_agent;
    i.label = std::move(label);
    i.program = std::move(program);
    i.program_exists = i.program.has_value();
    i.location = "/loc/" + i.label;
    i.reveal = std::move(reveal);
    return i;
}

// A checker that waits until the test opens its gate for that batch (batches are counted from 1).
struct SlowChecker {
    // Guards all three counters; the check lambda holds it while it waits on cv.
    std::mutex mutex;
    std::condition_variable cv;
    // Number of check batches begun; the check lambda takes the incremented value as its batch
    // number, so the first batch is 1.
    int started = 0;
    // Highest batch number allowed to finish; 0 keeps every batch waiting.
    int open_up_to = 0;
    // Count of batches that have built their result, which open_batches waits on.
    int finished = 0;
};

class AutostartItems : public ::testing::Test {
protected:
    // Builds the module with the fixture hooks and starts it as module 0; spawn replaces the
    // module's thread starter only when given. A failing ASSERT here ends only this helper, so the
    // calling test keeps running.
    void start(platform::ThreadStarter spawn = nullptr) {
        AutostartOptions options;
        // Copies items_ at each scan, so a test must fill items_ before the list call it affects.
        options.scan = [this] { return items_; };
        // Captures the shared checker by value, so a check thread still running keeps it alive.
        // Each call waits for its gate, then gives every item with a program a valid signature
        // signed "batch N" and every item without one no signature; batch 2 over {a, none} gives
        // [batch 2, null].
        options.check = [c = checker_](const std::vector<AutostartItem>& items) {
            std::unique_lock lock(c->mutex);
            int batch = ++c->started;
            // Wakes wait_started, which waits on the same condition variable.
            c->cv.notify_all();
            c->cv.wait(lock, [&] { return c->open_up_to >= batch; });
            std::vector<std::optional<Signature>> out;
            for (const auto& i : items) {
                out.push_back(i.program ? std::optional(Signature::valid("batch " + std::to_string(batch), true))
                                        : std::nullopt);
            }
            ++c->finished;
            c->cv.notify_all();
            return out;
        };
        options.reveal = [this](std::string_view path) -> Status {
            revealed_.emplace_back(path);
            return {};
        };
        // Records the argv so open_settings tests can check its last element, and answers with
        // start_outcome_, which a test can turn into an error between calls.
        options.starter = [this](const std::vector<std::string>& argv) {
            started_ = argv;
            return start_outcome_;
        };
        options.settings_folder = [this] { return dir_ / "config/autostart"; };
        if (spawn) options.spawn = std::move(spawn);
        host_ = host_with(std::make_unique<AutostartModule>(std::move(options)), dir_.path());
        ASSERT_TRUE(host_);
        host_->set_sink(log_.sink());
        host_->set_window_open(true);
        host_->start(0);
        ASSERT_TRUE(host_->module_info(0).status.is(ModuleStatus::Kind::running));
    }
    Result<Json> call(const std::string& method, Json args = Json::object()) {
        return host_->call("autostart.items", method, std::move(args));
    }
    // Lets batches 1 to n finish and blocks until n have finished, so their signature events are
    // on their way once it returns.
    void open_batches(int n) {
        std::unique_lock lock(checker_->mutex);
        checker_->open_up_to = n;
        checker_->cv.notify_all();
        checker_->cv.wait(lock, [&] { return checker_->finished >= n; });
    }
    // Blocks until n check batches have begun, which shows the list call handed its batch to a
    // thread.
    void wait_started(int n) {
        std::unique_lock lock(checker_->mutex);
        checker_->cv.wait(lock, [&] { return checker_->started >= n; });
    }
    // The module joins its signature threads when it goes, so every event has arrived after this.
    std::vector<EventLog::Event> finish() {
        host_.reset();
        return log_.take();
    }
    // The events once `count` have come (a stop would cancel an event still on its way).
    std::vector<EventLog::Event> wait_events(std::size_t count) {
        // Polls every 10 ms for at most 1000 rounds, about ten seconds, then tears the host down
        // whether or not count events came.
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(log_.mutex);
                if (log_.events.size() >= count) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return finish();
    }

    TempDir dir_;
    EventLog log_;
    std::shared_ptr<SlowChecker> checker_ = std::make_shared<SlowChecker>();
    std::vector<AutostartItem> items_;
    std::vector<std::string> revealed_;
    std::vector<std::string> started_;
    SysStatus start_outcome_;
    // Declared last, so it is destroyed first: the module's threads are joined while the recorded
    // vectors and the fixture's checker pointer still exist.
    std::unique_ptr<ModuleHost> host_;
};

}  // namespace

TEST_F(AutostartItems, ListRepliesAtOnceAndSignaturesFollow) {
    items_ = {item("alpha", "/opt/alpha", "/opt/alpha"), item("none", std::nullopt, std::nullopt)};
    // A location holding a byte that is not valid UTF-8; the reply carries it with that byte
    // replaced by the UTF-8 replacement character.
    items_[0].location = std::string("/loc/bad\xFF");
    start();
    auto reply = call("list");
    ASSERT_TRUE(reply.ok());
    ASSERT_EQ(reply->size(), 2u);
    const Json& first = (*reply)[0];
    EXPECT_EQ(first["kind"], "user_agent");
    EXPECT_EQ(first["location"], "/loc/bad\xEF\xBF\xBD");  // converted lossily
    // The check batch is still gated, so the reply holds no signature yet.
    EXPECT_EQ(first["signature"], nullptr);
    EXPECT_EQ(first["developer"], nullptr);
    EXPECT_EQ(first["interval_seconds"], nullptr);
    EXPECT_EQ(first["skipped"], nullptr);
    EXPECT_EQ(first["unsure"], nullptr);
    EXPECT_EQ(first["command"], nullptr);
    EXPECT_EQ(first["left_out"], nullptr);
    EXPECT_EQ(first["schedule"], nullptr);
    EXPECT_EQ(first["unsure_detail"], nullptr);
    EXPECT_EQ(first["builtin"], nullptr);
    // Besides the null fields checked above, the reply object has 23 keys in all.
    EXPECT_EQ(first.size(), 23u);
    open_batches(1);
    auto events = wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "signatures");
    // The item with a program gets batch 1's signature and the one without gets null, in list
    // order.
    EXPECT_EQ(events[0].payload,
              Json::parse(R"([{"state": "valid", "signer": "batch 1", "catalog": true}, null])"));
}

TEST_F(AutostartItems, OnlyTheNewestListSendsSignatures) {
    items_ = {item("a", "/opt/a", std::nullopt)};
    start();
    ASSERT_TRUE(call("list").ok());
    // Waiting until batch 1 has begun makes sure two separate batches are running when both gates
    // open.
    wait_started(1);
    ASSERT_TRUE(call("list").ok());
    // Both batches finish, yet only one event arrives and it carries batch 2's signer, so the
    // older list's result is dropped.
    open_batches(2);
    auto events = wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload[0]["signer"], "batch 2");
}

TEST_F(AutostartItems, StopSilencesAPendingCheck) {
    items_ = {item("a", "/opt/a", std::nullopt)};
    start();
    ASSERT_TRUE(call("list").ok());
    wait_started(1);
    // Stops the module while batch 1 is still held at its gate.
    host_->stop(0);
    // The batch finishes after the stop; finish joins its thread, and no event has reached the
    // log.
    open_batches(1);
    EXPECT_TRUE(finish().empty());
}

TEST_F(AutostartItems, AThreadThatCannotStartGivesUnknownVerdictsAtOnce) {
    items_ = {item("a", "/opt/a", std::nullopt), item("b", std::nullopt, std::nullopt)};
    // A thread starter that always fails with EAGAIN, as pthread_create can.
    start([](std::string, std::function<void()>) -> SysResult<platform::WorkerThread> {
        return SysError::from_errno("pthread_create", "", EAGAIN);
    });
    ASSERT_TRUE(call("list").ok());
    // Taken straight after the call without waiting: the unknown verdicts are emitted during the
    // list call itself, null even for the item that has a program.
    auto events = log_.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, Json::parse("[null, null]"));
}

TEST_F(AutostartItems, Reveal) {
    items_ = {item("a", "/opt/a", "/opt/a"), item("b", "/opt/missing", std::nullopt)};
    start();
    auto key = [](const Result<Json>& r) { return r.ok() ? std::string("ok") : r.error().key(); };
    // Arguments as the pages send them: parsed JSON text.
    auto reveal = [&](std::string_view args) { return key(call("reveal", Json::parse(args))); };
    // Reveal indexes the items of the last list, so with no list yet even index 0 is unknown.
    EXPECT_EQ(reveal(R"({"index": 0})"), "error.autostart.unknown_item");  // before any list
    ASSERT_TRUE(call("list").ok());
    // Index 0 has a reveal path; index 1 has none and index 2 is past the end, so both are unknown
    // items. A negative, string or missing index is bad arguments, and a bare one-element array is
    // taken as the index.
    struct Case {
        std::string_view args;
        std::string outcome;
    } cases[] = {{R"({"index": 0})", "ok"},
                 {"[0]", "ok"},
                 {R"({"index": 1})", "error.autostart.unknown_item"},
                 {R"({"index": 2})", "error.autostart.unknown_item"},
                 {R"({"index": -1})", "error.module.bad_args"},
                 {R"({"index": "0"})", "error.module.bad_args"},
                 {"{}", "error.module.bad_args"}};
    for (const auto& c : cases) EXPECT_EQ(reveal(c.args), c.outcome) << c.args;
    // Only the two accepted cases reached the reveal hook, both with item 0's path.
    EXPECT_EQ(revealed_, (std::vector<std::string>{"/opt/a", "/opt/a"}));
    auto bad = call("reveal", Json{{"index", "x"}});
    ASSERT_FALSE(bad.ok());
    // Argument errors name the method they came from.
    EXPECT_EQ(*bad.error().param("method"), "reveal");
    // Releases the check batch the list started; without it the host's teardown would wait forever
    // joining that thread.
    open_batches(1);
}

TEST_F(AutostartItems, OpenSettingsOpensTheUsersAutostartFolder) {
    start();
    ASSERT_TRUE(call("open_settings").ok());
    // open_settings creates the settings folder before handing it to the starter.
    EXPECT_TRUE(fs::is_directory(dir_ / "config/autostart"));
    ASSERT_FALSE(started_.empty());
    // The folder path is the last argument given to the starter.
    EXPECT_EQ(started_.back(), (dir_ / "config/autostart").string());
    start_outcome_ = SysError::from_errno("posix_spawn", "/usr/bin/gio", ENOENT);
    auto failed = call("open_settings");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().key(), "error.autostart.open_settings");
    // The error detail is the errno's message text, here for ENOENT.
    EXPECT_EQ(*failed.error().param("detail"), "No such file or directory");
    // No list was made in this test, so no check batch is left waiting at teardown.
    EXPECT_EQ(call("nothing").error().key(), "error.module.unknown_method");
}
