/*
 * Shows, hides and later destroys the quick window, handing shell work to the main loop through
 * on_main and post_to_main while other threads call in. A generation counter goes up on every show
 * and hide, and a teardown runs only if the generation is still the one it was scheduled with. The
 * pending teardown (generation and due time) and the timer-armed flag sit under teardown_lock, and
 * a single main-loop timer re-arms itself while a teardown is pending. Losing focus starts delayed
 * refocus attempts, and deactivation starts a delayed check that hides the panel.
 * toggle_quick_panel starts the search module on the host worker before show_quick_panel runs from
 * the main loop.
 */
#include "app/quick_panel.h"

#include "app/peek.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include "app/main_thread.h"
#include "core/usage.h"
#include "platform/thread_name.h"

namespace brisklet::app {
namespace {

constexpr const char* kQuick = "quick";

// Increments under generation_lock and returns the new value. Any teardown scheduled with an older
// value is then refused by quick_teardown_tick.
std::uint64_t next_generation(App& app) {
    QuickPanelRecords& quick = app.state.quick_panel;
    std::lock_guard guard(quick.generation_lock);
    return ++quick.generation;
}

std::uint64_t current_generation(App& app) {
    QuickPanelRecords& quick = app.state.quick_panel;
    std::lock_guard guard(quick.generation_lock);
    return quick.generation;
}

void arm_teardown_timer(App& app, std::chrono::steady_clock::duration delay);

// The one timer: it fires when the pending teardown is due, or re-arms for a later due time.
void on_teardown_timer(App& app) {
    // The tick either runs a due teardown, leaves a not-yet-due one in place, or finds nothing
    // pending.
    quick_teardown_tick(app, std::chrono::steady_clock::now());
    QuickPanelRecords& quick = app.state.quick_panel;
    std::lock_guard guard(quick.teardown_lock);
    // The flag is cleared only after the tick. A schedule_teardown in between saw the timer armed
    // and did not arm one, so the re-arm below picks up its due time.
    quick.teardown_timer_armed = false;
    if (quick.teardown) arm_teardown_timer(app, quick.teardown->second - std::chrono::steady_clock::now());
}

// Under teardown_lock.
void arm_teardown_timer(App& app, std::chrono::steady_clock::duration delay) {
    // Rounds up so the timer never fires before the due time; 1.2 ms becomes 2 ms. Otherwise the
    // tick would see now < due and only re-arm. A negative remainder is clamped to 0 below.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    // Takes post_after's result, so when posting fails the flag stays false and the next
    // schedule_teardown tries again.
    app.state.quick_panel.teardown_timer_armed =
        app.shell.post_after(std::max(ms, std::chrono::milliseconds(0)), [&app] { on_teardown_timer(app); });
}

void schedule_teardown(App& app, std::uint64_t generation) {
    QuickPanelRecords& quick = app.state.quick_panel;
    std::lock_guard guard(quick.teardown_lock);
    // A newer hide replaces the pending pair, so only the latest generation and due time count. An
    // already armed timer that fires early re-arms for this later time in on_teardown_timer.
    quick.teardown = std::make_pair(generation, std::chrono::steady_clock::now() + kQuickIdleTeardown);
    if (!quick.teardown_timer_armed) arm_teardown_timer(app, kQuickIdleTeardown);
}

// The search module runs (started when enabled); false when it cannot.
bool search_module_running(App& app) {
    // The host lock is held through the lookup, the start and the status read.
    auto lock = app.lock_host();
    const auto index = app.host().find("search.files");
    if (!index.ok()) return false;
    // Only an enabled module is started; a disabled one is not running, so the answer is false and
    // the panel is not shown.
    if (app.host().is_enabled(index.value())) app.host().start(index.value());
    return app.host().entries()[index.value()].status.is(ModuleStatus::Kind::running);
}

void hide_if_inactive(App& app) {
    // A key grab (the shortcut's own press) deactivates the window for a moment: only a panel
    // still inactive a little later (kDeactivationSettle) has really lost the user.
    QuickPanelRecords& quick = app.state.quick_panel;
    bool recent = false;
    {
        std::lock_guard guard(quick.released_lock);
        // Example: released 300 ms ago with kHoldGrace at 500 ms gives recent, so no hide.
        recent = quick.hold_released_at && std::chrono::steady_clock::now() - *quick.hold_released_at < kHoldGrace;
    }
    const bool shown = on_main(app, [&app] {
        return app.shell.window_exists(kQuick) && app.shell.is_window_visible(kQuick) && !app.shell.is_window_active(kQuick);
    });
    // Hides only a panel that is visible yet inactive, not held, and not just released from a
    // hold.
    if (shown && !quick.held && !recent) quick_hide(app);
}

void refocus(App& app) {
    QuickPanelRecords& quick = app.state.quick_panel;
    on_main(app, [&app, &quick] {
        // focused is set by view_focus_in, so a view that got its focus back needs nothing here.
        if (!app.shell.window_exists(kQuick) || quick.focused || quick.held) return;
        if (!app.shell.is_window_visible(kQuick) || !app.shell.is_window_active(kQuick)) return;
        // fetch_add returns the old count, so focus_view runs for counts 0, 1 and 2: at most three
        // refocuses per showing, since show_quick_panel resets the count.
        if (quick.refocus_count.fetch_add(1) <= 2) app.shell.focus_view(kQuick);
    });
}

void show_quick_panel(App& app);

}  // namespace

PanelPosition quick_panel_position(double left, double top, double width, double height, double scale) {
    // The negated test also sends NaN to 1.
    if (!(scale > 0)) scale = 1;
    // Example: monitor at 0,0 of 3840x2160 physical pixels with scale 2 is 1920x1080 logical, so x
    // = (1920 - 720) * 0.5 = 600 and y = 1080 * 0.2 = 216.
    return {(width / scale - kQuickWidth) * 0.5 + left / scale, (height / scale) * 0.2 + top / scale};
}

double quick_panel_height(double requested) {
    // The negated comparison also maps NaN to the minimum. 30 gives 64, 800 gives 560, and 300
    // stays 300.
    if (!(requested >= kQuickMinHeight)) return kQuickMinHeight;
    return std::min(requested, kQuickMaxHeight);
}

void toggle_quick_panel(App& app) {
    // A panel that is visible but inactive counts as not in front, so it is shown again rather
    // than hidden.
    const bool in_front = on_main(app, [&app] {
        return app.shell.window_exists(kQuick) && app.shell.is_window_visible(kQuick) && app.shell.is_window_active(kQuick);
    });
    if (in_front) {
        quick_hide(app);
        return;
    }
    // The module is started on the host worker and the panel shown from the main loop, so that
    // no thread waits for the host behind a long job.
    app.on_host_worker([&app] {
        // When the module cannot run, nothing is shown.
        if (search_module_running(app)) post_to_main(app, [&app] { show_quick_panel(app); });
    });
}

namespace {

void show_quick_panel(App& app) {
    const bool ready = on_main(app, [&app] {
        // Creates the window only on first use. A missing window declaration becomes a failed
        // Status, which is logged, and the show stops there.
        if (app.shell.window_exists(kQuick)) return true;
        const config::WindowEntry* entry = app.context.window(kQuick);
        Status built = entry ? app.shell.create_window(*entry)
                             : Status(Message("error.window.create").with("detail", "no quick window declared"));
        if (!built.ok()) {
            std::fprintf(stderr, "[quick] could not open the panel: %s\n", built.error().display().c_str());
            std::fflush(stderr);
            return false;
        }
        app.shell.install_no_keymenu(kQuick);
        return true;
    });
    if (!ready) return;

    on_main(app, [&app] {
        const auto monitor = app.shell.pointer_monitor(kQuick);
        // Without a monitor under the pointer the window keeps its previous position.
        if (!monitor) return;
        // GDK gives logical geometry; the formula takes physical pixels and the scale.
        const double s = monitor->scale;
        const PanelPosition at =
            quick_panel_position(monitor->left * s, monitor->top * s, monitor->width * s, monitor->height * s, s);
        app.shell.move_window(kQuick, at.x, at.y);
    });
    // This bump voids a teardown scheduled by an earlier hide, so a panel shown again is not
    // destroyed under the user.
    next_generation(app);
    app.state.quick_panel.refocus_count = 0;
    on_main(app, [&app] {
        app.shell.present_window(kQuick);
        app.shell.focus_view(kQuick);
        app.shell.emit_to(kQuick, "quick-show", "null");
    });
    usage::count("search.quick_open", 1);
}

}  // namespace

// Returns early when the panel is absent or already hidden, so repeated hides do not restart the
// countdown.
void quick_hide(App& app) {
    // A preview opened from the panel closes with it.
    if (peek::preview_opened_by(app, kQuick)) peek::close_preview(app);
    const bool hidden = on_main(app, [&app] {
        if (!app.shell.window_exists(kQuick) || !app.shell.is_window_visible(kQuick)) return false;
        app.shell.hide_window(kQuick);
        app.shell.emit_to(kQuick, "quick-hide", "null");
        return true;
    });
    if (!hidden) return;
    schedule_teardown(app, next_generation(app));
}

bool quick_teardown_tick(App& app, std::chrono::steady_clock::time_point now) {
    QuickPanelRecords& quick = app.state.quick_panel;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(quick.teardown_lock);
        if (!quick.teardown) return false;
        if (now < quick.teardown->second) return true;
        generation = quick.teardown->first;
        quick.teardown.reset();
    }
    // Example: a hide at generation 5 schedules (5, now + 600 s); a show bumps to 6, and at the
    // due time 6 != 5 so nothing is destroyed.
    if (current_generation(app) != generation) return false;
    const bool main_open = on_main(app, [&app] {
        app.shell.destroy_window(kQuick);
        return app.shell.window_exists("main");
    });
    // With the main window open the search module is left running.
    if (main_open) return false;
    // The stop goes to the host worker so this caller never waits for the host lock. A resident
    // module is never stopped.
    app.on_host_worker([&app] {
        auto lock = app.lock_host();
        const auto index = app.host().find("search.files");
        if (index.ok() && !app.host().entries()[index.value()].module->manifest().resident) app.host().stop(index.value());
    });
    return false;
}

void quick_hold(App& app, bool on) {
    QuickPanelRecords& quick = app.state.quick_panel;
    // Releasing a hold records the time that hide_if_inactive uses for its grace.
    quick.held = on;
    if (!on) {
        std::lock_guard guard(quick.released_lock);
        quick.hold_released_at = std::chrono::steady_clock::now();
    }
    on_main(app, [&app, on] {
        if (!app.shell.window_exists(kQuick)) return;
        // Keep-above is off while held and back on with focus returned at release.
        app.shell.set_keep_above(kQuick, !on);
        if (!on) app.shell.focus_view(kQuick);
    });
}

void quick_resize(App& app, double height) {
    on_main(app, [&app, height] {
        // Width stays kQuickWidth; only the clamped height follows the request.
        if (app.shell.window_exists(kQuick)) app.shell.resize_window(kQuick, kQuickWidth, quick_panel_height(height));
    });
}

void quick_focus(App& app) {
    // Posted rather than awaited, so the caller never blocks on the main loop.
    post_to_main(app, [&app] {
        if (app.shell.window_exists(kQuick) && app.shell.is_window_visible(kQuick) && !app.state.quick_panel.held)
            app.shell.focus_view(kQuick);
    });
}

void on_quick_window_event(App& app, shell::WindowEvent event) {
    QuickPanelRecords& quick = app.state.quick_panel;
    switch (event) {
        case shell::WindowEvent::view_focus_in:
            quick.focused = true;
            return;
        case shell::WindowEvent::view_focus_out:
            quick.focused = false;
            // Each focus loss tries a refocus after kRefocusDelay; events other than these three
            // are ignored.
            app.state.timing->start_thread_after(kRefocusDelay, [&app] { refocus(app); });
            return;
        case shell::WindowEvent::deactivated:
            app.state.timing->start_thread_after(kDeactivationSettle, [&app] { hide_if_inactive(app); });
            return;
        default:
            return;
    }
}

}  // namespace brisklet::app
