/*
 * Wires the program together at start. `setup` connects the module host to the event sink and the
 * main-thread runner, and resolves the shown language. It then creates the tray icon with a first
 * menu and either shows the window or goes to the background. After that it queues a tray refresh
 * and shortcut registration on the host worker, starts the instance thread and opens any files
 * given on the command line. The instance thread turns each message from a later start into an
 * InstanceAction, using the same rules as for the command line.
 */
#include "app/setup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "app/config/asset_table.h"
#include "app/i18n/i18n.h"
#include "app/ling_files.h"
#include "app/main_window.h"
#include "app/module_events.h"
#include "app/quick_shortcut.h"
#include "app/tray.h"
#include "core/usage.h"
#include "platform/single_instance.h"
#include "platform/thread_name.h"
#include "platform/worker_thread.h"

namespace brisklet::app {
bool is_packaged() {
    // No package identity exists for this build's installs; answered once like the packaged test.
    static const bool packaged = false;
    return packaged;
}

MainThreadRunner main_thread_runner(App& app) {
    // The lambda captures `app` by reference, so the runner must not outlive `app`.
    return std::make_shared<const std::function<void(MainThreadJob)>>(
        [&app](MainThreadJob job) { app.shell.post(std::move(job)); });
}

InstanceAction instance_action(const std::vector<std::string>& args) {
    InstanceAction action;
    // The search starts at index 1, past the program path, and each later search resumes one past
    // the previous hit.
    for (auto at = next_ling_path(args, 1); at; at = next_ling_path(args, *at + 1))
        action.ling_paths.push_back(args[*at]);
    // Ling paths take precedence: when any are present, "--tray" is ignored.
    if (!action.ling_paths.empty()) {
        action.kind = InstanceAction::Kind::open_lings;
        return action;
    }
    // Without ling paths, "--tray" at any index, index 0 included, means nothing; otherwise the
    // default kind, open_window, stays.
    if (std::find(args.begin(), args.end(), "--tray") != args.end()) action.kind = InstanceAction::Kind::nothing;
    return action;
}

bool automation_requested(const std::vector<std::string>& argv, const char* env_value) {
    // The empty check keeps `begin() + 1` within the vector, and starting there means the program
    // path is never taken for the flag.
    if (env_value == nullptr || std::string_view(env_value) != "1" || argv.empty()) return false;
    return std::find(argv.begin() + 1, argv.end(), "--automation") != argv.end();
}

void serve_instance_socket(App& app) {
    platform::set_current_thread_name("instance");
    const auto dir = platform::instance_runtime_dir();
    // Without a runtime directory or a listening socket, the thread ends and later starts are not
    // served.
    if (!dir) return;
    auto server = platform::InstanceServer::listen(platform::instance_socket_path(*dir, kInstanceName));
    if (!server) return;
    // Serves until `accept_one` returns nothing; an empty message is skipped and the loop waits
    // for the next.
    while (auto message = server->accept_one()) {
        if (message->empty()) continue;
        InstanceAction action = instance_action(platform::split_instance_message(*message));
        // Ling files are opened from this thread while the window job is posted to the main loop;
        // a "nothing" action is dropped.
        if (action.kind == InstanceAction::Kind::open_lings) open_ling_files(app, std::move(action.ling_paths));
        else if (action.kind == InstanceAction::Kind::open_window) app.shell.post(open_main_window_job(app));
    }
}

Status setup(App& app, const std::vector<std::string>& argv) {
    std::string language;
    {
        // The first host work of the run: nothing is on the host worker yet, so the lock is free.
        auto lock = app.lock_host();
        ModuleHost& host = app.host();
        host.set_sink(make_event_sink(app));
        host.set_runner(main_thread_runner(app));
        usage::set_settings_snapshot(host.settings_snapshot());
        language = std::string(i18n::resolve_language(host.settings().language));
    }
    // The language is applied after the host lock's scope has ended.
    i18n::set_shown_language(language);

    shell::TrayIconSpec tray;
    tray.id = std::string(tray::kTrayId);
    tray.png = config::tray_icon_png();
    tray.tooltip = i18n::translate(language, "tray.tooltip");
    tray::TraySnapshot initial;
    initial.language = language;
    const auto translate = [](std::string_view lang, std::string_view key) { return i18n::translate(lang, key); };
    // The first menu comes from a snapshot with only the language set; the refresh queued on the
    // host worker below rebuilds it.
    tray.menu = tray::build_tray_menu(initial, tray::read_menu_records(), 0, translate);
    // A failure to create the tray ends setup before any window opens or any thread starts.
    if (Status created = app.shell.create_tray(std::move(tray)); !created.ok()) return created;

    if (std::find(argv.begin(), argv.end(), "--tray") != argv.end()) enter_background(app);
    else open_main_window(app);

    app.on_host_worker([&app] {
        tray::refresh_tray(app);
        register_quick_shortcut(app);
    });
    // Without a server, later starts find the lock, try the socket and end.
    auto server = platform::start_thread("", [&app] { serve_instance_socket(app); });
    // A failed thread start does not fail setup.
    if (server.ok()) server->detach();  // it answers later starts for as long as the program runs
    // Every argument after the program path is passed on, flags such as "--tray" included.
    if (argv.size() > 1) open_ling_files(app, std::vector<std::string>(argv.begin() + 1, argv.end()));
    return {};
}

}  // namespace brisklet::app
