/*
 * Checks ModuleManifest::from_json against JSON manifest text in four ways. A full manifest must
 * have every field read and must survive a to_json round trip. A minimal one must give its
 * optional members their defaults and skip unknown members. Malformed input must fail with
 * error.manifest.invalid_json and a detail string, while well-formed input that breaks a later
 * check fails with its own message key. kFull and minimal supply the text.
 */
#include "core/manifest.h"

#include <gtest/gtest.h>

using namespace brisklet;

namespace {

// Every optional member appears at least once, and the second option and second action leave
// theirs out, so the test can check that absent members read as empty.
const char* kFull = R"({
  "id": "pet.desktop", "name_key": "module.pet.name", "description_key": "module.pet.description",
  "platforms": ["windows", "macos"], "group": "companion", "default_enabled": true,
  "requires_permission": null, "resident": true,
  "toggles": [{"id": "wander", "label_key": "module.pet.wander", "default": true}],
  "choices": [{"id": "form", "label_key": "module.pet.form", "default": "tabby",
               "options": [{"value": "tabby", "label_key": "k.tabby", "image": "/pet/forms/tabby.webp"},
                           {"value": "10", "label_key": "k.ten"}]}],
  "actions": [{"id": "reset", "label_key": "k.reset", "confirm_key": "k.sure", "shows_result": true},
              {"id": "show", "label_key": "k.show"}]
})";

// Builds the smallest manifest that reads, with `extra` spliced in before the closing brace, so
// `extra` must start with a comma: minimal(R"(, "resident": true)") ends in ...true, "resident":
// true}.
std::string minimal(std::string_view extra = "") {
    std::string s = R"({"id": "disk.usage", "name_key": "n", "description_key": "d", "platforms": ["windows"], "default_enabled": true)";
    s += extra;
    s += "}";
    return s;
}

}  // namespace

TEST(Manifest, ReadsEveryField) {
    auto m = ModuleManifest::from_json(kFull);
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_EQ(m->group, ModuleGroup::companion);
    EXPECT_TRUE(m->resident);
    EXPECT_FALSE(m->always_on);
    // requires_permission is JSON null here, which must read as no permission at all.
    EXPECT_FALSE(m->requires_permission);
    ASSERT_EQ(m->choices.size(), 1u);
    EXPECT_EQ(m->choices[0].options[0].image, "/pet/forms/tabby.webp");
    EXPECT_FALSE(m->choices[0].options[1].image);
    EXPECT_EQ(m->actions[0].confirm_key, "k.sure");
    EXPECT_FALSE(m->actions[1].confirm_key);
    EXPECT_FALSE(m->actions[1].shows_result);
    // The pages' form reads back to the same record.
    auto again = ModuleManifest::from_json(m->to_json().dump());
    ASSERT_TRUE(again.ok());
    // Comparing whole records shows the written form carries every field, not only the ones
    // asserted above.
    EXPECT_EQ(*again, *m);
}

TEST(Manifest, DefaultsAndIgnoredMembers) {
    auto m = ModuleManifest::from_json(minimal());
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->group, ModuleGroup::other);
    EXPECT_FALSE(m->resident);
    EXPECT_TRUE(m->toggles.empty() && m->choices.empty() && m->actions.empty());
    // Unknown members and an explicit null permission must leave the record equal to the plain
    // minimal one.
    auto extra = ModuleManifest::from_json(minimal(R"(, "future": {"x": [1,2]}, "requires_permission": null)"));
    ASSERT_TRUE(extra.ok());
    EXPECT_EQ(*extra, *m);
    auto perm = ModuleManifest::from_json(minimal(R"(, "requires_permission": "full_disk_access")"));
    ASSERT_TRUE(perm.ok());
    EXPECT_EQ(perm->requires_permission, Permission::full_disk_access);
}

TEST(Manifest, ReadErrors) {
    struct Case {
        std::string text;
        std::string detail_part;
    };
    // Each case pairs bad input with a fragment of the expected detail: a missing required field,
    // an unknown group or platform name, wrong value types, text after the object, and a repeated
    // key.
    const Case cases[] = {
        {R"({"id": "a", "name_key": "n", "description_key": "d", "platforms": ["windows"]})", "default_enabled"},
        {minimal(R"(, "group": "Disk")"), "Disk"},
        {minimal(R"(, "choices": [{"id": "c", "label_key": "l", "default": 10, "options": []}])"), "expected a string"},
        {minimal(R"(, "choices": [{"id": "c", "label_key": "l", "default": "10", "options": [{"value": 10, "label_key": "x"}]}])"),
         "expected a string"},
        {minimal(R"(, "toggles": [{"id": "t", "label_key": "l"}])"), "missing field `default`"},
        {R"({"id": "a", "name_key": "n", "description_key": "d", "platforms": ["linux"], "default_enabled": true})",
         "linux"},
        {minimal(R"(, "resident": "yes")"), "expected a boolean"},
        {minimal() + " x", "line 1"},
        {minimal(R"(, "id": "x")"), "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        auto m = ModuleManifest::from_json(c.text);
        // Every read failure shares one message key, and only the detail text tells them apart, so
        // a substring is matched rather than the whole detail.
        ASSERT_FALSE(m.ok()) << c.text;
        EXPECT_EQ(m.error().key(), "error.manifest.invalid_json") << c.text;
        const std::string* detail = m.error().param("detail");
        ASSERT_TRUE(detail);
        EXPECT_NE(detail->find(c.detail_part), std::string::npos) << c.text << " -> " << *detail;
    }
}

TEST(Manifest, Checks) {
    // Turns success into a Message with key ok, so success and failure compare through one
    // EXPECT_EQ.
    auto check = [](std::string text) {
        auto m = ModuleManifest::from_json(text);
        return m.ok() ? Message("ok") : m.error();
    };
    // Like minimal, but with a chosen id, and it closes the object itself.
    auto base = [](std::string_view id, std::string_view extra) {
        std::string s = R"({"id": ")" + std::string(id) +
                        R"(", "name_key": "n", "description_key": "d", "platforms": ["windows"], "default_enabled": true)";
        return s + std::string(extra) + "}";
    };
    // These inputs parse but fail the checks: an id with an uppercase letter, with a hyphen, or
    // empty; an empty platform list; a toggle and a choice sharing id x; and a choice default not
    // among its options.
    EXPECT_EQ(check(base("Disk.usage", "")), Message("error.manifest.bad_id").with("id", "Disk.usage"));
    EXPECT_EQ(check(base("disk-usage", "")), Message("error.manifest.bad_id").with("id", "disk-usage"));
    EXPECT_EQ(check(base("", "")), Message("error.manifest.bad_id").with("id", ""));
    EXPECT_EQ(check(R"({"id": "a", "name_key": "n", "description_key": "d", "platforms": [], "default_enabled": true})"),
              Message("error.manifest.no_platforms").with("id", "a"));
    EXPECT_EQ(check(base("a", R"(, "toggles": [{"id": "x", "label_key": "l", "default": true}],
                                 "choices": [{"id": "x", "label_key": "l", "default": "1", "options": [{"value": "1", "label_key": "o"}]}])")),
              Message("error.manifest.duplicate_toggle").with("id", "a").with("toggle", "x"));
    EXPECT_EQ(check(base("a", R"(, "choices": [{"id": "c", "label_key": "l", "default": "2", "options": [{"value": "1", "label_key": "o"}]}])")),
              Message("error.manifest.bad_default").with("id", "a").with("choice", "c"));
}
