#include "app/quick_shortcut.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/thread_name.h"

namespace brisklet::app {
namespace {

std::mutex g_registered_lock;
std::optional<std::string> g_registered;
std::atomic<bool> g_quick_busy{false};

// The fast-mode name index is warmed by fast mode itself once it exists; until then this is
// where the warm-up goes.
void warm_index() {}

// Shows or hides the quick panel (the panel arrives with the search window).
void toggle_quick_panel(App&) {}

}  // namespace

std::string quick_key_accelerator(std::string_view choice) {
    if (choice == "ctrl_alt_space") return "Control+Alt+Space";
    if (choice == "alt_shift_space") return "Alt+Shift+Space";
    return "Alt+Space";
}

std::optional<std::string> wanted_quick_shortcut(const ModuleInfo& search) {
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
        if (index.ok()) wanted = wanted_quick_shortcut(app.host().module_info(index.value()));
    }
    if (wanted) spawn_warm_index_once();
    std::lock_guard guard(g_registered_lock);
    if (wanted == g_registered) return;
    if (g_registered) app.shell.unregister_shortcut(*g_registered);
    g_registered.reset();
    if (!wanted) return;
    if (Status registered = app.shell.register_shortcut(*wanted); !registered.ok()) {
        std::fprintf(stderr, "[quick] could not register the shortcut: %s\n", registered.error().display().c_str());
        return;
    }
    g_registered = wanted;
}

void on_quick_shortcut(App& app) {
    if (g_quick_busy.exchange(true)) return;
    std::thread([&app] {
        toggle_quick_panel(app);
        g_quick_busy = false;
    }).detach();
}

void spawn_warm_index_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            platform::set_current_thread_name("warm-index");
            std::this_thread::sleep_for(std::chrono::seconds(5));
            warm_index();
        }).detach();
    });
}

}  // namespace brisklet::app
