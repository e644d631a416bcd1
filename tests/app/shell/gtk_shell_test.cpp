// The real GTK shell in this process, under a virtual display: pages reach commands through the
// injected bridge, replies settle promises, events reach every page, frames and foreign pages
// are refused, the main-thread runner queues.
#include "app/shell/gtk_shell.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace brisklet::config {
// The embedded pages the shell loads in this test; the AssetTable built from them is what
// build_context turns into the shell's context.
const std::vector<EmbeddedAsset>& shell_test_assets();
}

using namespace brisklet;
using namespace brisklet::shell;

namespace {

// A limit for a failing run only: a loaded machine may take many seconds to start a web view.
constexpr guint kPageLimitSeconds = 90;

// Filled in by the handlers while the shell runs, and read by the assertions only after run()
// returns.
struct Observed {
    // One report per window is expected, so the emit below waits until this holds two labels.
    std::map<std::string, Json> results;  // by window label
    std::vector<Json> events;
    std::vector<Json> frames;
    std::vector<std::string> commands;
    std::vector<RunEvent> run_events;
    std::vector<std::string> destroyed;
    // Stays false when a job posted from inside a posted job waits for the loop instead of running
    // before post returns.
    bool runner_inline = false;
    bool runner_ran_on_main = false;
};

// The page's query string is what the page reads its orders from. For example,
// "label=other&ranged=/tmp/x.log" loads "index.html?label=other&ranged=/tmp/x.log" in a 400×300
// window.
config::WindowEntry entry(const std::string& label, const std::string& query) {
    config::WindowEntry e;
    e.label = label;
    e.page = "index.html?" + query;
    e.title = "probe " + label;
    e.width = 400;
    e.height = 300;
    return e;
}

}  // namespace

TEST(GtkShell, PagesReachCommandsAndEventsOnlyThroughTheirOwnBridge) {
    const config::AssetTable assets(config::shell_test_assets());
    auto context = config::build_context(assets);
    ASSERT_TRUE(context.ok());
    const std::filesystem::path frame = std::filesystem::path(BRISKLET_SOURCE_DIR) / "tests/app/shell/frame.html";

    Observed seen;
    std::unique_ptr<GtkShell> shell;
    Handlers handlers;
    // Returning true claims the command; returning false leaves the refusal to the shell, which
    // the "unknown" result checks as a plain string error.
    handlers.invoke = [&](Invocation&& call) {
        seen.commands.push_back(call.window_label + ":" + call.command);
        if (call.command == "echo") {
            call.resolve(call.args);
        } else if (call.command == "fail") {
            call.reject(Message("error.test.failed").with("detail", "on purpose").to_json());
        } else if (call.command == "threaded") {
            // The call is moved into a detached thread, so the page's promise settles from off the
            // main thread; the "threaded" result checks that it still arrives.
            std::thread([call = std::move(call)] { call.resolve("from a thread"); }).detach();
        } else if (call.command == "report") {
            const std::string kind = call.args["kind"];
            if (kind == "results") seen.results[call.window_label] = call.args["data"];
            if (kind == "event") seen.events.push_back(call.args["data"]);
            if (kind == "frame") seen.frames.push_back(call.args["data"]);
            call.resolve(nullptr);
            // This is emitted once, when both windows have reported and no event has come yet.
            // Only "main" may listen, so exactly one event is expected.
            if (seen.results.size() == 2 && seen.events.empty()) shell->emit_all("ping", Json{{"n", 1}});
            // The shutdown starts only once the results of both windows, the event and the frame's
            // report are all in.
            if (seen.results.size() == 2 && !seen.events.empty() && !seen.frames.empty()) {
                // Closing every window asks for an exit without a code, which is refused; the
                // coded request then ends the loop.
                shell->post([&] {
                    // The flag is shared so the inner job can outlive this frame. It is still
                    // false when post returns if post queued the job.
                    auto ran = std::make_shared<bool>(false);
                    shell->post([ran] { *ran = true; });
                    seen.runner_inline = *ran;
                    // Posting from a plain thread must hand the job to the main loop. The job
                    // records whether it owns the default context, then asks for exit code 7,
                    // which run() returns.
                    std::thread([&] {
                        shell->post([&] {
                            seen.runner_ran_on_main = g_main_context_is_owner(g_main_context_default());
                            shell->request_exit(7);
                        });
                    }).detach();
                });
            }
        } else {
            return false;
        }
        return true;
    };
    handlers.run_event = [&](RunEvent& event) {
        seen.run_events.push_back(event);
        // The veto applies only to exit requests without a code; the coded ones, 7 from the runner
        // job and 99 from the time limit, pass through.
        if (event.kind == RunEvent::Kind::exit_requested && !event.code) event.prevent_exit = true;
    };
    handlers.window_event = [&](const std::string& label, WindowEvent) { seen.destroyed.push_back(label); };
    // A file larger than one text preview, read in byte ranges.
    const std::filesystem::path ranged = std::filesystem::temp_directory_path() / "brisklet-shell-ranged.log";
    { std::ofstream(ranged, std::ios::binary) << std::string(300'000, 'r'); }
    // Setup dereferences shell, so it may only be called after the make_unique assignment below
    // has completed.
    handlers.setup = [&]() -> Status {
        // The frame page and the ranged file are admitted for "main" only, which is why "other"
        // later gets 403 for the same file.
        if (Status s = shell->admit_asset_path("main", frame); !s.ok()) return s;
        if (Status s = shell->admit_asset_path("main", ranged); !s.ok()) return s;
        const std::string query = "frame=" + frame.string() + "&ranged=" + ranged.string();
        if (Status s = shell->create_window(entry("main", query + "&label=main")); !s.ok()) return s;
        if (Status s = shell->create_window(entry("other", "label=other&ranged=" + ranged.string())); !s.ok()) return s;
        // A second window under an existing label must be refused.
        EXPECT_FALSE(shell->create_window(entry("main", "")).ok()) << "one window per label";
        EXPECT_TRUE(shell->window_exists("other"));
        // If the pages hang, the test fails and run() returns 99 instead of 7, so the code check
        // fails too.
        g_timeout_add_seconds(kPageLimitSeconds, [](gpointer data) -> gboolean {
            ADD_FAILURE() << "the pages did not finish in time";
            static_cast<GtkShell*>(data)->request_exit(99);
            return G_SOURCE_REMOVE;
        }, shell.get());
        return {};
    };
    shell = std::make_unique<GtkShell>(*context, std::move(handlers));
    const int code = shell->run();
    EXPECT_EQ(code, 7);

    ASSERT_EQ(seen.results.count("main"), 1u);
    const Json& main = seen.results["main"];
    // The echo must round-trip arguments unchanged, including the non-ASCII "é".
    EXPECT_EQ(main["echo"], (Json{{"ok", true}, {"value", {{"x", 1}, {"s", "é"}}}}));
    EXPECT_EQ(main["noArgs"], (Json{{"ok", true}, {"value", Json::object()}}));
    EXPECT_EQ(main["fail"]["error"], (Json{{"key", "error.test.failed"}, {"params", {{"detail", "on purpose"}}}}));
    EXPECT_EQ(main["unknown"]["ok"], false);
    EXPECT_TRUE(main["unknown"]["error"].is_string()) << "the shell's own refusal has no key";
    EXPECT_EQ(main["threaded"], (Json{{"ok", true}, {"value", "from a thread"}}));
    EXPECT_EQ(main["listen"], (Json{{"ok", true}}));
    EXPECT_EQ(main["pageHandler"], "undefined") << "the channel lives only in the bridge's own world";
    EXPECT_EQ(main["inlineStyle"], "rgb(1, 2, 3)");
    EXPECT_NE(main["unadmitted"], (Json{{"ok", true}, {"value", 200}})) << main["unadmitted"].dump();
    // The first read stops at 262144 bytes (0-262143 of 300000), and the second answer is 416 with
    // no body.
    EXPECT_EQ(main["ranged"], (Json{{"ok", true},
                                    {"value", Json::array({{{"status", 206}, {"range", "bytes 0-262143/300000"}, {"length", 262144}},
                                                           {{"status", 416}, {"range", "bytes */300000"}, {"length", 0}}})}}))
        << "a text preview reads one range of the file";
    // The two parts come back as 10 bytes (0-9) and the last 5 bytes (299995-299999).
    EXPECT_EQ(main["severalRanges"], (Json{{"ok", true},
                                           {"value", {{"status", 206},
                                                      {"ranges", Json::array({"Content-Range: bytes 0-9/300000",
                                                                              "Content-Range: bytes 299995-299999/300000"})},
                                                      {"bytes", Json::array({10, 5})}}}}))
        << "the PDF reader reads several ranges in one request";
    std::filesystem::remove(ranged);

    ASSERT_EQ(seen.results.count("other"), 1u);
    const Json& other = seen.results["other"];
    EXPECT_EQ(other["echo"]["ok"], true) << "the app's own commands are open to every window";
    EXPECT_EQ(other["listen"]["ok"], false) << "a window outside the four patterns may not listen";

    ASSERT_EQ(seen.events.size(), 1u) << "only the page allowed to listen gets the event";
    EXPECT_EQ(seen.events[0], (Json{{"label", "main"}, {"payload", {{"n", 1}}}}));

    ASSERT_EQ(other["ranged"]["ok"], true);
    // The file was admitted for "main" alone, so the other window's read is refused with 403.
    EXPECT_EQ(other["ranged"]["value"][0]["status"], 403) << "a file admitted for another window";

    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0], "loaded, no script ran") << "an admitted page in a frame runs nothing";
    // No command name may contain "frame", which shows that the framed page never reached the
    // bridge.
    for (const auto& command : seen.commands) EXPECT_EQ(command.find("frame"), std::string::npos) << command;

    EXPECT_FALSE(seen.runner_inline) << "a job posted on the main thread waits for the loop";
    EXPECT_TRUE(seen.runner_ran_on_main);
    ASSERT_GE(seen.run_events.size(), 2u);
    EXPECT_EQ(seen.run_events.back().kind, RunEvent::Kind::exit);
    EXPECT_EQ(seen.run_events.back().code, 7);
    // Once run() has returned, post refuses the job and returns false.
    EXPECT_FALSE(shell->post([] {})) << "no job is taken once the loop is gone";
}
