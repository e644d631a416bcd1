#include "app/startup.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/call_failure.h"
#include "app/commands/command.h"
#include "app/config/app_context.h"
#include "app/i18n/i18n.h"
#include "app/invoke_handler.h"
#include "app/ling_protocol.h"
#include "app/main_window.h"
#include "app/peek.h"
#include "app/quick_shortcut.h"
#include "app/run_events.h"
#include "app/setup.h"
#include "app/tray.h"
#include "core/crash_log.h"
#include "modules/registry.h"
#include "platform/clock.h"
#include "platform/data_dir.h"
#include "platform/single_instance.h"
#include "platform/system_state.h"
#include "platform/worker_thread.h"

namespace brisklet::app {
namespace {

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;
// Exit statuses of the stops of start-up.
constexpr int kStartStopped = 1;
constexpr int kConfigurationFailed = 101;

// Why the start cannot go on, and the exit status it ends with.
struct StartStop {
    Message why;
    int status = kStartStopped;
};

StartStop unexplained_stop(std::string detail, int status = kStartStopped) {
    return {Message("error.unknown").with_value("detail", std::move(detail)), status};
}

// Tells the person why the start cannot go on, in the UI language (the stored one when the
// settings are known, else the system's): on standard error, then through the notifier. An
// expected stop is no crash: nothing is recorded and nothing aborts. Answers the exit status.
int stop_start(const StartStop& stop, const std::optional<std::string>& stored_language, const StopNotifier& notify) {
    const std::string_view language = i18n::resolve_language(stored_language);
    const StartStopNotice notice{i18n::translate_message(language, stop.why), i18n::translate(language, "action.close")};
    std::fprintf(stderr, "%s\n", notice.text.c_str());
    std::fflush(stderr);
    if (notify) notify(notice);
    return stop.status;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it; answers
// the stop of start-up when it cannot.
std::optional<StartStop> build_configuration(const config::AssetTable& assets, std::optional<config::AppContext>& built) {
    std::optional<Result<config::AppContext>> result;
    auto thread = platform::start_thread("generated-context", [&assets, &result] {
        result.emplace(config::build_context(assets));
    }, kConfigurationStack);
    if (!thread.ok()) return unexplained_stop("unable to create thread with 8MiB stack");
    thread->join();
    if (!result || !result->ok()) {
        return unexplained_stop("error while building the application configuration during its creation: " +
                                    (result ? result->error().display() : std::string("no result")),
                                kConfigurationFailed);
    }
    built.emplace(result->take_value());
    return std::nullopt;
}

// The single-instance lock, held for the life of the process; answers whether this is a later
// start that has handed its command line over.
bool handed_off_to_running_instance(const std::vector<std::string>& argv) {
    const auto dir = platform::instance_runtime_dir();
    if (!dir) return false;  // no lock can be had: carry on as the first instance
    static platform::InstanceLock lock = platform::InstanceLock::acquire(platform::instance_lock_path(*dir, kInstanceName));
    if (lock.state() != platform::InstanceLock::State::held_elsewhere) return false;
    platform::hand_off(platform::instance_socket_path(*dir, kInstanceName), argv);
    return true;
}

// Writes the end of a window's page process to the crash log, off the main loop: the window's
// label stands as the thread and the reason as the place ("web-process/crashed:0:0").
void record_page_end(App& app, const std::string& label, shell::PageEnd end) {
    const char* reason = end == shell::PageEnd::memory    ? "memory"
                         : end == shell::PageEnd::threads ? "threads"
                         : end == shell::PageEnd::ended   ? "ended"
                                                          : "crashed";
    const std::string at = std::string("web-process/") + reason;
    app.state.tasks->submit("crash log", platform::BoundedWorkers::Admit::kAlways,
                            [data_dir = app.state.platform->data_dir(), thread = crash::thread_label(label, false), at] {
        crash::append_record(data_dir, crash::CrashRecord{platform::now_unix_seconds(), std::string(config::kVersion),
                                                          std::string(config::kChannel), platform::os_label(), thread,
                                                          crash::location_text(crash::PanicInfo{at})});
    });
}

}  // namespace

void remove_popups_file() {
    std::error_code ignored;
    std::filesystem::remove(platform::app_data_file("popups.json"), ignored);
}

int app_main(const std::vector<std::string>& argv, const ShellRunner& run_shell, const StopNotifier& notify_stop) {
    if (argv.size() > 1 && argv[1] == "--forget-fast-mode") return forget_fast_mode_main();
    if (argv.size() > 1 && argv[1] == "--elevated-helper")
        return run_elevated_helper(std::vector<std::string>(argv.begin() + 2, argv.end()));

    const std::filesystem::path data_dir = platform::app_data_dir();
    const std::string os = platform::os_label();
    crash::install_hook(std::string(config::kVersion), std::string(config::kChannel), os, data_dir);

    if (handed_off_to_running_instance(argv)) return 0;

    // The state lives until the process ends; nothing else sees it before the loop runs.
    static AppState state;
    state.platform = std::make_shared<SystemPlatformProvider>();
    remove_popups_file();
    auto host = ModuleHost::create(state.platform, modules::registry());
    if (!host.ok()) return stop_start({host.take_error()}, std::nullopt, notify_stop);
    state.host = host.take_value();
    // Read before the loop runs, while the host is still the main thread's alone.
    const std::optional<std::string> stored_language = state.host->settings().language;
    // The main loop never runs host work or reactions itself: without their threads the start stops.
    for (auto [name, slot] : {std::pair{"host", &state.host_worker}, std::pair{"reactions", &state.reaction_worker}}) {
        auto worker = start_serial_worker(name);
        if (!worker.ok())
            return stop_start(unexplained_stop("unable to start the thread \"" + std::string(name) + "\": " +
                                               worker.error().describe()),
                              stored_language, notify_stop);
        *slot = worker.take_value();
    }

    static const config::AssetTable assets(config::embedded_assets());
    static std::optional<config::AppContext> context;
    if (auto stop = build_configuration(assets, context)) return stop_start(*stop, stored_language, notify_stop);

    static std::optional<App> app;
    shell::Handlers handlers;
    handlers.shortcut = [](const std::string&) { on_quick_shortcut(*app); };
    handlers.schemes["ling"] = serve_ling_protocol;
    handlers.scheme_reads["ling"] = ling_protocol_reads;
    handlers.outside_link = [](const std::string& uri) {
        if (auto opened = commands::open_outside_link(uri); !opened.ok())
            show_call_failure(i18n::shown_language(), "open link", opened.error(), true);
    };
    // Set-up runs first in the loop, before any page could change the language.
    handlers.setup = [argv, notify_stop, stored_language] {
        Status status = setup(*app, argv);
        if (!status.ok()) {
            stop_start(unexplained_stop("error while setting up the application: " + status.error().display()),
                       stored_language, notify_stop);
        }
        return status;
    };
    handlers.window_event = [](const std::string& label, shell::WindowEvent event) { on_window_event(*app, label, event); };
    handlers.invoke = [](shell::Invocation&& call) { return invoke_handler(*app, std::move(call)); };
    handlers.run_event = [](shell::RunEvent& event) { on_run_event(*app, event); };
    handlers.tray_menu = [](const std::string&, const std::string& item) { tray::on_tray_menu_event(*app, item); };
    handlers.tray_failed = [](const std::string&, const Message& error) {
        show_call_failure(i18n::shown_language(), "tray", error, true);
    };
    handlers.page_ended = [](const std::string& label, shell::PageEnd end) {
        record_page_end(*app, label, end);
        if (label == kPeekLabel) peek::page_ended(*app, end);
    };
    handlers.page_lost = [](const std::string&) {
        const std::string language = i18n::shown_language();
        return shell::WindowNote{i18n::translate(language, "window.page_lost"), i18n::translate(language, "window.load_again"),
                                 false, nullptr};
    };
    handlers.page_no_room = [](const std::string&) {
        const std::string language = i18n::shown_language();
        return shell::WindowNote{i18n::translate(language, "window.no_task_room"),
                                 i18n::translate(language, "window.load_again"), false, nullptr};
    };
    // The preview window's close button ends the preview; the window is only hidden.
    handlers.close_requested = [](const std::string& label) {
        if (label != kPeekLabel) return false;
        peek::close_preview(*app);
        return true;
    };

    auto ran = run_shell(*context, std::move(handlers),
                         [](shell::Shell& built) {
                             // Delays wait on the shell's loop as timeouts, not on sleeping threads.
                             state.timing = system_timing([&built](std::chrono::milliseconds delay, shell::Job job) {
                                 return built.post_after(delay, std::move(job));
                             });
                             app.emplace(App{built, state, *context});
                         });
    if (!ran.ok()) return stop_start({ran.take_error()}, stored_language, notify_stop);
    return ran.value();
}

}  // namespace brisklet::app
