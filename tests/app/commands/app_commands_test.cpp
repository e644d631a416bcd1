// The app's commands as the pages reach them: through the IPC handler, with a fake shell and a
// host of fake modules in a temporary data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands/command.h"
#include "app/i18n/i18n.h"
#include "app/invoke_handler.h"
#include "app/main_window.h"
#include "app/quick_shortcut.h"
#include "core/crash_log.h"
#include "core/usage.h"
#include "tests/app/support/fake_app.h"

namespace brisklet::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

std::vector<ModuleManifest> manifests() {
    ModuleManifest search = testing::manifest("search.files");
    search.toggles = {{"quick", "t.quick", true}};
    search.choices = {{"quick_key",
                       "c.key",
                       {{"alt_space", "k.a", {}}, {"ctrl_alt_space", "k.c", {}}, {"alt_shift_space", "k.s", {}}},
                       "alt_space"}};
    ModuleManifest pet = testing::manifest("pet.desktop", true);
    pet.toggles = {{"in_pro", "t.in_pro", false}, {"talk", "t.talk", true}};
    ModuleManifest telemetry = testing::manifest("app.telemetry");
    telemetry.toggles = {{"daily_ping", "t.ping", false}};
    ModuleManifest guarded = testing::manifest("privacy.guard");
    guarded.requires_permission = Permission::elevated;
    return {search, pet, telemetry, guarded, testing::manifest("disk.usage")};
}

// What a command answered. A failure gives ok false with a key object or plain text; the defaults,
// false and null, stand for no reply.
struct Reply {
    bool ok = false;
    Json value;
};

// Records every opener start instead of starting anything.
struct WebsiteStarts {
    std::vector<std::vector<std::string>> started;
    // The starter in place when the recorder is made. The destructor puts it back, so a case
    // stopped by a failed ASSERT still leaves the original for later tests.
    platform::ProgramStarter saved = commands::website_starter();
    WebsiteStarts() {
        // The lambda keeps this, so the recorder must stay where it was made. It answers success,
        // so the command goes on as if the opener had started.
        commands::website_starter() = [this](const std::vector<std::string>& argv) {
            started.push_back(argv);
            return SysStatus{};
        };
    }
    ~WebsiteStarts() { commands::website_starter() = saved; }
};

class AppCommands : public ::testing::Test {
protected:
    // Usage recording is turned on and the snapshot emptied, so anything usage::snapshot() shows
    // later came from this test's commands.
    void SetUp() override {
        {
            auto lock = fake_.app->lock_host();
            fake_.state.host->set_window_open(true);
        }
        usage::set_record_enabled(true);
        usage::set_settings_snapshot({});
        // Start from these settings' own shortcut registered, with the shell's record of it
        // cleared, so that a test sees only what its command registers.
        register_quick_shortcut(*fake_.app);
        fake_.shell.shortcuts.clear();
    }

    // Runs a command through the IPC handler as a page would. The handler must accept it and must
    // have replied by the time it returns.
    Reply invoke(const std::string& command, Json args = Json::object()) {
        testing::Call call(command, std::move(args));
        // The follow-ups that take the host lock themselves must find it free.
        EXPECT_TRUE(invoke_handler(*fake_.app, std::move(call.invocation))) << command;
        auto result = call.result();
        EXPECT_TRUE(result.has_value()) << command << " did not reply before returning";
        if (!result) return {};
        return Reply{result->first, result->second};
    }
    // Read again after each change, it shows the run's settings rather than the saved file.
    Json info() {
        Reply r = invoke("app_info");
        EXPECT_TRUE(r.ok);
        return r.value;
    }
    // Tray rebuilds posted since the last call.
    std::size_t tray_refreshes() {
        std::lock_guard guard(fake_.shell.lock);
        std::size_t n = fake_.shell.jobs.size();
        fake_.shell.jobs.clear();
        return n;
    }
    // Taken and cleared, so each check sees only the calls made since the one before.
    std::vector<std::string> pet_calls() {
        std::vector<std::string> calls = fake_.module("pet.desktop").calls;
        fake_.module("pet.desktop").calls.clear();
        return calls;
    }
    // A "config.toml" that is a folder holding a file makes every save fail, whoever runs the test.
    void break_saving() {
        // The file is removed first because create_directories cannot make a folder where a file
        // stands.
        fs::remove(fake_.dir.path() / "config.toml");
        fs::create_directories(fake_.dir.path() / "config.toml" / "x");
    }
    // Reads the saved file, not the run's settings; value() throws when the file cannot be loaded,
    // which fails the test.
    Settings stored() { return Settings::load(fake_.dir.path() / "config.toml").value(); }

    // A new fake app and data folder for each test, built before SetUp runs.
    FakeApp fake_{manifests()};
};

// Values come from the parsed reply, and order from a second call whose resolve keeps the dumped
// OrderedJson. Each key must come after the one before; the first must come after position 0, the
// opening brace. With no picked language, the language is the one resolved from the system.
TEST_F(AppCommands, AppInfoMembersInOrderOnFreshSettings) {
    Reply r = invoke("app_info");
    ASSERT_TRUE(r.ok);
    // A parsed object loses its member order, so the order is checked on the text written.
    testing::Call call("app_info", Json::object());
    std::string text;
    call.invocation.resolve = [&](OrderedJson v) { text = v.dump(); };
    invoke_handler(*fake_.app, std::move(call.invocation));
    std::vector<std::string> order = {"version", "platform", "language", "language_picked", "config_path",
                                      "mode", "stats_chosen", "needs_onboarding", "packaged", "mac_store"};
    std::size_t at = 0;
    for (const std::string& key : order) {
        std::size_t found = text.find("\"" + key + "\":");
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, at) << key << " out of order in " << text;
        at = found;
    }
    EXPECT_EQ(r.value["version"], "0.3.0");
    EXPECT_EQ(r.value["platform"], "windows");
    EXPECT_EQ(r.value["language"], std::string(i18n::resolve_language(std::nullopt)));
    EXPECT_EQ(r.value["language_picked"], false);
    EXPECT_TRUE(r.value["config_path"].is_null());
    EXPECT_TRUE(r.value["mode"].is_null());
    EXPECT_EQ(r.value["stats_chosen"], false);
    EXPECT_EQ(r.value["needs_onboarding"], true);
    EXPECT_EQ(r.value["mac_store"], false);
}

// A chosen mode does not end onboarding while notice_version is 9. finish_onboarding sets the mode
// and stores 10.
TEST_F(AppCommands, OnboardingNeedsModeAndNoticeVersionTen) {
    {
        auto lock = fake_.app->lock_host();
        fake_.state.host->settings().notice_version = 9;
    }
    ASSERT_TRUE(invoke("set_mode", {{"mode", "companion"}}).ok);
    EXPECT_EQ(info()["mode"], "companion");
    EXPECT_EQ(info()["needs_onboarding"], true);

    ASSERT_TRUE(invoke("finish_onboarding", {{"mode", "pro"}}).ok);
    EXPECT_EQ(info()["mode"], "pro");
    EXPECT_EQ(info()["needs_onboarding"], false);
    EXPECT_EQ(stored().mode, Mode::pro);
    EXPECT_EQ(stored().notice_version, 10u);
}

// A saved mode change makes the pet active, posts one tray rebuild and records the mode for usage.
// When the save fails, none of these happen, yet the new mode holds for the run.
TEST_F(AppCommands, ModeChangesMoveThePetAndTheTrayOnlyWhenSaved) {
    tray_refreshes();
    pet_calls();
    Reply r = invoke("set_mode", {{"mode", "companion"}});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(pet_calls(), (std::vector<std::string>{"set_active"}));
    EXPECT_EQ(fake_.module("pet.desktop").last_args, (Json{{"active", true}}));
    EXPECT_EQ(tray_refreshes(), 1u);
    EXPECT_EQ(usage::snapshot().settings["app.mode"], "companion");

    break_saving();
    Reply failed = invoke("finish_onboarding", {{"mode", "pro"}});
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value["key"], "error.config.write");
    EXPECT_TRUE(pet_calls().empty());
    EXPECT_EQ(tray_refreshes(), 0u);
    EXPECT_EQ(usage::snapshot().settings["app.mode"], "companion");
    // The change stays in the settings of the run.
    EXPECT_EQ(info()["mode"], "pro");
    EXPECT_EQ(info()["needs_onboarding"], false);
}

// The language is stored exactly as sent, so "ZH-cn" is saved as is, while the reply, app_info and
// the event carry "zh-CN". Null or a missing member clears the pick and uses the system's
// language. An unknown tag is kept and counts as picked. The usage record of the last case is in
// lower case with an underscore.
TEST_F(AppCommands, LanguageStoredAsSentAndResolved) {
    struct Case {
        Json args;
        std::string want;
        bool picked;
    };
    const Case kCases[] = {
        {{{"language", "ja"}}, "ja", true},
        {{{"language", nullptr}}, std::string(i18n::resolve_language(std::nullopt)), false},
        {Json::object(), std::string(i18n::resolve_language(std::nullopt)), false},
        {{{"language", "xx-YY"}}, std::string(i18n::resolve_language(std::string("xx-YY"))), true},
        {{{"language", "ZH-cn"}}, "zh-CN", true},
    };
    for (const Case& c : kCases) {
        tray_refreshes();
        Reply r = invoke("set_language", c.args);
        ASSERT_TRUE(r.ok) << c.args;
        EXPECT_EQ(r.value, c.want) << c.args;
        EXPECT_EQ(info()["language_picked"], c.picked) << c.args;
        EXPECT_EQ(info()["language"], c.want) << c.args;
        EXPECT_EQ(tray_refreshes(), 1u) << c.args;
        // Every window is told, the hidden preview window too.
        const auto told = fake_.shell.events_named("language-changed");
        ASSERT_FALSE(told.empty()) << c.args;
        EXPECT_EQ(told.back().second, c.want) << c.args;
        std::optional<std::string> sent;
        // Only a string is stored; null or a missing member leaves no language in the file.
        if (c.args.contains("language") && c.args["language"].is_string()) sent = c.args["language"];
        EXPECT_EQ(stored().language, sent) << c.args;
    }
    EXPECT_EQ(usage::snapshot().settings["app.language"], "zh_cn");
}

// An unsaved language takes effect for the run but brings no tray rebuild and no usage record.
TEST_F(AppCommands, LanguageThatCannotBeSavedStaysForTheRunWithoutRefreshes) {
    break_saving();
    tray_refreshes();
    Reply r = invoke("set_language", {{"language", "ko"}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["key"], "error.config.write");
    EXPECT_EQ(tray_refreshes(), 0u);
    EXPECT_EQ(info()["language"], "ko");
    EXPECT_EQ(info()["language_picked"], true);
    EXPECT_EQ(usage::snapshot().settings.count("app.language"), 0u);
}

// Only in_pro decides whether the pet shows in pro mode, so only it rebuilds the tray and makes
// the pet active; talk changes the answer alone.
TEST_F(AppCommands, PetInProToggleRefreshesTheTrayAndOtherTogglesDoNot) {
    invoke("set_mode", {{"mode", "pro"}});
    tray_refreshes();
    pet_calls();

    Reply other = invoke("set_module_toggle", {{"id", "pet.desktop"}, {"toggle", "talk"}, {"value", false}});
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.value["toggles"]["talk"], false);
    EXPECT_EQ(tray_refreshes(), 0u);
    EXPECT_TRUE(pet_calls().empty());

    Reply in_pro = invoke("set_module_toggle", {{"id", "pet.desktop"}, {"toggle", "in_pro"}, {"value", true}});
    ASSERT_TRUE(in_pro.ok);
    EXPECT_EQ(in_pro.value["toggles"]["in_pro"], true);
    EXPECT_EQ(tray_refreshes(), 1u);
    EXPECT_EQ(pet_calls(), (std::vector<std::string>{"set_active"}));
    EXPECT_EQ(fake_.module("pet.desktop").last_args, (Json{{"active", true}}));
}

// An unknown module id still posts a tray rebuild and registers the shortcut now in settings:
// ctrl_alt_space as Control+Alt+Space.
TEST_F(AppCommands, FailedSettingCommandsStillRunTheirFollowUps) {
    tray_refreshes();
    {
        // A changed shortcut that no command has registered yet shows whether the command re-registers.
        auto lock = fake_.app->lock_host();
        fake_.state.host->settings().module_entry("search.files").choices["quick_key"] = "ctrl_alt_space";
    }
    Reply r = invoke("set_module_enabled", {{"id", "no.such"}, {"enabled", true}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, (Json{{"key", "error.module.not_found"}, {"params", {{"id", "no.such"}}}}));
    EXPECT_EQ(tray_refreshes(), 1u);
    EXPECT_EQ(fake_.shell.shortcuts, (std::set<std::string>{"Control+Alt+Space"}));

    Reply toggle = invoke("set_module_toggle", {{"id", "disk.usage"}, {"toggle", "nope"}, {"value", true}});
    ASSERT_FALSE(toggle.ok);
    EXPECT_EQ(toggle.value["key"], "error.module.unknown_toggle");
}

// The reply holds the module's manifest and choices, and the new shortcut is registered and saved.
// A value outside the options, such as f12, is refused. Switching the module off unregisters its
// shortcut, rebuilds the tray and calls set_active on the pet.
TEST_F(AppCommands, ModuleSettingsAnswerTheModuleAndKeepTheSnapshotAndShortcutInStep) {
    Reply choice = invoke("set_module_choice", {{"id", "search.files"}, {"choice", "quick_key"}, {"value", "alt_shift_space"}});
    ASSERT_TRUE(choice.ok);
    EXPECT_EQ(choice.value["manifest"]["id"], "search.files");
    EXPECT_EQ(choice.value["choices"]["quick_key"], "alt_shift_space");
    EXPECT_EQ(fake_.shell.shortcuts, (std::set<std::string>{"Alt+Shift+Space"}));
    EXPECT_EQ(stored().modules["search.files"].choices["quick_key"], "alt_shift_space");

    Reply refused = invoke("set_module_choice", {{"id", "search.files"}, {"choice", "quick_key"}, {"value", "f12"}});
    ASSERT_FALSE(refused.ok);

    tray_refreshes();
    pet_calls();
    Reply off = invoke("set_module_enabled", {{"id", "search.files"}, {"enabled", false}});
    ASSERT_TRUE(off.ok);
    EXPECT_EQ(off.value["enabled"], false);
    EXPECT_TRUE(fake_.shell.shortcuts.empty());
    EXPECT_EQ(tray_refreshes(), 1u);
    EXPECT_EQ(pet_calls(), (std::vector<std::string>{"set_active"}));
}

// The answer matches list_modules, with five modules in manifest order. app.mode reads "none"
// because no mode was chosen.
TEST_F(AppCommands, RetryPermissionsAnswersTheListAndRefreshesTheSnapshot) {
    Reply list = invoke("list_modules");
    Reply retried = invoke("retry_permissions");
    ASSERT_TRUE(retried.ok);
    EXPECT_EQ(retried.value, list.value);
    ASSERT_EQ(retried.value.size(), 5u);
    EXPECT_EQ(retried.value[3]["manifest"]["id"], "privacy.guard");
    EXPECT_EQ(fake_.status("privacy.guard"), ModuleStatus::Kind::needs_permission);
    EXPECT_EQ(usage::snapshot().settings["app.mode"], "none");
}

// Lower-case https to brisklet.app with a path is opened, query and fragment included. Refused
// cases: plain http, no path, a host that only begins with the name, percent-encoded dots, a
// non-ASCII byte, and a space, tab, quote, angle bracket, backslash, caret or bar. Every refusal
// gives the same error and starts nothing.
TEST_F(AppCommands, WebsiteRule) {
    struct Case {
        std::string url;
        bool ok;
    };
    const Case kCases[] = {
        {"https://brisklet.app/", true},
        {"https://brisklet.app/ja/faq", true},
        {"https://brisklet.app/terms?x=1#top", true},
        {"http://brisklet.app/faq", false},
        {"https://brisklet.app", false},
        {"https://brisklet.app.evil.example/", false},
        {"https://brisklet.app/a b", false},
        {"https://brisklet.app/%2e%2e", false},
        {"https://brisklet.app/caf\xC3\xA9", false},
        {"https://brisklet.app/\"onload", false},
        {"https://brisklet.app/<x>", false},
        {"https://brisklet.app/a\\b", false},
        {"https://brisklet.app/a^b", false},
        {"https://brisklet.app/a|b", false},
        {"https://brisklet.app/\t", false},
        {"HTTPS://brisklet.app/", false},
    };
    for (const Case& c : kCases) {
        // A fresh recorder for each case; it restores the starter at the end of the iteration.
        WebsiteStarts starts;
        Reply r = invoke("open_website", {{"url", c.url}});
        EXPECT_EQ(r.ok, c.ok) << c.url;
        if (c.ok) {
            EXPECT_TRUE(r.value.is_null());
            ASSERT_EQ(starts.started.size(), 1u) << c.url;
            // The address is the opener's last argument.
            EXPECT_EQ(starts.started[0].back(), c.url);
        } else {
            EXPECT_EQ(r.value, (Json{{"key", "error.web.open_failed"}, {"params", {{"detail", "not a Brisklet page"}}}}))
                << c.url;
            EXPECT_TRUE(starts.started.empty()) << c.url;
        }
    }
}

// The failing starter replaces the recorder's, and the recorder still puts the original back. The
// detail is the system's text for ENOENT.
TEST_F(AppCommands, WebsiteOpenerThatCannotStart) {
    WebsiteStarts starts;
    commands::website_starter() = [](const std::vector<std::string>&) -> SysStatus {
        return SysError::from_errno("posix_spawn", "/usr/bin/gio", ENOENT);
    };
    Reply r = invoke("open_website", {{"url", "https://brisklet.app/faq"}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["params"]["detail"], "No such file or directory");
}

TEST_F(AppCommands, QuitAsksTheLoopToEndWithZero) {
    Reply r = invoke("quit_app");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(fake_.shell.exit_codes, (std::vector<int>{0}));
}

// navigate leaves a pending view that the first take hands over and the second finds gone.
TEST_F(AppCommands, PendingViewIsTakenOnce) {
    navigate(*fake_.app, "autostart");
    EXPECT_EQ(invoke("take_pending_view").value, "autostart");
    EXPECT_TRUE(invoke("take_pending_view").value.is_null());
    EXPECT_TRUE(invoke("take_opened_ling").value.is_null());
}

// count_usage answers ok and null either way. Among the cases, keys under page., onboarding. and
// error. with lower case and underscores are counted; other prefixes, capitals and an empty rest
// are not.
TEST_F(AppCommands, CountUsageOnlyForPageKeysThatKeepTheRule) {
    const std::pair<std::string, bool> kCases[] = {
        {"page.settings", true}, {"onboarding.finished", true}, {"error.config_write", true},
        {"module.x", false},     {"error.Config", false},       {"pages.settings", false},
        {"page.", false},
    };
    for (const auto& [key, counted] : kCases) {
        Reply r = invoke("count_usage", {{"key", key}});
        EXPECT_TRUE(r.ok) << key;
        EXPECT_TRUE(r.value.is_null()) << key;
        EXPECT_EQ(usage::snapshot().counters.count(key), counted ? 1u : 0u) << key;
    }
}

// Records come back in the order they were appended. A second clear, with nothing left, still
// succeeds. A folder named crashes.jsonl holding a file cannot be removed, which gives
// error.crash.clear with a detail.
TEST_F(AppCommands, CrashRecordsReadInFileOrderAndClearedTwice) {
    const fs::path dir = fake_.dir.path();
    crash::append_record(dir, {100, "0.3.0", "official", "Debian 12", "main", "app/a.cpp:1:2"});
    crash::append_record(dir, {200, "0.3.0", "official", "Debian 12", "instance", "app/b.cpp:3:4"});
    Reply records = invoke("crash_records");
    ASSERT_TRUE(records.ok);
    ASSERT_EQ(records.value.size(), 2u);
    EXPECT_EQ(records.value[0]["time"], 100);
    EXPECT_EQ(records.value[1]["thread"], "instance");

    EXPECT_TRUE(invoke("clear_crash_records").ok);
    EXPECT_TRUE(invoke("clear_crash_records").ok);
    EXPECT_EQ(invoke("crash_records").value, Json::array());

    fs::create_directories(dir / "crashes.jsonl" / "inside");  // a log that cannot be removed
    Reply failed = invoke("clear_crash_records");
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.value["key"], "error.crash.clear");
    EXPECT_FALSE(failed.value["params"]["detail"].get<std::string>().empty());
}

// Wrong types, missing members and a mode in the wrong case are refused as plain text. No tray
// rebuild and no config file follow, so no command body ran.
TEST_F(AppCommands, ArgumentsThatDoNotFitAreRefusedAsPlainTextBeforeTheBodyRuns) {
    struct Case {
        std::string command;
        Json args;
    };
    const Case kCases[] = {
        {"set_module_enabled", {{"id", "disk.usage"}, {"enabled", "true"}}},
        {"set_module_toggle", {{"id", "pet.desktop"}, {"toggle", "in_pro"}}},
        {"set_mode", {{"mode", "Pro"}}},
        {"finish_onboarding", Json::object()},
        {"set_language", {{"language", 5}}},
        {"open_website", Json::object()},
        {"count_usage", {{"key", nullptr}}},
    };
    tray_refreshes();
    for (const Case& c : kCases) {
        Reply r = invoke(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_TRUE(r.value.is_string()) << c.command << ": " << r.value;
    }
    EXPECT_EQ(tray_refreshes(), 0u);
    EXPECT_FALSE(fs::exists(fake_.dir.path() / "config.toml"));
}

}  // namespace
}  // namespace brisklet::app

namespace brisklet::app {
namespace {
// A web link followed in a window goes to the system browser with an argument vector; nothing
// else a page could name is handed to the opener.
TEST(OutsideLink, OnlyWebAddressesAreOpened) {
    WebsiteStarts starts;
    struct Case {
        std::string uri;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/a?b=1", true}, {"http://example.org/", true},
        {"file:///etc/passwd", false},       {"javascript:alert(1)", false},
        {"--help", false},                   {"https://example.org/\n--x", false},
    };
    for (const Case& c : cases) {
        // One recorder serves every case, so its record is emptied first.
        starts.started.clear();
        const auto opened = commands::open_outside_link(c.uri);
        ASSERT_TRUE(opened.ok()) << c.uri;
        // ok() only says the check ran; the value says whether the link was opened.
        EXPECT_EQ(*opened, c.opened) << c.uri;
        ASSERT_EQ(starts.started.size(), c.opened ? 1u : 0u) << c.uri;
        if (c.opened) EXPECT_EQ(starts.started[0].back(), c.uri) << "one argument, never a shell";
    }
}
}  // namespace
}  // namespace brisklet::app
