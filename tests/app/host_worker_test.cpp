#include "app/host_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "app/invoke_handler.h"
#include "app/ling_files.h"
#include "app/main_window.h"
#include "app/module_events.h"
#include "app/quick_panel.h"
#include "app/reactions/app_reactions.h"
#include "app/tray.h"
#include "tests/app/support/fake_app.h"

using namespace brisklet;
using namespace brisklet::testing;
using namespace std::chrono_literals;

namespace {

// A generous bound for a loaded machine: a passing run never waits for it.
constexpr auto kLimit = 30s;

TEST(SerialWorker, RunsJobsInOrderAlsoThoseTheyPost) {
    app::SerialWorker worker;
    std::vector<int> ran;
    worker.post([&] { ran.push_back(1); });
    worker.post([&] {
        ran.push_back(2);
        worker.post([&] { ran.push_back(4); });
    });
    worker.post([&] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty()) << "posting runs nothing";
    EXPECT_EQ(worker.run_pending(), 4u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(worker.wait_for_job(0ms));
}

TEST(HostWorker, HostCommandsAnswerFromTheWorkerAndWindowCommandsAtOnce) {
    FakeApp fake({manifest("fake.one")});
    auto worker = std::make_shared<app::SerialWorker>();
    fake.state.host_worker = worker;

    Call info("app_info", Json::object());
    Call modules("list_modules", Json::object());
    Call view("take_pending_view", Json::object());
    ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(info.invocation)));
    ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(modules.invocation)));
    ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(view.invocation)));
    EXPECT_FALSE(info.result());
    EXPECT_FALSE(modules.result());
    EXPECT_TRUE(view.result()) << "memory reads answer on the main loop";

    EXPECT_EQ(worker->run_pending(), 2u);
    ASSERT_TRUE(info.result());
    EXPECT_TRUE(info.result()->first);
    EXPECT_EQ(info.result()->second["version"], "0.3.0");
    ASSERT_TRUE(modules.result());
    EXPECT_EQ(modules.result()->second.size(), 1u);

    for (const char* name : {"app_info", "list_modules", "module_call", "set_module_enabled", "set_module_toggle",
                             "set_module_choice", "retry_permissions", "set_language", "set_mode", "finish_onboarding",
                             "crash_records", "clear_crash_records"})
        EXPECT_TRUE(app::runs_on_host_worker(name)) << name;
    for (const char* name : {"take_pending_view", "take_opened_ling", "count_usage", "quit_app", "quick_hide",
                             "quick_resize", "peek_close", "peek_open", "allow_preview"})
        EXPECT_FALSE(app::runs_on_host_worker(name)) << name;
}

// While a module method blocks on the worker with the host locked, the main loop opens the
// window, answers the tray menu and runs its posted jobs; the queued calls then run in order.
TEST(HostWorker, SlowModuleCallLeavesTheMainLoopFree) {
    FakeApp fake({manifest("fake.slow"), manifest("power.awake", true)});
    {
        auto lock = fake.app->lock_host();
        fake.app->host().set_window_open(true);
    }
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    fake.module("fake.slow").on_call = [&](const std::string& method) {
        if (method != "slow") return;
        entered.set_value();
        released.wait();
    };
    auto started = app::start_serial_worker("host");
    ASSERT_TRUE(started.ok());
    const std::shared_ptr<app::SerialWorker> worker = started.take_value();
    fake.state.host_worker = worker;

    Call slow("module_call", {{"id", "fake.slow"}, {"method", "slow"}});
    Call later("module_call", {{"id", "fake.slow"}, {"method", "after"}});
    Call modules("list_modules", Json::object());
    // The main loop's work, on a thread of its own so that a wait on the host would show as a
    // missed limit instead of a hung test.
    auto main_loop = std::async(std::launch::async, [&] {
        EXPECT_TRUE(app::invoke_handler(*fake.app, std::move(slow.invocation)));
        entered.get_future().wait();
        EXPECT_TRUE(app::invoke_handler(*fake.app, std::move(later.invocation)));
        EXPECT_TRUE(app::invoke_handler(*fake.app, std::move(modules.invocation)));
        app::tray::on_tray_menu_event(*fake.app, "open");
        app::tray::on_tray_menu_event(*fake.app, "awake_30");
        bool ran = false;
        fake.shell.post([&] { ran = true; });
        fake.shell.run_posted();
        EXPECT_TRUE(ran);
    });
    ASSERT_EQ(main_loop.wait_for(kLimit), std::future_status::ready) << "the main loop waited for the module";
    main_loop.get();
    EXPECT_TRUE(fake.shell.window_exists("main")) << "the tray's Open made the window";
    EXPECT_FALSE(slow.result());
    EXPECT_FALSE(modules.result()) << "queued behind the slow call";

    release.set_value();
    ASSERT_TRUE(app::finish_on_worker(*worker, [] {}, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
    ASSERT_TRUE(slow.result());
    EXPECT_TRUE(slow.result()->first);
    ASSERT_TRUE(modules.result());
    EXPECT_TRUE(modules.result()->first);
    EXPECT_EQ(fake.module("fake.slow").calls, (std::vector<std::string>{"slow", "after"})) << "calls keep their order";
    EXPECT_EQ(fake.module("power.awake").calls, (std::vector<std::string>{"start"})) << "the tray's call ran after them";
}

// A call whose rest waits (on a drive, say) holds neither the host nor the worker: the calls
// after it are answered first, and it is answered once its rest ends.
TEST(HostWorker, ARestThatWaitsHoldsNeitherTheHostNorTheCallsAfterIt) {
    FakeApp fake({manifest("fake.disk")});
    {
        auto lock = fake.app->lock_host();
        fake.app->host().set_window_open(true);
    }
    std::promise<bool> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    fake.module("fake.disk").rest_of["trash"] = [&]() -> Result<Json> {
        std::unique_lock host(fake.state.host_lock, std::try_to_lock);
        entered.set_value(host.owns_lock());
        host = {};
        released.wait();
        return Json{{"freed", 7}};
    };
    auto started = app::start_serial_worker("host");
    ASSERT_TRUE(started.ok());
    const std::shared_ptr<app::SerialWorker> worker = started.take_value();
    fake.state.host_worker = worker;

    Call waits("module_call", {{"id", "fake.disk"}, {"method", "trash"}});
    Call after("module_call", {{"id", "fake.disk"}, {"method", "summary"}});
    ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(waits.invocation)));
    auto host_free = entered.get_future();
    ASSERT_EQ(host_free.wait_for(kLimit), std::future_status::ready);
    EXPECT_TRUE(host_free.get()) << "the rest ran with the host locked";
    ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(after.invocation)));
    ASSERT_TRUE(app::finish_on_worker(*worker, [] {}, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit)));
    ASSERT_TRUE(after.result()) << "the call after it waited for the rest";
    EXPECT_TRUE(after.result()->first);
    EXPECT_FALSE(waits.result());

    release.set_value();
    for (auto until = std::chrono::steady_clock::now() + kLimit; !waits.result() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(waits.result());
    EXPECT_TRUE(waits.result()->first);
    EXPECT_EQ(waits.result()->second, (Json{{"freed", 7}}));
}

// A long job on the host: holds the lock on a thread of its own until it is released, or until
// the limit has passed, so that a caller waiting for the host shows as a missed limit.
class LongHostJob {
public:
    explicit LongHostJob(app::App& app) {
        std::promise<void> holding;
        auto held = holding.get_future();
        thread_ = std::thread([&app, this, &holding] {
            auto lock = app.lock_host();
            holding.set_value();
            outlasted_ = released_.wait_for(kLimit) != std::future_status::ready;
        });
        held.wait();
    }
    // Ends the job; answers whether every caller went on without the host.
    bool end() {
        release_.set_value();
        thread_.join();
        return !outlasted_;
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    bool outlasted_ = false;
    std::thread thread_;
};

// Threads other than the host worker (reactions, the pet's badge, an opened ling, the quick
// shortcut, the preview) go on while a long job holds the host; their host work runs after it.
TEST(HostWorker, OtherThreadsNeverWaitForTheHost) {
    ModuleManifest search = manifest("search.files");
    search.toggles = {{"quick", "t.quick", true}};
    ModuleManifest pet = manifest("pet.desktop", true);
    pet.choices = {{"form", "f", {{"tabby", "t", std::nullopt}, {"fox", "x", std::nullopt}}, "tabby"}};
    FakeApp fake({pet, manifest("reminder.break", true), search}, "schema_version = 1\nmode = \"companion\"\n");
    {
        // The pet and the reminder run; the search module waits for the shortcut.
        auto lock = fake.app->lock_host();
        fake.app->host().start(fake.app->host().find("pet.desktop").value());
        fake.app->host().start(fake.app->host().find("reminder.break").value());
    }
    auto worker = std::make_shared<app::SerialWorker>();
    fake.state.host_worker = worker;

    LongHostJob job(*fake.app);
    app::forward_module_event(*fake.app, "reminder.break", "focus", Json{{"active", true}, {"minutes_left", 5}});
    app::forward_module_event(*fake.app, "reminder.break", "break", Json::object());
    app::forward_module_event(*fake.app, "reminder.break", "break_end", nullptr);
    app::forward_module_event(*fake.app, "privacy.camera_mic", "state",
                              Json{{"camera", Json::object()}, {"pet_alert", true}});
    app::alerts::send_pet_alert(*fake.app, std::nullopt);
    app::import_opened(*fake.app, {"/tmp/fox.ling"}, [](const std::filesystem::path&) -> Result<Json> {
        return Json{{"id", "fox"}};
    });
    app::toggle_quick_panel(*fake.app);
    // A file no module showed: the preview's answer comes from the worker, with no thread of its own.
    fake.module("search.files").fail_with["check_shown"] = Message("error.search.not_shown");
    Call peek("peek_open", {{"path", "/tmp/a.txt"}, {"caller", "main"}});
    ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(peek.invocation)));
    ASSERT_TRUE(job.end()) << "a caller waited for the host";
    EXPECT_TRUE(fake.module("pet.desktop").calls.empty());
    EXPECT_FALSE(peek.result());

    worker->run_pending();
    const auto& pet_calls = fake.module("pet.desktop").calls;
    ASSERT_FALSE(pet_calls.empty());
    EXPECT_EQ(pet_calls.front(), "set_focus") << "the host work keeps the order of the events";
    EXPECT_EQ(std::count(pet_calls.begin(), pet_calls.end(), "set_alert"), 2);
    EXPECT_EQ(std::count(pet_calls.begin(), pet_calls.end(), "reload"), 1) << "the opened ling";
    EXPECT_EQ(fake.module("search.files").starts, 1) << "the shortcut started the search module";
    ASSERT_TRUE(peek.result()) << "the preview was answered from the worker";
    EXPECT_FALSE(peek.result()->first);
}

}  // namespace
