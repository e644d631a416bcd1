/*
 * Drives ModuleHost with fake modules and a fake platform so its bookkeeping can be watched.
 * FakeModule records each start, stop, toggle, choice and call in a Calls record owned by the
 * test. FakeProvider fixes the platform to windows, puts the data folder in a temporary directory,
 * and grants only the elevated permission. Fixture::build wraps manifests into fakes and creates
 * the host, while write_config and stored write and read config.toml directly. The tests cover
 * construction errors, status across window opening and closing, calls, enabling, toggles,
 * choices, failed saves, migration and the settings snapshot.
 */
#include "core/module_host.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace brisklet;
namespace fs = std::filesystem;
using brisklet::testing::TempDir;

namespace {

class FakeProvider : public PlatformProvider {
public:
    explicit FakeProvider(fs::path dir) : dir_(std::move(dir)) {}
    Platform current_platform() const override { return Platform::windows; }
    fs::path data_dir() const override { return dir_; }
    PermissionState permission_state(Permission p) const override {
        // Only elevated is granted, so a module needing full_disk_access reports needs_permission
        // and is never started.
        return p == Permission::elevated ? PermissionState::granted : PermissionState::not_granted;
    }

private:
    fs::path dir_;
};

// Lives outside the module, so counts made while the host is being destroyed can still be read
// afterwards.
struct Calls {
    int starts = 0, stops = 0, calls = 0;
    std::vector<std::pair<std::string, bool>> toggles;
    std::vector<std::pair<std::string, std::string>> choices;
    ModuleContext last_context;
};

class FakeModule : public Module {
public:
    FakeModule(ModuleManifest m, Calls* calls) : manifest_(std::move(m)), calls_(calls) {}
    const ModuleManifest& manifest() const override { return manifest_; }
    Status start(const ModuleContext& context) override {
        ++calls_->starts;
        // Kept so tests can check which toggles and choices the host passed in at start.
        calls_->last_context = context;
        // The start is counted before failing, so a retried start that fails again still shows up
        // in starts.
        if (fail_start) return Message("error.fake.start").with("id", manifest_.id);
        return {};
    }
    void stop() override { ++calls_->stops; }
    void on_toggle(const std::string& id, bool v) override { calls_->toggles.emplace_back(id, v); }
    void on_choice(const std::string& id, const std::string& v) override { calls_->choices.emplace_back(id, v); }
    // Lets form take any value beginning with ling- beyond the declared options, so the host must
    // ask the module before refusing an undeclared value.
    bool accepts_choice_value(const std::string& id, const std::string& v) const override {
        return id == "form" && v.starts_with("ling-");
    }
    Result<Json> call(const std::string& method, Json args) override {
        ++calls_->calls;
        // echo hands its arguments back unchanged, showing the call reached the module; any other
        // method is unknown.
        if (method == "echo") return args;
        return unknown_method(method);
    }
    bool fail_start = false;

private:
    ModuleManifest manifest_;
    Calls* calls_;
};

// Every module built here runs on windows and is enabled by default. It declares toggles
// auto_check (default on) and quiet (default off), plus a choice form with options tabby and fox
// and default tabby.
ModuleManifest manifest(std::string id, bool resident = false, bool always_on = false) {
    ModuleManifest m;
    m.id = std::move(id);
    m.name_key = "n";
    m.description_key = "d";
    m.platforms = {Platform::windows};
    m.default_enabled = true;
    m.resident = resident;
    m.always_on = always_on;
    m.toggles = {{"auto_check", "l", true}, {"quiet", "l", false}};
    m.choices = {{"form", "l", {{"tabby", "l", {}}, {"fox", "l", {}}}, "tabby"}};
    return m;
}

struct Fixture {
    TempDir dir;
    std::map<std::string, Calls> calls;
    std::vector<FakeModule*> modules;

    // Each fake counts into the Calls entry under its id, so a later build with the same ids keeps
    // adding to the same counts. modules is cleared first so it points only into the host built
    // last, and ids in failing make start fail.
    Result<std::unique_ptr<ModuleHost>> build(std::vector<ModuleManifest> manifests, std::set<std::string> failing = {}) {
        std::vector<std::unique_ptr<Module>> list;
        modules.clear();
        for (auto& m : manifests) {
            auto module = std::make_unique<FakeModule>(m, &calls[m.id]);
            module->fail_start = failing.count(m.id) > 0;
            modules.push_back(module.get());
            list.push_back(std::move(module));
        }
        return ModuleHost::create(std::make_shared<FakeProvider>(dir.path()), std::move(list));
    }
    void write_config(std::string_view text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before any host is built.
        std::ofstream(dir / "config.toml") << text;
    }
    // Reads back what the host saved; take_value assumes the file exists and parses.
    Settings stored() { return Settings::load(dir / "config.toml").take_value(); }
};

std::vector<ModuleManifest> standard() {
    auto unsupported = manifest("mac.only");
    unsupported.platforms = {Platform::macos};
    auto needs = manifest("needs.disk");
    needs.requires_permission = Permission::full_disk_access;
    return {manifest("disk.usage"), manifest("pet.desktop", true), manifest("app.update", true, true), unsupported, needs};
}

}  // namespace

TEST(ModuleHost, ConstructionFailures) {
    Fixture f;
    auto dup = f.build({manifest("a"), manifest("a")});
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error(), Message("error.registry.duplicate_id").with("id", "a"));

    auto bad = manifest("Bad");
    EXPECT_EQ(f.build({bad}).error().key(), "error.manifest.bad_id");

    // A folder where the config file belongs makes reading settings fail, and that fails
    // construction.
    fs::create_directory(f.dir / "config.toml");
    EXPECT_EQ(f.build({manifest("a")}).error().key(), "error.config.read");
}

// Without a per-user folder the settings would go to the process's working folder.
TEST(ModuleHost, RefusesADataFolderThatIsNotAnAbsolutePath) {
    // Both an empty path and a relative path must be refused, and no config file may appear under
    // either.
    for (const char* dir : {"", "relative/Brisklet"}) {
        std::vector<std::unique_ptr<Module>> list;
        Calls calls;
        list.push_back(std::make_unique<FakeModule>(manifest("a"), &calls));
        auto host = ModuleHost::create(std::make_shared<FakeProvider>(dir), std::move(list));
        ASSERT_FALSE(host.ok()) << dir;
        EXPECT_EQ(host.error().key(), "error.config.read") << dir;
        EXPECT_FALSE(fs::exists(fs::path(dir) / "config.toml")) << dir;
    }
}

// The context holds exactly the declared toggles and choices: stored values for undeclared ids
// are left out, undeclared-but-stored values stay in the file, and a declared toggle without a
// stored value has its default.
TEST(ModuleHost, ContextHoldsDeclaredSettingsOnly) {
    Fixture f;
    // bare has a stored auto_check though it declares no toggles; disk.usage has quiet stored and
    // leaves auto_check to its default of true.
    f.write_config("schema_version = 1\n[modules.bare.toggles]\nauto_check = true\n"
                   "[modules.\"disk.usage\".toggles]\nquiet = true\n");
    auto bare = manifest("bare");
    bare.toggles.clear();
    bare.choices.clear();
    auto host = f.build({manifest("disk.usage"), bare}).take_value();
    // start takes an index into the module list in build order.
    host->start(0);
    host->start(1);
    EXPECT_EQ(f.calls["disk.usage"].last_context.toggles,
              (std::map<std::string, bool>{{"auto_check", true}, {"quiet", true}}));
    EXPECT_EQ(f.calls["disk.usage"].last_context.module_id, "disk.usage");
    EXPECT_TRUE(f.calls["bare"].last_context.toggles.empty());
    EXPECT_TRUE(f.calls["bare"].last_context.choices.empty());
}

TEST(ModuleHost, StatusesAcrossStartAndStop) {
    Fixture f;
    auto host = f.build(standard(), {"pet.desktop"}).take_value();
    // Reads the status kind of the module at an index of the standard list.
    auto kind = [&](std::size_t i) { return host->entries()[i].status.kind; };
    using K = ModuleStatus::Kind;
    EXPECT_EQ(kind(0), K::stopped);
    EXPECT_EQ(kind(3), K::unsupported);

    // Opening the window starts each enabled, supported module whose permission is granted;
    // pet.desktop is set up to fail its start.
    host->set_window_open(true);
    EXPECT_EQ(kind(0), K::running);
    EXPECT_EQ(kind(1), K::failed);
    EXPECT_EQ(host->entries()[1].status.error->key(), "error.fake.start");
    EXPECT_EQ(kind(3), K::unsupported);
    EXPECT_EQ(kind(4), K::needs_permission);
    EXPECT_EQ(f.calls["needs.disk"].starts, 0);

    // Closing stops the running non-resident modules only; a failed one stays failed.
    host->set_window_open(false);
    EXPECT_EQ(kind(0), K::stopped);
    EXPECT_EQ(kind(1), K::failed);
    EXPECT_EQ(kind(2), K::running);

    // Opening again retries the failed module; stop on a failed one does not call Module::stop.
    host->set_window_open(true);
    // One start for each opening of the window, because a failed module is retried.
    EXPECT_EQ(f.calls["pet.desktop"].starts, 2);
    host->stop(1);
    EXPECT_EQ(kind(1), K::stopped);
    EXPECT_EQ(f.calls["pet.desktop"].stops, 0);
    // Stopping an unsupported module leaves its status as it was.
    host->stop(3);
    EXPECT_EQ(kind(3), K::unsupported);

    // Destroying the host stops what still runs. disk.usage was stopped once on closing and again
    // here, and app.update only here.
    host.reset();
    EXPECT_EQ(f.calls["disk.usage"].stops, 2);
    EXPECT_EQ(f.calls["app.update"].stops, 1);
}

TEST(ModuleHost, CallsReachOnlyRunningModules) {
    Fixture f;
    auto host = f.build(standard()).take_value();
    // An unknown id and a module that is not running are both refused before the module is
    // reached, so its call count stays zero.
    EXPECT_EQ(host->call("nope", "echo", 1).error(), Message("error.module.not_found").with("id", "nope"));
    EXPECT_EQ(host->call("disk.usage", "echo", 1).error(), Message("error.module.not_running").with("id", "disk.usage"));
    EXPECT_EQ(f.calls["disk.usage"].calls, 0);
    host->start(0);
    EXPECT_EQ(host->call("disk.usage", "echo", Json{{"a", 1}}).value(), (Json{{"a", 1}}));
    EXPECT_EQ(host->call("disk.usage", "zap", nullptr).error(),
              Message("error.module.unknown_method").with("id", "disk.usage").with("method", "zap"));
}

TEST(ModuleHost, EnablingStoresSavesAndStarts) {
    Fixture f;
    auto host = f.build(standard()).take_value();
    // set_enabled returns the updated info and saves at once, as reading the file back shows.
    auto info = host->set_enabled("disk.usage", false).take_value();
    EXPECT_FALSE(info.enabled);
    EXPECT_EQ(f.stored().modules.at("disk.usage").enabled, false);
    info = host->set_enabled("disk.usage", true).take_value();
    EXPECT_TRUE(info.status.is(ModuleStatus::Kind::running));

    // Always-on: nothing stored, started or stopped.
    host->start(2);
    // Switching off an always-on module is accepted but changes nothing: it stays enabled and
    // running, and nothing is stored under its id.
    info = host->set_enabled("app.update", false).take_value();
    EXPECT_TRUE(info.enabled);
    EXPECT_TRUE(info.status.is(ModuleStatus::Kind::running));
    EXPECT_FALSE(f.stored().modules.count("app.update"));
}

TEST(ModuleHost, TogglesAndChoices) {
    Fixture f;
    auto host = f.build(standard()).take_value();
    // Unknown toggle and choice ids share the unknown_toggle key, and a value that is neither
    // declared nor accepted by the module gives bad_choice. None of these refusals writes the
    // config file.
    EXPECT_EQ(host->set_toggle("disk.usage", "nope", true).error(),
              Message("error.module.unknown_toggle").with("id", "disk.usage").with("toggle", "nope"));
    EXPECT_EQ(host->set_choice("disk.usage", "nope", "x").error(),
              Message("error.module.unknown_toggle").with("id", "disk.usage").with("toggle", "nope"));
    EXPECT_EQ(host->set_choice("disk.usage", "form", "wolf").error(),
              Message("error.module.bad_choice").with("choice", "form").with("id", "disk.usage").with("value", "wolf"));
    EXPECT_FALSE(fs::exists(f.dir / "config.toml"));

    // A stopped module is not told; a running one is.
    ASSERT_TRUE(host->set_toggle("disk.usage", "quiet", true).ok());
    EXPECT_TRUE(f.calls["disk.usage"].toggles.empty());
    host->start(0);
    // The stored toggle reaches the module through its start context.
    EXPECT_TRUE(f.calls["disk.usage"].last_context.toggles.at("quiet"));
    // ling-star is not declared but accepts_choice_value lets it through; the running module is
    // told, and the snapshot shows such a value as custom.
    ASSERT_TRUE(host->set_choice("disk.usage", "form", "ling-star").ok());
    EXPECT_EQ(f.calls["disk.usage"].choices.back(), (std::pair<std::string, std::string>("form", "ling-star")));
    EXPECT_EQ(host->settings_snapshot().at("choice.disk.usage.form"), "custom");
}

TEST(ModuleHost, InvalidStoredValuesFallBackButStay) {
    Fixture f;
    // The file holds an undeclared toggle and a choice value that is neither declared nor
    // accepted.
    f.write_config(
        "schema_version = 1\n[modules.\"disk.usage\".toggles]\ngone = true\n[modules.\"disk.usage\".choices]\nform = "
        "\"wolf\"\n");
    auto host = f.build(standard()).take_value();
    auto info = host->module_info(0);
    // The invalid choice falls back to its default and the undeclared toggle is hidden, both in
    // the info and in the start context.
    EXPECT_EQ(info.choices.at("form"), "tabby");
    EXPECT_FALSE(info.toggles.count("gone"));
    host->start(0);
    EXPECT_EQ(f.calls["disk.usage"].last_context.choices.at("form"), "tabby");
    // Saving another change rewrites the file, yet the invalid stored values are written back as
    // they were.
    ASSERT_TRUE(host->set_toggle("disk.usage", "quiet", true).ok());
    auto stored = f.stored();
    EXPECT_EQ(stored.modules.at("disk.usage").choices.at("form"), "wolf");
    EXPECT_TRUE(stored.modules.at("disk.usage").toggles.at("gone"));
}

TEST(ModuleHost, FailedSaveKeepsTheValueInMemory) {
    Fixture f;
    auto host = f.build(standard()).take_value();
    host->start(0);
    // A folder holding a file cannot be replaced by the file written, whoever runs the test.
    fs::remove(f.dir / "config.toml");
    fs::create_directories(f.dir / "config.toml" / "inside");
    // The save fails, so the running module is not told, but the new value stays in memory and no
    // .tmp file is left beside the config.
    auto r = host->set_toggle("disk.usage", "quiet", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.config.write");
    EXPECT_TRUE(f.calls["disk.usage"].toggles.empty());
    EXPECT_TRUE(host->module_info(0).toggles.at("quiet"));
    for (const auto& entry : fs::directory_iterator(f.dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary file stayed: " << entry.path();
    // Once the folder is gone the next save succeeds and also writes the value kept in memory.
    fs::remove_all(f.dir / "config.toml");
    ASSERT_TRUE(host->set_enabled("disk.usage", true).ok());
    EXPECT_TRUE(f.stored().modules.at("disk.usage").toggles.at("quiet"));
}

// An always-on module the user had switched off: the stored "off" is cleared and its toggles that
// were on are switched off in the same save, so the reset holds even if its first start fails.
TEST(ModuleHost, AlwaysOnMigrationIsDurable) {
    Fixture f;
    // app.update is stored as switched off, while its auto_check toggle defaults to on.
    f.write_config("schema_version = 1\n[modules.\"app.update\"]\nenabled = false\n");
    {
        // The host is destroyed at the end of this block, so the second host below reads what this
        // one saved.
        auto host = f.build(standard(), {"app.update"}).take_value();
        host->set_window_open(true);
        EXPECT_TRUE(host->entries()[2].status.is(ModuleStatus::Kind::failed));
    }
    auto stored = f.stored().modules.at("app.update");
    // The stored off is removed and auto_check is stored as off, even though the start failed.
    EXPECT_FALSE(stored.enabled.has_value());
    EXPECT_EQ(stored.toggles, (std::map<std::string, bool>{{"auto_check", false}}));

    // The next run starts it with the toggle off and changes nothing more.
    auto before = fs::last_write_time(f.dir / "config.toml");
    auto host = f.build(standard()).take_value();
    host->start(2);
    EXPECT_FALSE(f.calls["app.update"].last_context.toggles.at("auto_check"));
    // An unchanged write time shows the second host does not save again.
    EXPECT_EQ(fs::last_write_time(f.dir / "config.toml"), before);
}

TEST(ModuleHost, SettingsSnapshot) {
    Fixture f;
    auto host = f.build(standard()).take_value();
    // settings() gives a writable reference. The snapshot passes the language through
    // settings_slug, which lowercases it and turns the hyphen and space into underscores, as the
    // last check shows.
    host->settings().language = "zh-CN";
    auto pairs = host->settings_snapshot();
    EXPECT_EQ(pairs.at("app.language"), "zh_cn");
    EXPECT_EQ(pairs.at("app.mode"), "none");
    EXPECT_EQ(pairs.at("module.disk.usage"), "on");
    EXPECT_EQ(pairs.at("choice.app.update.form"), "tabby");
    EXPECT_EQ(pairs.at("permission.full_disk_access"), "not_granted");
    // No key may mention the unsupported module.
    for (const auto& [key, value] : pairs) EXPECT_EQ(key.find("mac.only"), std::string::npos) << key;
    EXPECT_EQ(settings_slug("Zh-CN x"), "zh_cn_x");
}

TEST(ModuleContext, DefaultRunnerRunsAtOnceAndEmitReachesTheSink) {
    std::vector<std::tuple<std::string, std::string, Json>> seen;
    auto sink = std::make_shared<const std::function<void(std::string, std::string, Json)>>(
        [&](std::string id, std::string name, Json payload) { seen.emplace_back(id, name, payload); });
    ModuleContext ctx{"pet.desktop", sink, host::default_runner(), {}, {}};
    bool ran = false;
    // default_runner runs the function before run_on_main returns.
    ctx.run_on_main([&] { ran = true; });
    EXPECT_TRUE(ran);
    // The sink receives the context's module id together with the event name and payload.
    ctx.emit("nap", Json{{"minutes", 5}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::get<0>(seen[0]), "pet.desktop");
    EXPECT_EQ(std::get<2>(seen[0])["minutes"], 5);
    ModuleContext quiet{"x", host::default_sink(), host::default_runner(), {}, {}};
    quiet.emit("dropped", nullptr);  // the default sink drops it
}

namespace {
struct Unwritable {};
// Throws on conversion, so emit has to catch the failure itself.
[[maybe_unused]] void to_json(Json&, const Unwritable&) { throw std::runtime_error("cannot be written"); }
}  // namespace

TEST(ModuleContext, PayloadThatCannotBeWrittenArrivesAsNull) {
    std::vector<std::tuple<std::string, std::string, Json>> seen;
    auto sink = std::make_shared<const std::function<void(std::string, std::string, Json)>>(
        [&](std::string id, std::string name, Json payload) { seen.emplace_back(id, name, payload); });
    ModuleContext ctx{"power.awake", sink, host::default_runner(), {}, {}};
    // The conversion throws, yet emit still delivers the event, with a null payload.
    ctx.emit("state", Unwritable{});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::get<0>(seen[0]), "power.awake");
    EXPECT_EQ(std::get<1>(seen[0]), "state");
    EXPECT_TRUE(std::get<2>(seen[0]).is_null());
}
