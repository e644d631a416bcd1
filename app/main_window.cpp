/*
 * Tracks and drives the main window's life. Opening it notes the first open time and shows or
 * builds the window; then, on the host worker, it marks the window open and re-syncs the pet. Its
 * destruction counts the minutes it was open and, on the host worker, marks it closed, starts each
 * enabled resident module and re-syncs the pet. MainWindowRecords holds the open time under
 * opened_lock and the pending view name under pending_lock.
 */
#include "app/main_window.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/quick_panel.h"
#include "core/usage.h"

namespace brisklet::app {
namespace {

using Clock = std::chrono::steady_clock;

// Only the first call of an open period stores the time and counts an opening. Later calls find
// opened_at set and return, until count_window_minutes clears it.
void note_opening(MainWindowRecords& records) {
    std::lock_guard guard(records.opened_lock);
    if (records.opened_at) return;
    records.opened_at = Clock::now();
    usage::count(usage::kWindowOpen, 1);
}

}  // namespace

void open_main_window(App& app) {
    note_opening(app.state.main_window);
    if (app.shell.window_exists("main")) {
        app.shell.show_window("main");
        return;
    }
    const config::WindowEntry* entry = app.context.window("main");
    if (entry == nullptr) return;
    if (Status built = app.shell.create_window(*entry); !built.ok()) {
        std::fprintf(stderr, "could not open the main window: %s\n", built.error().display().c_str());
        return;
    }
    // Posted rather than run here, so it runs on a later turn of the main loop, after
    // create_window has returned.
    app.shell.post([&app] { app.shell.install_no_keymenu("main"); });
    app.on_host_worker([&app] {
        auto lock = app.lock_host();
        app.host().set_window_open(true);
        sync_pet_active(app.host());
    });
}

shell::Job open_main_window_job(App& app) {
    return [&app] { open_main_window(app); };
}

void count_window_minutes(App& app) {
    MainWindowRecords& records = app.state.main_window;
    std::lock_guard guard(records.opened_lock);
    if (!records.opened_at) return;
    // Whole seconds, with the fraction dropped. Clearing opened_at under the same lock makes a
    // second call count nothing.
    const auto open = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *records.opened_at);
    records.opened_at.reset();
    usage::count(usage::kWindowMinutes, usage::window_minutes(static_cast<std::uint64_t>(open.count())));
}

void enter_background(App& app) {
    count_window_minutes(app);
    app.on_host_worker([&app] {
        auto lock = app.lock_host();
        ModuleHost& host = app.host();
        host.set_window_open(false);
        // start is called for each module that is enabled and whose manifest marks it resident.
        for (std::size_t i = 0; i < host.entries().size(); ++i)
            if (host.entries()[i].module->manifest().resident && host.is_enabled(i)) host.start(i);
        sync_pet_active(host);
    });
}

void on_window_event(App& app, const std::string& label, shell::WindowEvent event) {
    if (label == "main" && event == shell::WindowEvent::destroyed) enter_background(app);
    if (label == "quick") on_quick_window_event(app, event);
}

bool pet_shown_in_mode(const ModuleHost& host) {
    const auto& mode = host.settings().mode;
    // With no mode chosen yet the pet is hidden. Companion mode always shows it; any other mode
    // shows it only if the pet.desktop module's "in_pro" toggle is present and on.
    if (!mode) return false;
    if (*mode == Mode::companion) return true;
    for (const auto& info : host.module_infos()) {
        if (info.manifest.id != "pet.desktop") continue;
        const auto it = info.toggles.find("in_pro");
        return it != info.toggles.end() && it->second;
    }
    return false;
}

void sync_pet_active(ModuleHost& host) {
    (void)host.call("pet.desktop", "set_active", Json{{"active", pet_shown_in_mode(host)}});
}

void navigate(App& app, std::string_view page) {
    {
        std::lock_guard guard(app.state.main_window.pending_lock);
        app.state.main_window.pending_view = std::string(page);
    }
    // Both go through the main loop in this order: a page built now loads after the event and
    // finds the name pending instead.
    app.shell.post(open_main_window_job(app));
    app.shell.emit_all("navigate", Json(std::string(page)));
}

std::optional<std::string> take_pending_view(App& app) {
    std::lock_guard guard(app.state.main_window.pending_lock);
    return std::exchange(app.state.main_window.pending_view, std::nullopt);
}

}  // namespace brisklet::app
