/*
 * Builds the tray icon's menu from process-wide guarded records and from which modules are
 * running, and turns menu clicks into navigation or module calls. A refresh runs on the host
 * worker. refresh_tray holds the host lock only long enough to read module infos and the language,
 * then reads the nap, keep-awake and focus records only for running modules and posts
 * apply_tray_snapshot to the shell. apply_tray_snapshot reads the update, startup and
 * camera/microphone records itself and builds the menu against the current clock. A click is
 * handled directly by on_tray_menu_event, or mapped by menu_call to a module call that call_module
 * queues on the host worker. Item ids written in build_tray_menu must match the ids tested in
 * on_tray_menu_event and menu_call.
 */
#include "app/tray.h"

#include "app/call_failure.h"
#include "app/config/app_context.h"
#include "app/i18n/i18n.h"
#include "app/main_window.h"
#include "base/text.h"
#include "core/usage.h"
#include "platform/clock.h"
#include "platform/desktop_notice.h"

namespace brisklet::app::tray {
namespace {

using shell::TrayItem;

// Items are clickable by default; status lines pass false so they are shown but cannot be chosen.
TrayItem entry(std::string id, std::string label, bool enabled = true) {
    TrayItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.enabled = enabled;
    return item;
}

// Names from outside, each isolated so that none reorders our words or the names after it.
std::string join(const std::vector<std::string>& names, std::size_t limit) {
    std::string out;
    // `limit` caps how many names are joined: five names with a limit of 3 give three isolated
    // names separated by ", ", and any ellipsis is left to the caller.
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
        if (i) out += ", ";
        out += isolated_name(names[i]);
    }
    return out;
}

// Uses the status of the first info whose manifest id matches; a module that is not listed counts
// as not running.
bool running(const std::vector<ModuleInfo>& infos, std::string_view id) {
    for (const auto& info : infos)
        if (info.manifest.id == id) return info.status.is(ModuleStatus::Kind::running);
    return false;
}

// A call the person asked for from the menu: its failure is shown to them, and so is a call that
// did only part of what was asked (its answer's `notice`).
void host_module_call(App& app, const std::string& module, const std::string& method, Json args) {
    // The host lock spans both the call and the later read of the language setting.
    auto lock = app.lock_host();
    const Result<Json> result = call_showing_failure(app.host(), module, method, std::move(args), true);
    // A failed call gets nothing more here, and neither does an answer without a `notice`;
    // `is_object` is checked before `contains` is asked.
    if (!result.ok() || !result.value().is_object() || !result.value().contains("notice")) return;
    const std::string language(i18n::resolve_language(app.host().settings().language));
    platform::show_desktop_notice(std::string(config::kProductName), i18n::translate(language, "notice.call_partly"),
                                  i18n::translate_message(language, Message::from_json(result.value()["notice"])));
}

// The status line of a keep-awake mode other than minutes.
std::string_view awake_status_key(AwakeMode mode) {
    // Only the active non-minute modes reach this, because build_tray_menu writes its own line for
    // `minutes` and never calls this for `not_active`; `until_stopped` falls to the plain "on"
    // line.
    switch (mode) {
    case AwakeMode::until_downloads: return "tray.awake.until_downloads";
    case AwakeMode::until_idle: return "tray.awake.until_idle";
    default: return "tray.awake.on";
    }
}

}  // namespace

// Each record is a function-local static, created on first use, so every caller in the process
// shares the same instance.
Guarded<std::optional<std::string>>& update_notice() { static Guarded<std::optional<std::string>> g; return g; }
Guarded<std::vector<std::string>>& startup_names() { static Guarded<std::vector<std::string>> g; return g; }
Guarded<CameraMicUse>& camera_mic_use() { static Guarded<CameraMicUse> g; return g; }
Guarded<FocusState>& focus_state() { static Guarded<FocusState> g; return g; }
Guarded<NapState>& nap_state() { static Guarded<NapState> g; return g; }
Guarded<AwakeState>& awake_state() { static Guarded<AwakeState> g; return g; }

// Each record is read under its own lock in turn, so the three values may come from slightly
// different moments; no lock spans all of them.
MenuRecords read_menu_records() {
    MenuRecords records;
    records.update = update_notice().get();
    records.startup_names = startup_names().get();
    records.camera_mic = camera_mic_use().get();
    return records;
}

// Rounds up to whole minutes: end 1000 and now 881 leave 119 seconds, which is 1 plus 1 for the
// remainder, so 2. A passed end gives 0 without an unsigned wrap.
std::uint64_t minutes_left(std::uint64_t end, std::uint64_t now) {
    const std::uint64_t remaining = end > now ? end - now : 0;
    return remaining / 60 + (remaining % 60 != 0);
}

shell::TrayMenu build_tray_menu(const TraySnapshot& s, const MenuRecords& records, std::uint64_t now,
                                const Translate& translate) {
    const auto text = [&](std::string_view key) { return translate(s.language, key); };
    const auto filled = [&](std::string_view key, std::string_view name, std::string_view value) {
        return i18n::fill(text(key), name, value);
    };
    shell::TrayMenu menu;
    const auto separator = [&] { menu.push_back(TrayItem::make_separator()); };

    // Sections appear in a fixed order (update, startup, camera/microphone, open, focus, nap,
    // keep-awake, quit), and each optional block above "open" ends with its own separator.
    if (records.update) {
        menu.push_back(entry("update", filled("tray.update", "version", *records.update)));
        separator();
    }
    if (!records.startup_names.empty()) {
        std::string names = join(records.startup_names, 3);
        // Four or more names show the first three followed by an ellipsis; exactly three show all
        // three with no ellipsis.
        if (records.startup_names.size() >= 4) names += " \u2026";
        menu.push_back(entry("startup_new", filled("tray.startup_new", "names", names)));
        separator();
    }
    // The whole camera/microphone block depends on `mic_apps` having a value, even when only the
    // camera flag is set.
    if (records.camera_mic.mic_apps) {
        if (records.camera_mic.camera) menu.push_back(entry("camera", text("tray.camera_in_use"), false));
        if (records.camera_mic.microphone) {
            const auto& apps = *records.camera_mic.mic_apps;
            // An empty app list gives the generic line; otherwise every app is named, because the
            // limit is the list's own size.
            menu.push_back(entry("microphone",
                                 apps.empty() ? text("tray.mic_in_use")
                                              : filled("tray.mic_in_use_by", "apps", join(apps, apps.size())),
                                 false));
        }
        separator();
    }
    menu.push_back(entry("open", text("tray.open")));

    if (s.focus) {
        separator();
        switch (s.focus->kind) {
        case FocusKind::idle:
            menu.push_back(entry("focus_start", text("tray.focus_start")));
            break;
        case FocusKind::running:
            // The minutes come from the last focus event as stored and are not recomputed from
            // `now`.
            menu.push_back(entry("focus_left", filled("tray.focus_left", "minutes", std::to_string(s.focus->minutes_left)), false));
            menu.push_back(entry("focus_stop", text("tray.focus_stop")));
            break;
        }
    }

    if (s.nap) {
        separator();
        // The submenu ids are matched by menu_call; the 30 and 60 entries reuse the keep-awake
        // labels.
        if (s.nap->kind == NapKind::not_napping) {
            TrayItem nap = entry("nap", text("tray.nap"));
            nap.submenu = {entry("nap_30", text("tray.awake.minutes_30")), entry("nap_60", text("tray.awake.minutes_60")),
                           entry("nap_woken", text("tray.nap.until_woken"))};
            menu.push_back(std::move(nap));
        } else {
            // Only a nap until a time has an `end` to count down from; a nap until woken shows the
            // plain "on" line.
            const std::string status = s.nap->kind == NapKind::until_time
                ? filled("tray.nap.left", "minutes", std::to_string(minutes_left(s.nap->end, now)))
                : text("tray.nap.on");
            menu.push_back(entry("nap_status", status, false));
            menu.push_back(entry("nap_wake", text("tray.nap.wake")));
        }
    }

    if (s.awake) {
        separator();
        if (s.awake->mode == AwakeMode::not_active) {
            TrayItem awake = entry("awake", text("tray.awake"));
            awake.submenu = {entry("awake_30", text("tray.awake.minutes_30")), entry("awake_60", text("tray.awake.minutes_60")),
                             entry("awake_120", text("tray.awake.minutes_120")), entry("awake_downloads", text("tray.awake.downloads")),
                             entry("awake_idle", text("tray.awake.idle")), entry("awake_forever", text("tray.awake.forever"))};
            menu.push_back(std::move(awake));
        } else {
            // Only the minutes mode counts down from `end`; every other active mode takes its line
            // from awake_status_key.
            const std::string status = s.awake->mode == AwakeMode::minutes
                ? filled("tray.awake.left", "minutes", std::to_string(minutes_left(s.awake->end, now)))
                : text(awake_status_key(s.awake->mode));
            menu.push_back(entry("awake_status", status, false));
            if (s.awake->display_only) menu.push_back(entry("awake_partial", text("tray.awake.display_only"), false));
            menu.push_back(entry("awake_stop", text("tray.awake.stop")));
        }
    }

    // "quit" always closes the menu, after a separator.
    separator();
    menu.push_back(entry("quit", text("tray.quit")));
    return menu;
}

void refresh_tray(App& app) {
    TraySnapshot s;
    bool pet_shown = false, reminder = false, awake = false;
    {
        auto lock = app.lock_host();
        const auto infos = app.host().module_infos();
        // The pet must be both running and shown in the current mode before nap entries are
        // offered.
        pet_shown = running(infos, "pet.desktop") && pet_shown_in_mode(app.host());
        reminder = running(infos, "reminder.break");
        awake = running(infos, "power.awake");
        s.language = std::string(i18n::resolve_language(app.host().settings().language));
    }
    if (pet_shown) s.nap = nap_state().get();
    if (awake) s.awake = awake_state().get();
    if (reminder) s.focus = focus_state().get();
    // The snapshot is captured by copy so it outlives this frame; `app` is captured by reference
    // and must outlive the posted task.
    app.shell.post([&app, s] { apply_tray_snapshot(app, s); });
}

// The update, startup and camera/microphone records are read at build time, so they show their
// latest values even if they changed after the refresh was requested.
void apply_tray_snapshot(App& app, const TraySnapshot& snapshot) {
    const auto translate = [](std::string_view language, std::string_view key) { return i18n::translate(language, key); };
    shell::TrayMenu menu = build_tray_menu(snapshot, read_menu_records(), platform::now_unix_seconds(), translate);
    // The tooltip is set only when the menu was accepted.
    if (!app.shell.set_tray_menu(kTrayId, std::move(menu))) return;
    app.shell.set_tray_tooltip(kTrayId, i18n::translate(snapshot.language, "tray.tooltip"));
}

// Window, exit and navigation ids are handled here; all others go through menu_call. Ids with no
// call, such as disabled status lines and submenu parents, do nothing.
void on_tray_menu_event(App& app, std::string_view id) {
    if (id == "open") return open_main_window(app);
    if (id == "quit") return app.shell.request_exit(0);
    if (id == "update") return navigate(app, "update");
    if (id == "startup_new") {
        // The alert-opened usage count is taken before navigating to the autostart page.
        usage::count(usage::kAlertOpened, 1);
        return navigate(app, "autostart");
    }
    if (auto call = menu_call(id)) call_module(app, std::move(call->module), std::move(call->method), std::move(call->args));
}

// Methods that take no arguments get null args; "nap_woken" sends an empty object, so the pet
// receives no minutes.
std::optional<MenuCall> menu_call(std::string_view id) {
    if (id == "focus_start") return MenuCall{"reminder.break", "start_focus", nullptr};
    if (id == "focus_stop") return MenuCall{"reminder.break", "stop_focus", nullptr};
    if (id == "nap_30") return MenuCall{"pet.desktop", "nap", Json{{"minutes", 30}}};
    if (id == "nap_60") return MenuCall{"pet.desktop", "nap", Json{{"minutes", 60}}};
    if (id == "nap_woken") return MenuCall{"pet.desktop", "nap", Json::object()};
    if (id == "nap_wake") return MenuCall{"pet.desktop", "wake", nullptr};
    if (id == "awake_stop") return MenuCall{"power.awake", "stop", nullptr};
    // Ids that differ only in a value are looked up in small tables; an id in neither table gives
    // nullopt.
    static constexpr std::pair<std::string_view, int> kMinutes[] = {{"awake_30", 30}, {"awake_60", 60}, {"awake_120", 120}};
    for (const auto& [item, minutes] : kMinutes)
        if (id == item) return MenuCall{"power.awake", "start", Json{{"mode", "minutes"}, {"minutes", minutes}}};
    static constexpr std::pair<std::string_view, std::string_view> kModes[] = {
        {"awake_downloads", "downloads"}, {"awake_idle", "idle"}, {"awake_forever", "forever"}};
    for (const auto& [item, mode] : kModes)
        if (id == item) return MenuCall{"power.awake", "start", Json{{"mode", mode}}};
    return std::nullopt;
}

// On the host worker: a menu click never waits, and the call keeps its place among the pages'
// calls.
void call_module(App& app, std::string module, std::string method, Json args) {
    // The strings and arguments are moved into the capture; `mutable` lets `args` be moved into
    // host_module_call once.
    app.on_host_worker([&app, module = std::move(module), method = std::move(method), args = std::move(args)]() mutable {
        host_module_call(app, module, method, std::move(args));
    });
}

void request_tray_refresh(App& app) {
    app.on_host_worker([&app] { refresh_tray(app); });
}

void on_focus_changed(App& app, bool active, std::optional<std::uint32_t> minutes) {
    // A period is shown running only when its event said how many minutes are left.
    focus_state().set(active && minutes ? FocusState{FocusKind::running, *minutes} : FocusState{});
    app.on_host_worker([&app, active] {
        refresh_tray(app);
        // The lock is taken only after refresh_tray returns, because refresh_tray locks the host
        // itself. The pet's call passes false and its result is discarded.
        auto lock = app.lock_host();
        (void)call_showing_failure(app.host(), "pet.desktop", "set_focus", Json{{"focus", active}}, false);
    });
}

}  // namespace brisklet::app::tray
