// The app's own commands: what the pages need to start, the settings they edit, and a few
// one-off jobs.
#include <mutex>

#include "app/commands/command.h"
#include "app/i18n/i18n.h"
#include "app/ling_files.h"
#include "app/main_window.h"
#include "app/module_info_json.h"
#include "app/quick_shortcut.h"
#include "app/setup.h"
#include "app/tray.h"
#include "core/crash_log.h"
#include "core/product.h"
#include "core/usage.h"
#include "platform/open_path.h"

namespace brisklet::app::commands {
namespace {

// finish_onboarding stores this as the notice version, and app_info asks for onboarding while the
// stored one is missing or lower. With a mode set, a stored 9 gives needs_onboarding true and a
// stored 10 gives false.
constexpr std::uint32_t kNoticeVersion = 10;

// Hands the usage records the current settings after each change the commands make.
void refresh_snapshot(ModuleHost& host) { usage::set_settings_snapshot(host.settings_snapshot()); }

// A failed lookup passes its error on as the command's failure; a found module answers as JSON.
CommandResult info_answer(Result<ModuleInfo> info) {
    if (!info.ok()) return info.take_error();
    return Answer::json(module_info_json(info.value()));
}

// Printable ASCII from "!" to "~" without the characters that quote, escape or encode.
bool is_website_url(std::string_view url) {
    const std::string_view prefix = product::website_prefix();
    // The URL must begin with the product's website prefix before its characters are checked.
    if (url.substr(0, prefix.size()) != prefix) return false;
    for (const char c : url) {
        if (c < '!' || c > '~') return false;
        if (std::string_view("\"%<>\\^|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// set_mode and finish_onboarding: store, save, and keep the pet and the tray in step.
CommandResult store_mode(App& app, Mode mode, bool finish) {
    {
        // Mode and notice version change in memory first. When saving fails, the error is answered
        // and the pet, snapshot and tray are left as they were, though the in-memory settings keep
        // the change.
        auto lock = app.lock_host();
        ModuleHost& host = app.host();
        host.settings().mode = mode;
        if (finish) host.settings().notice_version = kNoticeVersion;
        if (Status saved = host.save_settings(); !saved.ok()) return saved.take_error();
        sync_pet_active(host);
        refresh_snapshot(host);
    }
    tray::refresh_tray(app);
    return Answer::null();
}

}  // namespace

platform::ProgramStarter& website_starter() {
    // A function-local static, so every caller sees a replacement, open_outside_link included.
    static platform::ProgramStarter starter = platform::start_detached;
    return starter;
}

CommandResult app_info(App& app, const shell::Invocation&, const CommandArgs&) {
    auto lock = app.lock_host();
    const ModuleHost& host = app.host();
    const Settings& settings = host.settings();
    const ModuleConfig* telemetry = nullptr;
    if (const auto index = host.find("app.telemetry"); index.ok()) telemetry = host.module_config(index.value());
    const bool onboarding = !settings.mode || !settings.notice_version || *settings.notice_version < kNoticeVersion;
    // Members in the order the pages document them.
    OrderedJson out = OrderedJson::object();
    // Members go in this fixed order; config_path is always null and mac_store always false here.
    out["version"] = config::kVersion;
    out["platform"] = to_string(host.platform().current_platform());
    out["language"] = i18n::resolve_language(settings.language);
    out["language_picked"] = settings.language.has_value();
    out["config_path"] = nullptr;
    out["mode"] = settings.mode ? OrderedJson(to_string(*settings.mode)) : nullptr;
    // True only when the telemetry module exists and its toggles hold a "daily_ping" key; the
    // key's presence is counted, not its value.
    out["stats_chosen"] = telemetry && telemetry->toggles.count("daily_ping");
    out["needs_onboarding"] = onboarding;
    out["packaged"] = is_packaged();
    out["mac_store"] = false;
    return Answer::json(std::move(out));
}

CommandResult list_modules(App& app, const shell::Invocation&, const CommandArgs&) {
    auto lock = app.lock_host();
    return Answer::json(module_infos_json(app.host().module_infos()));
}

CommandResult set_module_enabled(App& app, const shell::Invocation&, const CommandArgs& args) {
    const std::string id = TRY(args.text("id"));
    const bool enabled = TRY(args.boolean("enabled"));
    // The lambda bounds the host lock, so the tray refresh and the shortcut registration run after
    // it is released. The pet sync and the snapshot run whether or not set_enabled succeeded.
    Result<ModuleInfo> info = [&] {
        auto lock = app.lock_host();
        Result<ModuleInfo> changed = app.host().set_enabled(id, enabled);
        sync_pet_active(app.host());
        refresh_snapshot(app.host());
        return changed;
    }();
    tray::refresh_tray(app);
    register_quick_shortcut(app);
    return info_answer(std::move(info));
}

CommandResult set_module_toggle(App& app, const shell::Invocation&, const CommandArgs& args) {
    const std::string id = TRY(args.text("id"));
    const std::string toggle = TRY(args.text("toggle"));
    const bool value = TRY(args.boolean("value"));
    Result<ModuleInfo> info = [&] {
        auto lock = app.lock_host();
        return app.host().set_toggle(id, toggle, value);
    }();
    // The shortcut is registered again after every toggle change, even a failed one. Only the
    // pet's in_pro toggle also resyncs the pet, under a second lock, and refreshes the tray.
    register_quick_shortcut(app);
    if (id == "pet.desktop" && toggle == "in_pro") {
        {
            auto lock = app.lock_host();
            sync_pet_active(app.host());
        }
        tray::refresh_tray(app);
    }
    return info_answer(std::move(info));
}

CommandResult set_module_choice(App& app, const shell::Invocation&, const CommandArgs& args) {
    const std::string id = TRY(args.text("id"));
    const std::string choice = TRY(args.text("choice"));
    const std::string value = TRY(args.text("value"));
    Result<ModuleInfo> info = [&] {
        auto lock = app.lock_host();
        Result<ModuleInfo> changed = app.host().set_choice(id, choice, value);
        refresh_snapshot(app.host());
        return changed;
    }();
    register_quick_shortcut(app);
    return info_answer(std::move(info));
}

CommandResult retry_permissions(App& app, const shell::Invocation&, const CommandArgs&) {
    auto lock = app.lock_host();
    ModuleHost& host = app.host();
    // Restarts, by index, each module whose status is needs_permission and leaves the others
    // alone; the answer lists all modules.
    for (std::size_t i = 0; i < host.entries().size(); ++i)
        if (host.entries()[i].status.is(ModuleStatus::Kind::needs_permission)) host.start(i);
    refresh_snapshot(host);
    return Answer::json(module_infos_json(host.module_infos()));
}

CommandResult set_language(App& app, const shell::Invocation&, const CommandArgs& args) {
    // An absent or null language clears the picked one, leaving resolve_language to choose.
    std::optional<std::string> language = TRY(args.optional_text("language"));
    std::string effective;
    {
        auto lock = app.lock_host();
        ModuleHost& host = app.host();
        host.settings().language = std::move(language);
        if (Status saved = host.save_settings(); !saved.ok()) return saved.take_error();
        refresh_snapshot(host);
        effective = std::string(i18n::resolve_language(host.settings().language));
    }
    // The shown language and the tray follow after the lock is released, and only once saving
    // succeeded.
    i18n::set_shown_language(effective);
    tray::refresh_tray(app);
    // Every window follows, the preview and the quick panel too, though hidden.
    app.shell.emit_all("language-changed", Json(effective));
    return Answer::json(effective);
}

CommandResult set_mode(App& app, const shell::Invocation&, const CommandArgs& args) {
    // set_mode and finish_onboarding differ only in whether the notice version is stored.
    return store_mode(app, TRY(args.mode("mode")), false);
}

CommandResult finish_onboarding(App& app, const shell::Invocation&, const CommandArgs& args) {
    return store_mode(app, TRY(args.mode("mode")), true);
}

CommandResult open_website(App&, const shell::Invocation&, const CommandArgs& args) {
    const std::string url = TRY(args.text("url"));
    // Anything outside the website is refused without starting a program.
    if (!is_website_url(url)) return Message("error.web.open_failed").with("detail", "not a Brisklet page");
    const SysStatus started = platform::open_with_default_app(url, website_starter());
    if (!started.ok()) return Message("error.web.open_failed").with("detail", started.error().text);
    return Answer::null();
}

Result<bool> open_outside_link(const std::string& uri) {
    // Other schemes answer false, not an error.
    if (!uri.starts_with("https://") && !uri.starts_with("http://")) return false;
    // Control characters (below 0x20, and 0x7f) make it refuse the address too.
    for (unsigned char c : uri)
        if (c < 0x20 || c == 0x7f) return false;
    // Unlike open_website, this builds the opener command here and runs it with the starter
    // directly.
    const SysStatus started = website_starter()(platform::default_app_command(uri));
    if (!started.ok()) return Message("error.web.open_failed").with("detail", started.error().text);
    return true;
}

CommandResult quit_app(App& app, const shell::Invocation&, const CommandArgs&) {
    // Asks the shell to exit with status 0 and answers null at once.
    app.shell.request_exit(0);
    return Answer::null();
}

CommandResult shortcut_state(App& app, const shell::Invocation&, const CommandArgs&) {
    return Answer::json(quick_shortcut_state(app));
}

CommandResult take_pending_view(App& app, const shell::Invocation&, const CommandArgs&) {
    // Answers null when there is no pending view.
    const auto view = app::take_pending_view(app);
    return Answer::json(view ? Json(*view) : Json(nullptr));
}

CommandResult take_opened_ling(App&, const shell::Invocation&, const CommandArgs&) {
    return Answer::json(take_pending_opened_ling());
}

CommandResult count_usage(App&, const shell::Invocation&, const CommandArgs& args) {
    const std::string key = TRY(args.text("key"));
    // Keys that is_page_usage_key refuses are dropped silently; the answer is null either way.
    if (usage::is_page_usage_key(key)) usage::count(key, 1);
    return Answer::null();
}

CommandResult crash_records(App& app, const shell::Invocation&, const CommandArgs&) {
    OrderedJson out = OrderedJson::array();
    // Each record is turned into JSON in the order read_records gives them.
    for (const auto& record : crash::read_records(app.state.platform->data_dir())) out.push_back(record.to_json());
    return Answer::json(std::move(out));
}

CommandResult clear_crash_records(App& app, const shell::Invocation&, const CommandArgs&) {
    // A failed clearing is answered as the command's failure.
    if (Status cleared = crash::clear_records(app.state.platform->data_dir()); !cleared.ok()) return cleared.take_error();
    return Answer::null();
}

}  // namespace brisklet::app::commands
