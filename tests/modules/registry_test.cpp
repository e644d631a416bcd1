/*
 * Checks the module registry: modules::registry() must yield fourteen modules in the order of
 * kRegistry. Each manifest must have its group, flags and counts, label keys that follow one
 * naming scheme, and a fixed set of actions, choices and toggles with their defaults. The Registry
 * fixture points XDG_CONFIG_HOME at a fresh mkdtemp folder for each test, so data folders resolve
 * under it and can be checked for not being created. Several tests index modules by position (0
 * disk usage, 3 pet, 9 camera and microphone), so the table order and the registry order must
 * agree.
 */
#include "modules/registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "core/module_host.h"
#include "modules/avmonitor/avmonitor.h"
#include "modules/disk_usage/disk_usage.h"
#include "modules/module_base.h"
#include "modules/pet/pet.h"

using namespace brisklet;
namespace fs = std::filesystem;

namespace {

// One expected manifest: its id, group, residency flags, and how many toggles, choices and actions
// it declares.
struct Expected {
    std::string_view id;
    ModuleGroup group;
    bool resident;
    bool always_on;
    std::size_t toggles;
    std::size_t choices;
    std::size_t actions;
};

// In registry order; an entry's position is the module's index in registry() and in the host.
constexpr Expected kRegistry[] = {
    {"disk.usage", ModuleGroup::disk, false, false, 2, 1, 1},
    {"autostart.items", ModuleGroup::security, false, false, 0, 0, 0},
    {"autostart.watch", ModuleGroup::security, true, false, 1, 0, 0},
    {"pet.desktop", ModuleGroup::companion, true, false, 10, 1, 0},
    {"reminder.break", ModuleGroup::companion, true, false, 0, 5, 2},
    {"network.ports", ModuleGroup::security, false, false, 0, 0, 0},
    {"network.connections", ModuleGroup::security, false, false, 1, 0, 0},
    {"browser.extensions", ModuleGroup::security, false, false, 0, 0, 0},
    {"search.files", ModuleGroup::disk, false, false, 1, 1, 0},
    {"privacy.camera_mic", ModuleGroup::security, true, false, 2, 0, 1},
    {"power.awake", ModuleGroup::other, true, false, 1, 0, 0},
    {"app.launch", ModuleGroup::other, true, true, 1, 0, 0},
    {"app.telemetry", ModuleGroup::other, true, true, 1, 0, 1},
    {"app.update", ModuleGroup::other, true, true, 1, 0, 1},
};

// The registry resolves the data folder from the environment; point it at a fresh folder.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern needs a writable buffer; the
        // returned path becomes root_.
        std::string pattern = (fs::temp_directory_path() / "brisklet-registry-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        // The overwrite flag is 1, so each test replaces the previous test's folder.
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing when removal fails.
        fs::remove_all(root_, ec);
    }
    // Where modules are expected to keep their data: the "Brisklet" folder under the configured
    // root.
    fs::path data_dir() const { return root_ / "Brisklet"; }

    fs::path root_;
};

// A provider with a fixed platform, the given data folder and every permission not granted. This
// is enough for ModuleHost::create without a real platform.
class FolderProvider final : public PlatformProvider {
public:
    explicit FolderProvider(fs::path dir) : dir_(std::move(dir)) {}
    Platform current_platform() const override { return Platform::windows; }
    fs::path data_dir() const override { return dir_; }
    PermissionState permission_state(Permission) const override { return PermissionState::not_granted; }

private:
    fs::path dir_;
};

}  // namespace

TEST_F(Registry, FourteenModulesInOrderWithTheirManifests) {
    auto modules = modules::registry();
    ASSERT_EQ(modules.size(), std::size(kRegistry));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const auto& m = modules[i]->manifest();
        const auto& want = kRegistry[i];
        SCOPED_TRACE(want.id);
        EXPECT_EQ(m.id, want.id);
        // Every module lists exactly Windows and macOS, is on by default and needs no permission.
        EXPECT_EQ(m.platforms, (std::vector<Platform>{Platform::windows, Platform::macos}));
        EXPECT_TRUE(m.default_enabled);
        EXPECT_FALSE(m.requires_permission);
        EXPECT_EQ(m.group, want.group);
        EXPECT_EQ(m.resident, want.resident);
        EXPECT_EQ(m.always_on, want.always_on);
        EXPECT_EQ(m.toggles.size(), want.toggles);
        EXPECT_EQ(m.choices.size(), want.choices);
        EXPECT_EQ(m.actions.size(), want.actions);
        EXPECT_TRUE(m.name_key.starts_with("module.") && m.name_key.ends_with(".name")) << m.name_key;
        // Both keys share the prefix before ".name" (5 characters). For the name key
        // "module.pet.name", the description key's first 10 characters must be "module.pet".
        EXPECT_EQ(m.description_key.substr(0, m.name_key.size() - 5) + ".name", m.name_key);
        EXPECT_TRUE(ModuleManifest::validate(m).ok());
        // Every label key sits under the module's own area word.
        std::string area = m.name_key.substr(0, m.name_key.size() - 4);
        // Toggle, choice and action labels are the area word followed by their own id.
        for (const auto& t : m.toggles) EXPECT_EQ(t.label_key, area + t.id);
        // Choice labels are the area word plus the choice id, while option labels only have to
        // start with the area word. The area keeps its trailing dot, so "module.pet.name" gives
        // "module.pet.".
        for (const auto& c : m.choices) {
            EXPECT_EQ(c.label_key, area + c.id);
            for (const auto& o : c.options) EXPECT_TRUE(o.label_key.starts_with(area)) << o.label_key;
        }
        for (const auto& a : m.actions) EXPECT_EQ(a.label_key, area + a.id);
    }
}

TEST_F(Registry, UnknownMethodOfAStoppedModule) {
    // Modules that answer only while running say so before they look at the method name.
    const std::set<std::string_view> kGated = {"reminder.break",     "network.ports",      "network.connections",
                                               "browser.extensions", "privacy.camera_mic", "app.update"};
    // Modules are called straight from registry() without being started, so each answers as a
    // stopped module. Gated ids answer not_running with only their id; the rest answer
    // unknown_method with id and method.
    for (const auto& module : modules::registry()) {
        const std::string& id = module->manifest().id;
        auto answer = module->call("no_such_method", nullptr);
        ASSERT_FALSE(answer.ok()) << id;
        const Message want = kGated.contains(id)
                                 ? Message("error.module.not_running").with("id", id)
                                 : Message("error.module.unknown_method").with("id", id).with("method", "no_such_method");
        EXPECT_EQ(answer.error(), want) << id;
    }
}

TEST_F(Registry, ActionsThatConfirmOrShowTheirResult) {
    // Each action is named "module id/action id"; a confirming one also carries its confirm key
    // after a space.
    std::set<std::string> confirming, showing, all;
    for (const auto& module : modules::registry())
        for (const auto& a : module->manifest().actions) {
            std::string name = module->manifest().id + "/" + a.id;
            all.insert(name);
            if (a.confirm_key) confirming.insert(name + " " + *a.confirm_key);
            if (a.shows_result) showing.insert(name);
        }
    // Six actions in all: two ask for confirmation, and only the telemetry preview shows its
    // result.
    EXPECT_EQ(all, (std::set<std::string>{"disk.usage/clear_snapshots", "reminder.break/preview",
                                          "reminder.break/start_focus", "privacy.camera_mic/clear_history",
                                          "app.telemetry/preview", "app.update/check_now"}));
    EXPECT_EQ(confirming,
              (std::set<std::string>{"disk.usage/clear_snapshots module.disk_usage.clear_snapshots_confirm",
                                     "privacy.camera_mic/clear_history module.avmonitor.clear_history_confirm"}));
    EXPECT_EQ(showing, (std::set<std::string>{"app.telemetry/preview"}));
}

TEST_F(Registry, ChoicesAndTheirDefaults) {
    struct Case {
        std::string_view module, choice, default_value;
        std::vector<std::string> options;
        std::string option_label;  // an option's label key is this followed by its value
    };
    const Case cases[] = {
        {"disk.usage", "snapshots_keep", "10", {"5", "10", "20"}, "module.disk_usage.keep_"},
        {"pet.desktop", "form", "tabby", {"tabby"}, "module.pet.form."},
        {"reminder.break",
         "interval",
         "120",
         {"30", "45", "60", "90", "120", "180", "240"},
         "module.reminder.minutes_"},
        {"reminder.break", "duration", "3", {"1", "3", "5"}, "module.reminder.minutes_"},
        {"reminder.break", "intensity", "medium", {"light", "medium", "strong"}, "module.reminder.intensity_"},
        {"reminder.break", "focus_length", "25", {"25", "45", "60"}, "module.reminder.minutes_"},
        {"reminder.break", "focus_break", "5", {"5", "10"}, "module.reminder.minutes_"},
        {"search.files",
         "quick_key",
         "alt_space",
         {"alt_space", "alt_shift_space", "ctrl_alt_space"},
         "module.search.quick_key."},
    };
    // The loop looks through every module and keeps the choice of the one whose id matches. choice
    // stays null when no module or choice matches, which the assertion reports.
    auto modules = modules::registry();
    for (const auto& c : cases) {
        const ChoiceSpec* choice = nullptr;
        for (const auto& m : modules)
            if (m->manifest().id == c.module) choice = m->manifest().find_choice(c.choice);
        ASSERT_NE(choice, nullptr) << c.choice;
        EXPECT_EQ(choice->default_value, c.default_value);
        std::vector<std::string> values;
        for (const auto& o : choice->options) {
            values.push_back(o.value);
            EXPECT_EQ(o.label_key, c.option_label + o.value);
            // Only options of the "form" choice carry an image.
            EXPECT_EQ(o.image.has_value(), c.choice == "form") << o.value;
        }
        EXPECT_EQ(values, c.options) << c.choice;
    }
    // modules[3] is pet.desktop; its first choice is "form", and that choice's first option is
    // tabby.
    const auto& form = modules[3]->manifest().choices[0].options[0];
    EXPECT_EQ(form.image, "/pet/forms/tabby.webp");
    EXPECT_EQ(form.label_key, "module.pet.form.tabby");
}

TEST_F(Registry, TogglesInOrderWithTheirDefaults) {
    // Module id, toggle id and "+" (on) or "-" (off) by default, in registry and manifest order.
    std::vector<std::string> toggles;
    // Reads every toggle in registry order, then manifest order, marking its default with "+" or
    // "-".
    for (const auto& module : modules::registry())
        for (const auto& t : module->manifest().toggles)
            toggles.push_back(module->manifest().id + "/" + t.id + (t.default_value ? " +" : " -"));
    EXPECT_EQ(toggles, (std::vector<std::string>{
                           "disk.usage/duplicates +",
                           "disk.usage/snapshots +",
                           "autostart.watch/pet_alert +",
                           "pet.desktop/wander +",
                           "pet.desktop/roam_screens +",
                           "pet.desktop/in_fullscreen +",
                           "pet.desktop/react_pointer +",
                           "pet.desktop/fade_under_pointer +",
                           "pet.desktop/map_away +",
                           "pet.desktop/map_busy +",
                           "pet.desktop/map_disk +",
                           "pet.desktop/map_night +",
                           "pet.desktop/in_pro -",
                           "network.connections/live -",
                           "search.files/quick +",
                           "privacy.camera_mic/pet_alert +",
                           "privacy.camera_mic/history +",
                           "power.awake/keep_display +",
                           "app.launch/at_login -",
                           "app.telemetry/daily_ping -",
                           "app.update/auto_check +",
                       }));
}

TEST_F(Registry, ModulesGetTheirFolders) {
    auto modules = modules::registry();
    // Casting a reference throws std::bad_cast if the module at that index has another type, which
    // fails the test. Index 9, privacy.camera_mic, must be an AvmonitorModule.
    EXPECT_EQ(dynamic_cast<modules::DiskUsage&>(*modules[0]).data_dir(), data_dir());
    EXPECT_EQ(dynamic_cast<modules::PetModule&>(*modules[3]).lings_dir(), data_dir() / "lings");
    EXPECT_EQ(dynamic_cast<modules::AvmonitorModule&>(*modules[9]).data_dir(), data_dir());
    // Building the modules must not create the data folder.
    EXPECT_FALSE(fs::exists(data_dir())) << "building the modules creates nothing";
}

TEST_F(Registry, TheHostStartsResidentAndAlwaysOnModulesAndUnknownMethodsAreRefused) {
    // The host gets the fixture's data folder through FolderProvider, together with the full
    // registry.
    auto host = ModuleHost::create(std::make_shared<FolderProvider>(data_dir()), modules::registry());
    ASSERT_TRUE(host.ok()) << host.error().display();
    auto& h = **host;
    // In the background only the enabled resident modules run; always-on modules are all resident.
    h.set_window_open(false);
    for (std::size_t i = 0; i < h.entries().size(); ++i)
        if (h.entries()[i].module->manifest().resident && h.is_enabled(i)) h.start(i);
    for (std::size_t i = 0; i < std::size(kRegistry); ++i) {
        // Every always-on module in the table is also resident, so this equals the resident flag.
        bool should_run = kRegistry[i].resident || kRegistry[i].always_on;
        EXPECT_EQ(h.module_info(i).status.is(ModuleStatus::Kind::running), should_run) << kRegistry[i].id;
    }
    // Opening the window is expected to start every remaining module.
    h.set_window_open(true);
    for (std::size_t i = 0; i < std::size(kRegistry); ++i)
        EXPECT_TRUE(h.module_info(i).status.is(ModuleStatus::Kind::running)) << kRegistry[i].id;

    // Every module now runs, so the gated ones also answer unknown_method instead of not_running.
    for (const auto& want : kRegistry) {
        auto answer = h.call(want.id, "no_such_method", Json::object());
        ASSERT_FALSE(answer.ok()) << want.id;
        EXPECT_EQ(answer.error().display(),
                  "error.module.unknown_method id=" + std::string(want.id) + " method=no_such_method");
    }
}

TEST(RegistryDeathTest, AManifestThatDoesNotReadStopsTheProgram) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary
    // instead of a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Valid JSON that lacks the required default_enabled field.
    constexpr std::string_view kWithoutDefaultEnabled =
        R"({"id": "pet.desktop", "name_key": "a", "description_key": "b", "platforms": ["windows"]})";
    // The process must die printing the given context followed by the error message. Braces are
    // escaped because the expected text is a regular expression.
    EXPECT_DEATH(modules::read_embedded_manifest(kWithoutDefaultEnabled, "pet manifest is valid"),
                 "pet manifest is valid: Message \\{ key: \"error.manifest.invalid_json\", params: \\{ \"detail\": "
                 "\"missing field `default_enabled`");
}
