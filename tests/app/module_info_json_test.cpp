/*
 * Checks the JSON that module_info_json builds for one module and module_infos_json for a list.
 * Members the manifest leaves out are written with their defaults, optional members inside options
 * and actions are left out rather than written as null, and each status kind becomes an object
 * with its own extra members.
 */
#include "app/module_info_json.h"

#include <gtest/gtest.h>

using namespace brisklet;

namespace {

// Minimal module info; each test changes a copy of it.
ModuleInfo bare_info() {
    ModuleInfo info;
    info.manifest.id = "a.b";
    info.manifest.name_key = "n";
    info.manifest.description_key = "d";
    info.manifest.platforms = {Platform::windows, Platform::macos};
    info.enabled = true;
    info.status = ModuleStatus::stopped();
    return info;
}

}  // namespace

TEST(ModuleInfoJson, OmittedManifestMembersAreWrittenWithTheirDefaults) {
    // The exact text pins member order and defaults: group "other", false flags, empty lists, and
    // requires_permission written as null rather than left out.
    EXPECT_EQ(app::module_info_json(bare_info()).dump(),
              R"({"manifest":{"id":"a.b","name_key":"n","description_key":"d","platforms":["windows","macos"],)"
              R"("group":"other","default_enabled":false,"requires_permission":null,"resident":false,)"
              R"("toggles":[],"choices":[],"actions":[],"always_on":false},"enabled":true,)"
              R"("status":{"kind":"stopped"},"toggles":{},"choices":{}})");
}

TEST(ModuleInfoJson, OptionalMembersAreLeftOutRatherThanNull) {
    ModuleInfo info = bare_info();
    // The first option has no image and the first action neither a confirm key nor a shown result,
    // so those members must be absent from them while present on the second.
    info.manifest.choices = {{"form", "f", {{"tabby", "t", std::nullopt}, {"fox", "x", "/pet/fox.webp"}}, "tabby"}};
    info.manifest.actions = {{"scan", "s", std::nullopt, false}, {"wipe", "w", "confirm.wipe", true}};
    info.manifest.toggles = {{"z", "tz", true}, {"a", "ta", false}};
    info.toggles = {{"z", true}, {"a", false}};
    info.choices = {{"form", "tabby"}};
    const std::string text = app::module_info_json(info).dump();
    EXPECT_NE(text.find(R"("options":[{"value":"tabby","label_key":"t"},{"value":"fox","label_key":"x","image":"/pet/fox.webp"}])"),
              std::string::npos) << text;
    EXPECT_NE(text.find(R"("actions":[{"id":"scan","label_key":"s"},{"id":"wipe","label_key":"w","confirm_key":"confirm.wipe","shows_result":true}])"),
              std::string::npos) << text;
    // Manifest toggles keep their declared order z then a, while the module's own toggle values
    // are written in id order a then z.
    EXPECT_NE(text.find(R"("toggles":[{"id":"z","label_key":"tz","default":true},{"id":"a")"), std::string::npos)
        << "manifest order in the manifest";
    EXPECT_NE(text.find(R"("toggles":{"a":false,"z":true})"), std::string::npos) << "id order at the top level";
}

TEST(ModuleInfoJson, StatusObjects) {
    struct Case {
        ModuleStatus status;
        const char* json;
    };
    const Case cases[] = {
        {ModuleStatus::running(), R"({"kind":"running"})"},
        {ModuleStatus::unsupported(), R"({"kind":"unsupported"})"},
        {ModuleStatus::needs(Permission::full_disk_access), R"({"kind":"needs_permission","permission":"full_disk_access"})"},
        {ModuleStatus::failed(Message("error.x")), R"({"kind":"failed","error":{"key":"error.x"}})"},
        {ModuleStatus::failed(Message("error.x").with("b", "2").with("a", "1")),
         R"({"kind":"failed","error":{"key":"error.x","params":{"a":"1","b":"2"}}})"},
    };
    for (const auto& c : cases) {
        ModuleInfo info = bare_info();
        info.status = c.status;
        const std::string text = app::module_info_json(info).dump();
        EXPECT_NE(text.find(std::string("\"status\":") + c.json), std::string::npos) << text;
    }
    // An empty list gives an empty JSON array.
    EXPECT_EQ(app::module_infos_json({}).dump(), "[]");
    ModuleInfo with_permission = bare_info();
    with_permission.manifest.requires_permission = Permission::elevated;
    EXPECT_NE(app::module_info_json(with_permission).dump().find(R"("requires_permission":"elevated")"), std::string::npos);
}
