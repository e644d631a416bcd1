/*
 * Turns the search module's settings into a global shortcut, binds it on the main loop, tells the
 * main window when registration fails, and handles presses. register_quick_shortcut reads the
 * settings under the host lock, then posts the binding to the main loop. bind_quick_shortcut
 * compares the wish with the registered key and the last failure under registered_lock, and emits
 * kQuickShortcutEvent only when the failure changes. Each press toggles the panel on a detached
 * thread guarded by a busy flag. The first time a shortcut is wanted, a delayed index warm-up
 * starts once.
 */
#include "app/quick_shortcut.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "app/main_thread.h"
#include "app/quick_panel.h"
#include "modules/fast/fast_mode.h"
#include "platform/thread_name.h"
#include "platform/worker_thread.h"

namespace brisklet::app {
namespace {

constexpr std::chrono::seconds kWarmUpDelay{5};

void warm_index() { fast::warm_index(*fast::process_client()); }

}  // namespace

std::string quick_key_accelerator(std::string_view choice) {
    if (choice == "ctrl_alt_space") return "Control+Alt+Space";
    if (choice == "alt_shift_space") return "Alt+Shift+Space";
    // An empty or unknown choice falls back to "Alt+Space".
    return "Alt+Space";
}

std::optional<std::string> wanted_quick_shortcut(const ModuleInfo& search) {
    // No shortcut when the module is disabled or unsupported, or its "quick" toggle is missing or
    // off. A missing quick_key choice goes in as "" and yields the default.
    if (!search.enabled || search.status.is(ModuleStatus::Kind::unsupported)) return std::nullopt;
    const auto quick = search.toggles.find("quick");
    if (quick == search.toggles.end() || !quick->second) return std::nullopt;
    const auto key = search.choices.find("quick_key");
    return quick_key_accelerator(key == search.choices.end() ? "" : key->second);
}

void register_quick_shortcut(App& app) {
    std::optional<std::string> wanted;
    {
        auto lock = app.lock_host();
        const auto index = app.host().find("search.files");
        // When the module is not found, wanted stays empty, so the binding unregisters any key.
        if (index.ok()) wanted = wanted_quick_shortcut(app.host().module_info(index.value()));
    }
    if (wanted) spawn_warm_index_once(app);
    // Keys are bound on the main loop, in the order the wishes were formed.
    post_to_main(app, [&app, wanted] { bind_quick_shortcut(app, wanted); });
}

void bind_quick_shortcut(App& app, const std::optional<std::string>& wanted) {
    QuickShortcutRecords& records = app.state.quick_shortcut;
    std::optional<QuickShortcutFailure> failure;
    {
        std::lock_guard guard(records.registered_lock);
        // Nothing to do, unless no key is wanted any more after one failed.
        if (wanted == records.registered && (wanted || !records.failure)) return;
        // The old key is released first, and registered is emptied so a failed registration leaves
        // none.
        if (records.registered) app.shell.unregister_shortcut(*records.registered);
        records.registered.reset();
        if (wanted) {
            if (Status registered = app.shell.register_shortcut(*wanted); registered.ok()) {
                records.registered = wanted;
            } else {
                std::fprintf(stderr, "[quick] could not register the shortcut: %s\n", registered.error().display().c_str());
                failure = QuickShortcutFailure{*wanted, registered.error()};
            }
        }
        // Failures match by accelerator and reason, so the same failure repeated is not sent
        // again.
        const bool same = failure.has_value() == records.failure.has_value() &&
                          (!failure || (failure->accelerator == records.failure->accelerator &&
                                        failure->reason == records.failure->reason));
        if (same) return;
        records.failure = failure;
    }
    app.shell.emit_to(std::string(kMainWindow), std::string(kQuickShortcutEvent), quick_shortcut_state_json(failure).dump());
}

Json quick_shortcut_state_json(const std::optional<QuickShortcutFailure>& failure) {
    if (!failure) return Json{{"failure", nullptr}};
    return Json{{"failure", {{"accelerator", failure->accelerator}, {"reason", failure->reason.to_json()}}}};
}

Json quick_shortcut_state(App& app) {
    QuickShortcutRecords& records = app.state.quick_shortcut;
    std::lock_guard guard(records.registered_lock);
    return quick_shortcut_state_json(records.failure);
}

void on_quick_shortcut(App& app) {
    // exchange returns the previous flag, so a press while a toggle still runs is dropped.
    if (app.state.quick_shortcut.busy.exchange(true)) return;
    auto thread = platform::start_thread("", [&app] {
        toggle_quick_panel(app);
        app.state.quick_shortcut.busy = false;
    });
    if (!thread.ok()) {
        app.state.quick_shortcut.busy = false;  // this press is lost; the next one tries again
        return;
    }
    thread->detach();  // one press at a time, and it needs only the App, which lasts the whole run
}

void spawn_warm_index_once(App& app) {
    // Only the first call schedules; the warm-up runs kWarmUpDelay (5 s) later on its own named
    // thread.
    std::call_once(app.state.quick_shortcut.warm_up_started, [&app] {
        app.state.timing->start_thread_after(kWarmUpDelay, [] {
            platform::set_current_thread_name("warm-index");
            warm_index();
        });
    });
}

}  // namespace brisklet::app
