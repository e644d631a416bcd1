// Ling files handed to the program: which arguments count, the import thread's outcome, the
// chosen form and the navigation.
#include <gtest/gtest.h>

#include "app/ling_files.h"
#include "app/main_window.h"
#include "modules/pet/ling_package.h"
#include "tests/app/support/fake_app.h"

using namespace brisklet;
using namespace brisklet::testing;

namespace {

// Builds the pet.desktop manifest with a "form" choice offering "tabby" and "fox", defaulting to
// "tabby", so each test can see whether an import moved the choice off its default.
ModuleManifest pet_manifest() {
    ModuleManifest m = manifest("pet.desktop", true);
    m.choices.push_back(ChoiceSpec{"form", "module.pet.form", {{"tabby", "t", std::nullopt}, {"fox", "f", std::nullopt}}, "tabby"});
    return m;
}

// Reads the host's effective "form" choice while holding the host lock; .value() and .at() throw
// if the module or the choice is missing, which fails the test.
std::string chosen_form(FakeApp& fake) {
    auto lock = fake.app->lock_host();
    return fake.state.host->effective_choices(fake.state.host->find("pet.desktop").value()).at("form");
}

// Stands in for the package importer. A file name starting with "broken" fails with a bad_package
// message carrying a detail. Any other name succeeds, with its stem as the id, so "/tmp/fox.ling"
// gives id "fox".
Result<Json> fake_import(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    if (name.starts_with("broken")) return Message("error.ling.bad_package").with("detail", "no form.json");
    return Json{{"id", file.stem().string()}, {"name", {{"en", "Fox"}}}, {"thumb", "data:"}};
}

}  // namespace

// The extension check ignores case but needs a non-empty stem: ".ling" and "ling" do not count,
// and neither does "fox.ling.txt". next_ling_path returns the first ling index at or after the
// start, and never index 0. From 3 it skips "b.txt" and finds 4. From 5, past the end, it finds
// nothing.
TEST(OpenedLings, WhichArgumentsAreLingPaths) {
    struct Case {
        const char* arg;
        bool ling;
    };
    const Case cases[] = {{"fox.LING", true},  {"/home/u/Fox.Ling", true}, {"x.ling", true},   {"fox.ling.txt", false},
                          {"ling", false},     {".ling", false},           {"a.lingo", false}, {"--tray", false}};
    for (const Case& c : cases) EXPECT_EQ(app::is_ling_path(c.arg), c.ling) << c.arg;

    const std::vector<std::string> args = {"me.ling", "--tray", "a.ling", "b.txt", "c.LING"};
    EXPECT_EQ(app::next_ling_path(args, 0), std::optional<std::size_t>(2)) << "the program path is never looked at";
    EXPECT_EQ(app::next_ling_path(args, 3), std::optional<std::size_t>(4));
    EXPECT_EQ(app::next_ling_path(args, 5), std::nullopt);
}

TEST(OpenedLings, TheLastImportedBecomesTheFormAndTheLastOutcomeWaits) {
    FakeApp fake({pet_manifest()});
    app::enter_background(*fake.app);
    // take_pending_opened_ling takes no app, so the pending outcome outlives any one FakeApp; the
    // test clears the call record here and drains the outcome on the next line before importing.
    fake.module("pet.desktop").calls.clear();
    (void)app::take_pending_opened_ling();

    // Files are handled in order. The fox import sets the form and reloads the pet once; the
    // broken one changes no form, but its error is the last outcome kept.
    app::import_opened(*fake.app, {"/tmp/fox.ling", "/tmp/broken.ling"}, fake_import);
    EXPECT_EQ(chosen_form(fake), "fox");
    EXPECT_EQ(fake.module("pet.desktop").calls, std::vector<std::string>{"reload"});
    const auto navigations = fake.shell.events_named("navigate");
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_EQ(navigations[0].second, "ling");
    EXPECT_EQ(app::take_pending_view(*fake.app), std::optional<std::string>("ling"));

    // A failed import is stored as its message key plus its params object.
    const Json pending = app::take_pending_opened_ling();
    EXPECT_EQ(pending, (Json{{"error", {{"key", "error.ling.bad_package"}, {"params", {{"detail", "no form.json"}}}}}}));
    // Taking the outcome clears it, so a second take yields JSON null.
    EXPECT_EQ(app::take_pending_opened_ling(), nullptr) << "a second take answers null";
}

// Without a running pet the choice is still written and the pending outcome holds the ling's JSON,
// but no reload call reaches the module.
TEST(OpenedLings, AStoppedPetStillGetsItsFormChosen) {
    FakeApp fake({pet_manifest()});  // never started: the pet does not run
    app::import_opened(*fake.app, {"/tmp/fox.ling"}, fake_import);
    EXPECT_EQ(chosen_form(fake), "fox");
    EXPECT_TRUE(fake.module("pet.desktop").calls.empty()) << "the reload is refused and ignored";
    EXPECT_EQ(app::take_pending_opened_ling()["ling"]["id"], "fox");
}

// A directory with a package extension passes the name check; the real importer must reject it.
// The lambda turns import_file's result into Result<Json>, passing its error through.
TEST(OpenedLings, AFolderNamedLikeAPackageIsNoPackage) {
    FakeApp fake({pet_manifest()});
    std::filesystem::create_directories(fake.dir.path() / "x.ling");
    app::import_opened(*fake.app, {(fake.dir.path() / "x.ling").string()}, [&](const std::filesystem::path& file) -> Result<Json> {
        auto ling = modules::pet::import_file(fake.dir.path() / "lings", file);
        if (!ling) return ling.take_error();
        return ling->to_json();
    });
    EXPECT_EQ(app::take_pending_opened_ling()["error"]["key"], "error.ling.not_a_package");
    // A rejected package leaves the form at its default.
    EXPECT_EQ(chosen_form(fake), "tabby");
}
