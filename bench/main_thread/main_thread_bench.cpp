// How long the main loop is held by each app command and module method, driven through the
// real command handler and the real modules on this machine's data (run.sh prepares the home
// folder, the sockets and the mounts). Each step is timed twice:
//   inline: the body run on the calling thread, as every inline command ran on the main loop
//           before the host worker existed (the time the window stood still);
//   worker: the calling thread's time in the handler with the serial host worker (what the main
//           loop spends now), and the time until the page has its answer.
// Usage: bench_main_thread [repeats, default 5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/config/asset_table.h"
#include "app/invoke_handler.h"
#include "core/module_host.h"
#include "modules/registry.h"

namespace {

using namespace brisklet;
using Clock = std::chrono::steady_clock;

// A shell without windows: posted jobs and events are dropped.
class NullShell final : public shell::Shell {
public:
    bool post(shell::Job) override { return true; }
    void emit_all(const std::string&, Json) override {}
    void request_exit(int) override {}
    bool window_exists(std::string_view) const override { return false; }
    bool show_window(std::string_view) override { return false; }
    Status create_window(const config::WindowEntry&) override { return {}; }
    bool install_no_keymenu(std::string_view) override { return true; }
    Status create_tray(shell::TrayIconSpec) override { return {}; }
    bool set_tray_menu(std::string_view, shell::TrayMenu) override { return true; }
    bool set_tray_tooltip(std::string_view, const std::string&) override { return true; }
    Status register_shortcut(const std::string&) override { return {}; }
    void unregister_shortcut(const std::string&) override {}
    Status admit_asset_path(const std::string&, const std::filesystem::path&) override { return {}; }
    void end_asset_admissions(const std::string&) override {}
};

struct Reply {
    bool ok = false;
    std::size_t bytes = 0;
    OrderedJson value;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Invokes a command; answers the calling thread's time in the handler, and the reply once it came.
std::pair<double, Reply> invoke(app::App& app, const std::string& command, Json args, double* answered_ms) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    shell::Invocation call;
    call.command = command;
    // As a page's JSON arrives: whole numbers read back as unsigned.
    call.args = Json::parse(args.dump());
    call.window_label = "main";
    call.resolve = [promise](OrderedJson v) {
        Reply r{true, v.dump().size(), std::move(v)};
        promise->set_value(std::move(r));
    };
    call.reject = [promise](Json v) {
        Reply r{false, v.dump().size(), std::move(v)};
        promise->set_value(std::move(r));
    };
    const auto start = Clock::now();
    app::invoke_handler(app, std::move(call));
    const double held = ms(Clock::now() - start);
    Reply reply = future.get();
    if (answered_ms) *answered_ms = ms(Clock::now() - start);
    return {held, std::move(reply)};
}

Json module_args(const std::string& id, const std::string& method, Json args = nullptr) {
    return Json{{"id", id}, {"method", method}, {"args", std::move(args)}};
}

Reply call_module(app::App& app, const std::string& id, const std::string& method, Json args = nullptr) {
    return invoke(app, "module_call", module_args(id, method, std::move(args)), nullptr).second;
}

struct Step {
    std::string label;
    std::string command;
    Json args;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void measure(app::App& app, const std::shared_ptr<app::HostWorker>& worker, const Step& step, int repeats) {
    std::vector<double> inline_ms, worker_held, worker_answer;
    Reply last;
    app.state.host_worker = app::inline_host_worker();
    for (int i = 0; i < repeats; ++i) {
        auto [held, reply] = invoke(app, step.command, step.args, nullptr);
        inline_ms.push_back(held);
        last = std::move(reply);
    }
    app.state.host_worker = worker;
    for (int i = 0; i < repeats; ++i) {
        double answered = 0;
        auto [held, reply] = invoke(app, step.command, step.args, &answered);
        worker_held.push_back(held);
        worker_answer.push_back(answered);
    }
    std::printf("%-34s %10.3f %10.3f %12.3f %12.3f %10zu %s\n", step.label.c_str(), median(inline_ms),
                *std::max_element(inline_ms.begin(), inline_ms.end()), median(worker_held), median(worker_answer),
                last.bytes, last.ok ? "" : last.value.dump().substr(0, 80).c_str());
    std::fflush(stdout);
}

// Waits for the disk module's scan to end; answers its summary.
Json wait_for_scan(app::App& app) {
    while (true) {
        Reply summary = call_module(app, "disk.usage", "summary");
        const std::string state = summary.value.value("state", "");
        if (state != "scanning") return summary.value;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    static app::AppState state;
    state.platform = std::make_shared<SystemPlatformProvider>();
    auto host = ModuleHost::create(state.platform, modules::registry());
    if (!host.ok()) {
        std::fprintf(stderr, "no host: %s\n", host.error().display().c_str());
        return 1;
    }
    state.host = host.take_value();
    static const config::AssetTable assets{std::vector<config::EmbeddedAsset>{}};
    static const config::AppContext context = config::build_context(assets).take_value();
    static NullShell shell;
    static app::App app{shell, state, context};
    auto started = app::start_serial_worker("host");
    if (!started.ok()) {
        std::fprintf(stderr, "no host thread: %s\n", started.error().describe().c_str());
        return 1;
    }
    const std::shared_ptr<app::HostWorker> worker = started.take_value();

    // Opening the main window starts every enabled module on the host.
    const auto open_start = Clock::now();
    {
        auto lock = app.lock_host();
        app.host().set_window_open(true);
    }
    std::printf("window opening (every module started): %.3f ms\n", ms(Clock::now() - open_start));

    // Two scans of "/", so that a comparison of two large snapshots exists.
    for (int i = 0; i < 2; ++i) {
        const auto scan_start = Clock::now();
        Reply started = call_module(app, "disk.usage", "start_scan", Json{{"target", "startup_disk"}});
        if (!started.ok) std::fprintf(stderr, "start_scan: %s\n", started.value.dump().c_str());
        const Json summary = wait_for_scan(app);
        std::printf("scan of / %d: %.0f ms, %s items\n", i + 1, ms(Clock::now() - scan_start),
                    summary.contains("total_items") ? summary["total_items"].dump().c_str() : "?");
    }
    Reply snapshots = call_module(app, "disk.usage", "snapshots");
    // The earlier scan's snapshot: the list leaves out the one the current result saved.
    std::string older;
    if (snapshots.value.is_array() && !snapshots.value.empty()) older = snapshots.value.back().value("id", "");
    (void)call_module(app, "disk.usage", "find_duplicates");

    const std::vector<Step> steps = {
        {"app_info", "app_info", Json::object()},
        {"list_modules", "list_modules", Json::object()},
        {"set_module_toggle disk snapshots", "set_module_toggle",
         Json{{"id", "disk.usage"}, {"toggle", "snapshots"}, {"value", true}}},
        {"set_language", "set_language", Json{{"language", "en"}}},
        {"retry_permissions", "retry_permissions", Json::object()},
        {"crash_records", "crash_records", Json::object()},
        {"disk.usage targets", "module_call", module_args("disk.usage", "targets")},
        {"disk.usage summary", "module_call", module_args("disk.usage", "summary")},
        {"disk.usage treemap / 1200x800", "module_call",
         module_args("disk.usage", "treemap", Json{{"node", 0}, {"width", 1200}, {"height", 800}})},
        {"disk.usage children / 300", "module_call", module_args("disk.usage", "children", Json{{"node", 0}, {"limit", 300}})},
        {"disk.usage sunburst / 3", "module_call", module_args("disk.usage", "sunburst", Json{{"node", 0}, {"depth", 3}})},
        {"disk.usage breadcrumb /", "module_call", module_args("disk.usage", "breadcrumb", Json{{"node", 0}})},
        {"disk.usage large_files", "module_call", module_args("disk.usage", "large_files")},
        {"disk.usage snapshots", "module_call", module_args("disk.usage", "snapshots")},
        {"disk.usage compare", "module_call", module_args("disk.usage", "compare", Json{{"snapshot", older}})},
        {"disk.usage duplicates", "module_call", module_args("disk.usage", "duplicates")},
        {"network.ports list", "module_call", module_args("network.ports", "list")},
        {"network.connections list", "module_call", module_args("network.connections", "list")},
        {"browser.extensions list", "module_call", module_args("browser.extensions", "list")},
        {"autostart.items list", "module_call", module_args("autostart.items", "list")},
        {"search.files places", "module_call", module_args("search.files", "places")},
        {"search.files search", "module_call", module_args("search.files", "search", Json{{"query", "conf"}})},
        {"pet.desktop status", "module_call", module_args("pet.desktop", "status")},
        {"power.awake status", "module_call", module_args("power.awake", "status")},
    };
    std::printf("\n%-34s %10s %10s %12s %12s %10s\n", "step (median of runs, ms)", "inline", "inline max",
                "worker:main", "worker:reply", "bytes");
    for (const Step& step : steps) measure(app, worker, step, repeats);
    std::fflush(stdout);
    _exit(0);
}
