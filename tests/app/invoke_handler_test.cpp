/*
 * Drives app::invoke_handler through a FakeApp. The tests cover exact-name dispatch, argument
 * checks that run before any command body, replies to the shell, and usage counting of successful
 * module calls. run wraps one synchronous invocation and requires the reply to arrive before
 * invoke_handler returns. Task commands reply later from workers, which the bounded-worker test
 * controls through held fake threads. Usage counters are process-wide, so tests read a value
 * before acting and compare against it, except for keys that must stay at zero.
 */
#include "app/invoke_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/usage.h"
#include "tests/app/support/fake_app.h"
#include "tests/support/fake_workers.h"

using namespace brisklet;
using namespace brisklet::testing;

namespace {

// Returns {ok, value}; on a refused call ok is false and value holds the error. A missing reply
// fails the test and becomes {false, null} so callers can still destructure it. Not usable for
// task commands, whose reply comes after invoke_handler returns.
std::pair<bool, Json> run(FakeApp& fake, const std::string& command, Json args = Json::object()) {
    Call call(command, std::move(args));
    // invoke_handler returns false for a name it does not know, which also fails here.
    EXPECT_TRUE(app::invoke_handler(*fake.app, std::move(call.invocation))) << command;
    const auto reply = call.result();
    EXPECT_TRUE(reply.has_value()) << command << " replies before the handler returns";
    return reply.value_or(std::pair<bool, Json>{false, nullptr});
}

// Reads one counter from a fresh usage snapshot, giving 0 for a key that has never been counted.
std::uint64_t counted(const std::string& key) {
    const auto counters = usage::snapshot().counters;
    const auto it = counters.find(key);
    return it == counters.end() ? 0 : it->second;
}

}  // namespace

// Names match only exactly: a different case, a trailing space, a prefix or a suffix is unknown.
// An unknown name gets no reply at all, not an error reply.
TEST(InvokeHandler, NamesAreComparedWhole) {
    FakeApp fake({manifest("fake.one")});
    for (const char* name : {"App_info", "app_info ", "", "list", "list_modules_", "quick_resize2", "peek_thumbnail_x"}) {
        Call call(name, Json::object());
        EXPECT_FALSE(app::invoke_handler(*fake.app, std::move(call.invocation))) << name;
        EXPECT_FALSE(call.result().has_value()) << name;
    }
    // The full set of command names the handler must know.
    for (const char* name : {"app_info", "list_modules", "module_call", "set_module_enabled", "set_module_toggle",
                             "set_module_choice", "retry_permissions", "set_language", "set_mode",
                             "finish_onboarding", "open_website", "quit_app", "take_pending_view",
                             "take_opened_ling", "shortcut_state", "count_usage", "crash_records", "clear_crash_records",
                             "quick_hide", "quick_hold", "quick_focus", "quick_resize",
                             "peek_open", "peek_current", "peek_document", "peek_thumbnail", "peek_native",
                             "peek_close", "peek_state", "allow_preview"})
        EXPECT_TRUE(app::is_known_command(name)) << name;
    // Summing the bools counts the task commands. quick_focus, peek_document and peek_thumbnail,
    // which reply later in the test below, are the three, so peek_open, allow_preview, app_info
    // and quick_hide are not tasks.
    int tasks = 0;
    for (const char* name : {"quick_focus", "peek_open", "peek_document", "peek_thumbnail", "allow_preview", "app_info",
                             "quick_hide"})
        tasks += app::runs_as_task(name);
    EXPECT_EQ(tasks, 3);
    // They read the preview's file: on its bounded workers, never a thread each.
    for (const char* name : {"peek_document", "peek_thumbnail"}) EXPECT_TRUE(app::runs_on_preview_workers(name)) << name;
    EXPECT_FALSE(app::runs_on_preview_workers("quick_focus"));
    // They read the file, whose system may not answer: never on the host worker.
    for (const char* name : {"peek_open", "allow_preview"}) EXPECT_TRUE(app::runs_after_shown_check(name)) << name;
}

// A missing args member and an explicit null both reach the module as null, and each successful
// start_scan bumps its counter. status succeeds without being counted, and a disabled module is
// refused with error.module.not_running and counts nothing. A failing method's error has no params
// member when it has no parameters.
TEST(InvokeHandler, ModuleCallPassesNullArgumentsAndCountsOnlySuccess) {
    usage::set_record_enabled(true);
    FakeApp fake({manifest("fake.one"), manifest("fake.off", false, false)});
    {
        // The block scope releases the host lock before any command runs.
        auto lock = fake.app->lock_host();
        fake.app->host().set_window_open(true);
    }
    const std::uint64_t before = counted("fake.one.start_scan");
    for (const Json& args : {Json{{"id", "fake.one"}, {"method", "start_scan"}},
                             Json{{"id", "fake.one"}, {"method", "start_scan"}, {"args", nullptr}}}) {
        // A non-null value, so the null check below proves the handler overwrote it.
        fake.module("fake.one").last_args = "unset";
        const auto [ok, value] = run(fake, "module_call", args);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(fake.module("fake.one").last_args.is_null());
    }
    EXPECT_EQ(counted("fake.one.start_scan"), before + 2);

    const std::uint64_t status_before = counted("fake.one.status");
    EXPECT_TRUE(run(fake, "module_call", {{"id", "fake.one"}, {"method", "status"}}).first);
    EXPECT_EQ(counted("fake.one.status"), status_before);

    const auto [ok, error] = run(fake, "module_call", {{"id", "fake.off"}, {"method", "start_scan"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, (Json{{"key", "error.module.not_running"}, {"params", {{"id", "fake.off"}}}}));
    EXPECT_EQ(counted("fake.off.start_scan"), 0u);

    const auto failed = run(fake, "module_call", {{"id", "fake.one"}, {"method", "fail"}});
    EXPECT_EQ(failed.second, (Json{{"key", "error.fake.failed"}})) << "no params member without parameters";
}

// Ill-typed or missing members are refused with a plain string, not a keyed Message. The string
// names both the command and the member. The checks after the loop show that no body ran: no
// config file was written and the module was never started.
TEST(InvokeHandler, IllTypedArgumentsAreRefusedAsPlainTextBeforeTheBodyRuns) {
    FakeApp fake({manifest("fake.one")});
    struct Case {
        const char* command;
        Json args;
        const char* names;
    };
    const Case cases[] = {
        {"set_module_enabled", {{"id", "fake.one"}, {"enabled", "true"}}, "enabled"},
        {"set_mode", {{"mode", "Pro"}}, "mode"},
        {"finish_onboarding", Json::object(), "mode"},
        {"module_call", {{"method", "x"}}, "id"},
        {"count_usage", {{"key", 3}}, "key"},
        {"quick_resize", {{"height", "64"}}, "height"},
    };
    for (const auto& c : cases) {
        const auto [ok, error] = run(fake, c.command, c.args);
        EXPECT_FALSE(ok) << c.command;
        ASSERT_TRUE(error.is_string()) << c.command << ": the refusal has no key";
        const std::string text = error;
        EXPECT_NE(text.find(c.names), std::string::npos) << text;
        EXPECT_NE(text.find(c.command), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(fake.dir.path() / "config.toml")) << "nothing was stored";
    EXPECT_EQ(fake.module("fake.one").starts, 0);
}

// The resolver takes OrderedJson so the dump keeps member order. fake.b must come before fake.a,
// following registry order rather than sorted order. Each entry must open with manifest, whose
// members start with id and then name_key.
TEST(InvokeHandler, ListModulesKeepsRegistryAndMemberOrder) {
    FakeApp fake({manifest("fake.b"), manifest("fake.a")});
    Call call("list_modules", Json::object());
    std::string text;
    call.invocation.resolve = [&text](OrderedJson v) { text = v.dump(); };
    ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(call.invocation)));
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.find("\"fake.b\""), text.find("\"fake.a\""));
    // rfind at position 0 tests whether the text starts with the prefix.
    EXPECT_EQ(text.rfind("[{\"manifest\":{\"id\":\"fake.b\",\"name_key\"", 0), 0u);
}

// Each task command's invoke_handler call returns true at once. The null reply arrives on a worker
// through the replaced resolver, and a promise carries it back while the test waits up to ten
// seconds.
TEST(InvokeHandler, TaskCommandsReturnAtOnceAndReplyLater) {
    FakeApp fake({manifest("fake.one")});
    for (const char* name : {"quick_focus", "peek_document", "peek_thumbnail"}) {
        Call call(name, Json::object());
        // The shared_ptr lets the resolver, which may be copied and run on another thread, reach
        // the one promise.
        auto replied = std::make_shared<std::promise<Json>>();
        std::future<Json> reply = replied->get_future();
        call.invocation.resolve = [replied](Json v) { replied->set_value(std::move(v)); };
        ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(call.invocation)));
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        EXPECT_EQ(reply.get(), nullptr) << name;
    }
}

// Tasks run on bounded workers: calls past the cap while every thread is held are refused at
// once (as the file they name not answering, when they name one), and those admitted answer
// once their threads run.
TEST(InvokeHandler, TasksPastTheCapAreRefusedAtOnce) {
    FakeThreads threads;  // outlives the pool, whose workers it joins
    threads.hold = true;
    FakeApp fake({manifest("fake.one")});
    constexpr std::size_t kCap = 3;
    // Replaces the app's task pool with one capped at kCap, whose threads come from the held
    // fakes.
    fake.app->state.tasks = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{"task", 1, kCap, std::chrono::seconds(10)}, threads.starter());
    std::vector<Call> admitted;
    // Fills the cap: each admitted call waits on a held thread, so none has replied yet.
    for (std::size_t i = 0; i < kCap; ++i) {
        admitted.emplace_back("quick_focus", Json::object());
        ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(admitted.back().invocation)));
        EXPECT_FALSE(admitted.back().result().has_value());
    }
    struct Refused {
        Json args;
        Json error;
    };
    // With every thread held, a further call without a path is refused with plain text. A call
    // naming a path is refused as error.disk.not_answering for that path.
    const Refused refused[] = {
        {Json::object(), Json("no thread could be started for the call")},
        {Json{{"path", "/media/stopped/a.txt"}},
         Message("error.disk.not_answering").with("path", "/media/stopped/a.txt").to_json()},
    };
    for (const auto& [args, error] : refused) {
        Call call("quick_focus", args);
        ASSERT_TRUE(app::invoke_handler(*fake.app, std::move(call.invocation)));
        const auto reply = call.result();
        ASSERT_TRUE(reply.has_value()) << args.dump() << " refused before the handler returns";
        EXPECT_FALSE(reply->first);
        EXPECT_EQ(reply->second, error);
    }
    // The refused calls did not start threads beyond the cap.
    EXPECT_LE(threads.started, kCap);

    // Releases the held threads. Each admitted call must then reply with success, polled every 5
    // ms for up to 60 s.
    threads.hold = false;
    threads.release();
    for (auto& call : admitted) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!call.result() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(call.result().has_value());
        EXPECT_TRUE(call.result()->first);
    }
}

// quit_app replies null and asks the shell to exit with code 0, and take_pending_view is null when
// nothing is pending. count_usage records page.disk but not module.disk or error.Upper. A fresh
// app has an empty crash_records array, and clearing twice succeeds both times.
TEST(InvokeHandler, QuitAndPendingViewAndUsageCommands) {
    usage::set_record_enabled(true);
    FakeApp fake({manifest("fake.one")});
    EXPECT_EQ(run(fake, "quit_app"), (std::pair<bool, Json>{true, nullptr}));
    EXPECT_EQ(fake.shell.exit_codes, std::vector<int>{0});

    EXPECT_EQ(run(fake, "take_pending_view").second, nullptr);

    const std::uint64_t page = counted("page.disk");
    run(fake, "count_usage", {{"key", "page.disk"}});
    run(fake, "count_usage", {{"key", "module.disk"}});
    run(fake, "count_usage", {{"key", "error.Upper"}});
    EXPECT_EQ(counted("page.disk"), page + 1);
    EXPECT_EQ(counted("module.disk"), 0u);

    EXPECT_EQ(run(fake, "crash_records").second, Json::array());
    EXPECT_TRUE(run(fake, "clear_crash_records").first);
    EXPECT_TRUE(run(fake, "clear_crash_records").first) << "a missing log counts as cleared";
}

// A fresh app reports no mode, no config path and a need for onboarding. finish_onboarding changes
// mode and needs_onboarding at once, but the config file appears only after the shell's posted
// work runs.
TEST(InvokeHandler, AppInfoAndOnboarding) {
    FakeApp fake({manifest("fake.one")});
    const Json fresh = run(fake, "app_info").second;
    EXPECT_EQ(fresh["version"], "0.3.0");
    EXPECT_EQ(fresh["platform"], "windows");
    EXPECT_EQ(fresh["mode"], nullptr);
    EXPECT_EQ(fresh["needs_onboarding"], true);
    EXPECT_EQ(fresh["config_path"], nullptr);
    EXPECT_EQ(fresh["mac_store"], false);

    EXPECT_TRUE(run(fake, "finish_onboarding", {{"mode", "pro"}}).first);
    const Json done = run(fake, "app_info").second;
    EXPECT_EQ(done["mode"], "pro");
    EXPECT_EQ(done["needs_onboarding"], false);
    // Runs the work posted to the shell; the config file is written only then.
    fake.shell.run_posted();
    EXPECT_TRUE(std::filesystem::exists(fake.dir.path() / "config.toml"));
}

// Every URL here gets the same error.web.open_failed refusal. The rows cover a wrong scheme, a
// space, a percent escape, non-ASCII bytes, a longer look-alike host and the bare host without a
// trailing slash.
TEST(InvokeHandler, WebsiteRuleRefusesAnythingButThePlainSite) {
    FakeApp fake({manifest("fake.one")});
    for (const char* url : {"http://brisklet.app/", "https://brisklet.app/a b", "https://brisklet.app/%41",
                            "https://brisklet.app/caf\xC3\xA9", "https://brisklet.app.evil/", "https://brisklet.app"}) {
        const auto [ok, error] = run(fake, "open_website", {{"url", url}});
        EXPECT_FALSE(ok) << url;
        EXPECT_EQ(error, (Json{{"key", "error.web.open_failed"}, {"params", {{"detail", "not a Brisklet page"}}}})) << url;
    }
}
