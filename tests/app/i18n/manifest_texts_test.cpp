// Every key the fourteen manifests name has a text in every catalog, so the settings list never
// shows a bare key.
#include <set>

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "modules/registry.h"

using namespace brisklet;

namespace {

// Gathers every translatable key named by a registered module's manifest: name, description,
// toggle labels, choice and option labels, action labels and any action confirmation. The set
// folds keys that several manifests share, so the count below is of distinct keys.
std::set<std::string> manifest_keys() {
    std::set<std::string> keys;
    for (const auto& module : modules::registry()) {
        const auto& m = module->manifest();
        keys.insert(m.name_key);
        keys.insert(m.description_key);
        for (const auto& t : m.toggles) keys.insert(t.label_key);
        for (const auto& c : m.choices) {
            keys.insert(c.label_key);
            for (const auto& o : c.options) keys.insert(o.label_key);
        }
        for (const auto& a : m.actions) {
            keys.insert(a.label_key);
            if (a.confirm_key) keys.insert(*a.confirm_key);
        }
    }
    return keys;
}

}  // namespace

TEST(ManifestTexts, EveryManifestKeyHasATextInEveryLanguage) {
    // The shipped table is loaded as it is, so a malformed catalog fails here before any key is
    // checked.
    auto table = i18n::load_locales(i18n::locale_table());
    ASSERT_TRUE(table.ok());
    auto keys = manifest_keys();
    // Pinned at 87, so adding or removing a manifest key makes this test fail until the number is
    // updated.
    EXPECT_EQ(keys.size(), 87u) << "names, descriptions, labels and confirmations of the fourteen modules";
    for (const auto& [code, catalog] : *table)
        for (const auto& key : keys) EXPECT_TRUE(catalog.contains(key)) << code << " lacks " << key;
}

// These rows pin exact English catalog texts, including the 120-minute option being shown as hours
// rather than minutes.
TEST(ManifestTexts, EnglishLabelsOfTheSettingsList) {
    struct Case {
        std::string_view key, text;
    };
    const Case cases[] = {
        {"module.disk_usage.name", "Disk usage"},
        {"module.pet.form.tabby", "Pibbel"},
        {"module.reminder.minutes_1", "1 minute"},
        {"module.reminder.minutes_90", "90 minutes"},
        {"module.reminder.minutes_120", "2 hours"},
        {"module.search.quick_key.alt_space", "⌥ Space"},
        {"module.search.quick_key.ctrl_alt_space.windows", "Ctrl + Alt + Space"},
        {"module.avmonitor.clear_history_confirm",
         "All camera and microphone usage records kept on this computer will be deleted."},
        {"module.telemetry.preview", "Show what would be sent"},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::translate("en", c.key), c.text) << c.key;
}
