/*
 * Checks the JSON records built from scanned extensions and the "browser.extensions" methods of
 * the module. The free tests pass hand-made BrowserExtension values to list_record and
 * sort_records and compare the JSON that comes back. The fixture runs an ExtensionsModule inside a
 * module host whose scan, icon and reveal hooks are test lambdas, so each test can count or record
 * what the module asked for. "icons" and "reveal" answer only from the last "list" call, so a test
 * sets scan_result and calls "list" first. A stop and start empties that list, while icon lookups
 * stay cached across it.
 */
#include "modules/extensions/extensions.h"

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "tests/support/module_host.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
using namespace brisklet::modules;
using namespace brisklet::modules::extensions;
using brisklet::testing::host_with;
using brisklet::testing::TempDir;

namespace {

// Builds a Chrome extension in profile "Default" whose id is the name plus "-id". from_store and
// enabled default to true, so a case spells out only what differs.
BrowserExtension extension(std::string name, std::vector<std::string> hosts, std::vector<std::string> permissions,
                           std::optional<bool> from_store = true, std::optional<bool> enabled = true) {
    BrowserExtension e;
    e.browser = Browser::chrome;
    e.profile = "Default";
    // The id is taken from name before the next line moves it, so swapping these two lines would
    // build the id from a moved-from string.
    e.id = name + "-id";
    e.name = std::move(name);
    e.host_patterns = std::move(hosts);
    e.permissions = std::move(permissions);
    e.from_store = from_store;
    e.enabled = enabled;
    return e;
}

// Expected findings keep the order given here, so each case lists them in the order the record is
// meant to hold them.
Json findings(std::initializer_list<std::pair<const char*, const char*>> list) {
    Json out = Json::array();
    for (const auto& [key, level] : list) out.push_back({{"key", key}, {"level", level}});
    return out;
}

TEST(ExtensionFindings, RecordsFromWhatTheExtensionMayDo) {
    std::vector<std::string> many;
    // There are 25 patterns, more than the 20 that the expectations below keep in "sites", while
    // "site_count" still reports all 25.
    for (int i = 0; i < 25; ++i) many.push_back("https://site" + std::to_string(i) + ".example/*");
    struct Case {
        const char* what;
        BrowserExtension input;
        Json findings;
        const char* level;
        std::vector<std::string> sites;
        std::size_t site_count;
    };
    // The expectations show that from_store false yields "not_from_store" but an unknown store
    // yields nothing. "topSites" and "unknownThing" add no finding, and high findings come before
    // medium ones.
    const Case cases[] = {
        {"everywhere, cookies and tabs",
         extension("a", {"<all_urls>"}, {"cookies", "tabs"}),
         findings({{"all_sites", "high"}, {"cookies", "high"}, {"tabs", "medium"}}), "high", {}, 0},
        {"two sites only",
         extension("b", {"https://a.example/*", "https://b.example/*"}, {}),
         findings({{"some_sites", "low"}}), "low", {"https://a.example/*", "https://b.example/*"}, 2},
        {"25 sites", extension("c", many, {}), findings({{"some_sites", "low"}}), "low",
         std::vector<std::string>(many.begin(), many.begin() + 20), 25},
        {"webRequest alone", extension("d", {}, {"webRequest"}), findings({{"web_request", "medium"}}), "medium", {}, 0},
        {"webRequest with blocking", extension("e", {}, {"webRequest", "webRequestBlocking"}),
         findings({{"web_request", "high"}}), "high", {}, 0},
        {"not from a store", extension("f", {}, {}, false), findings({{"not_from_store", "medium"}}), "medium", {}, 0},
        {"store unknown", extension("g", {}, {}, std::nullopt), findings({}), "low", {}, 0},
        {"nothing", extension("h", {}, {}), findings({}), "low", {}, 0},
        {"high sorts before low, same keys merge",
         extension("i", {"*://*/*"}, {"topSites", "history", "unknownThing", "bookmarks"}, false),
         findings({{"all_sites", "high"}, {"history", "high"}, {"bookmarks", "medium"}, {"not_from_store", "medium"}}),
         "high", {}, 0},
    };
    // In every case the record's level equals its highest finding, and it is "low" when there are
    // no findings.
    for (const auto& c : cases) {
        Json record = list_record(c.input);
        EXPECT_EQ(record["findings"], c.findings) << c.what;
        EXPECT_EQ(record["level"], c.level) << c.what;
        EXPECT_EQ(record["sites"], Json(c.sites)) << c.what;
        EXPECT_EQ(record["site_count"], c.site_count) << c.what;
    }
}

TEST(ExtensionFindings, RecordKeysAndNulls) {
    // Both optionals are null here, and version and profile_name are never set, so all four fields
    // are expected as JSON null.
    BrowserExtension e = extension("Ext", {}, {}, std::nullopt, std::nullopt);
    e.browser = Browser::browser_360se;
    e.profile = "Profile 3";
    e.id = "abc";
    Json record = list_record(e);
    // The key joins the browser's enum name, the profile and the id with "/", while "browser"
    // carries the short browser id.
    EXPECT_EQ(record["key"], "Browser360Se/Profile 3/abc");
    EXPECT_EQ(record["browser"], "360se");
    EXPECT_TRUE(record["profile_name"].is_null());
    EXPECT_TRUE(record["version"].is_null());
    EXPECT_TRUE(record["enabled"].is_null());
    EXPECT_TRUE(record["from_store"].is_null());
    EXPECT_EQ(record["can_reveal"], false);
    // The keys of a reply are in ascending order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(ExtensionFindings, SortOrder) {
    // Maps a wanted level onto a permission that produces it: "debugger" for high, "tabs" for
    // medium, and none for low.
    auto named = [](std::string name, const char* level, std::optional<bool> enabled) {
        std::vector<std::string> permissions;
        if (std::string_view(level) == "high") permissions = {"debugger"};
        if (std::string_view(level) == "medium") permissions = {"tabs"};
        return list_record(extension(std::move(name), {}, permissions, true, enabled));
    };
    struct Case {
        const char* what;
        std::vector<Json> input;
        std::vector<std::string> order;
    };
    // A switched-off record sorts last whatever its level, and an unknown state counts as on.
    // Among the rest, medium comes before low, then names are compared after full lower-casing.
    // Equal keys keep their input order, so the sort must be stable.
    const Case cases[] = {
        {"off and high after on and low", {named("risky", "high", false), named("calm", "low", true)}, {"calm", "risky"}},
        {"unknown state sorts with the switched on",
         {named("off", "high", false), named("unknown", "low", std::nullopt), named("on", "medium", true)},
         {"on", "unknown", "off"}},
        {"names ignore case", {named("beta", "medium", true), named("Alpha", "medium", true)}, {"Alpha", "beta"}},
        // Full lower-casing: "Ä" sorts as "ä", after "z" by bytes; "ΣΑ" as "σα".
        {"full lower-casing", {named("Ärger", "low", true), named("zed", "low", true), named("ΣΑ", "low", true)},
         {"zed", "Ärger", "ΣΑ"}},
        {"equal keys keep scan order", {named("same", "low", true), named("Same", "low", true)}, {"same", "Same"}},
    };
    for (const auto& c : cases) {
        auto records = c.input;
        // sort_records reorders the vector in place; records is a copy so each case starts from
        // its own input order.
        sort_records(records);
        std::vector<std::string> names;
        for (const auto& r : records) names.push_back(r["name"]);
        EXPECT_EQ(names, c.order) << c.what;
    }
}

class ExtensionsHost : public ::testing::Test {
protected:
    void SetUp() override {
        ExtensionsOptions options;
        // The lambda returns scan_result as it is at call time, so a test assigns scan_result
        // before each "list" call.
        options.scan = [this] { return scan_result; };
        // Counts every lookup per browser so a test can prove caching. Firefox has no icon, and
        // every other browser gets the PNG signature bytes followed by its own id, so each data
        // URL is distinct.
        options.icon_png = [this](Browser b) -> std::optional<std::string> {
            ++icon_lookups[b];
            if (b == Browser::firefox) return std::nullopt;
            return std::string("\x89PNG") + std::string(browser_id(b));
        };
        // Records every path it is asked to reveal, and fails for a path containing a double quote
        // so a test can see that failure passed through unchanged.
        options.reveal = [this](std::string_view path) -> Status {
            revealed.emplace_back(path);
            if (path.find('"') != std::string_view::npos)
                return Message("error.disk.reveal_failed").with("path", path).with("detail", "path contains a quote");
            return {};
        };
        host_ = host_with(std::make_unique<ExtensionsModule>(options), dir_.path());
        ASSERT_TRUE(host_);
        host_->start(0);
    }
    // Every call goes to the "browser.extensions" module, with an empty object when no arguments
    // are given.
    Result<Json> call(const std::string& method, Json args = Json::object()) {
        return host_->call("browser.extensions", method, std::move(args));
    }

    TempDir dir_;
    std::unique_ptr<ModuleHost> host_;
    std::vector<BrowserExtension> scan_result;
    std::map<Browser, int> icon_lookups;
    std::vector<std::string> revealed;
};

TEST_F(ExtensionsHost, IconsComeFromTheLastListAndAreLookedUpOnce) {
    // Before any list, there is nothing to look icons up for.
    EXPECT_EQ(call("icons").value(), Json::object());
    auto a = extension("a", {}, {});
    auto b = extension("b", {}, {});
    b.browser = Browser::firefox;
    auto c = extension("c", {}, {});
    c.browser = Browser::arc;
    // The list holds a twice, plus one Firefox and one Arc extension, to test that repeated
    // browsers are looked up only once.
    scan_result = {a, b, c, a};
    ASSERT_TRUE(call("list").ok());
    Json icons = call("icons").value();
    auto url = [](std::string_view id) {
        std::string png = "\x89PNG" + std::string(id);
        return platform::data_url("image/png", {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    };
    // Firefox's failed lookup leaves it out of the reply, which is keyed by browser id.
    EXPECT_EQ(icons, (Json{{"arc", url("arc")}, {"chrome", url("chrome")}}));
    // This second call must not look anything up again; the counts checked at the end prove it.
    ASSERT_TRUE(call("icons").ok());
    // A restart empties the list, not the cache: failures are not looked up again either.
    host_->stop(0);
    host_->start(0);
    EXPECT_EQ(call("icons").value(), Json::object());
    ASSERT_TRUE(call("list").ok());
    ASSERT_TRUE(call("icons").ok());
    // Each browser was looked up exactly once, despite the duplicate, the repeated calls, the
    // restart and Firefox's failure.
    EXPECT_EQ(icon_lookups, (std::map<Browser, int>{{Browser::chrome, 1}, {Browser::firefox, 1}, {Browser::arc, 1}}));
}

TEST_F(ExtensionsHost, RevealFindsTheExtensionOfTheLastList) {
    TempDir folders;
    auto a = extension("a", {}, {});
    a.folder = folders.path();
    auto gone = extension("b", {}, {});  // a Firefox add-on without a path
    gone.browser = Browser::firefox;
    scan_result = {a, gone};
    Json listed = call("list").value();
    // can_reveal follows whether the extension has a folder.
    EXPECT_EQ(listed[0]["can_reveal"], true);
    EXPECT_EQ(listed[1]["can_reveal"], false);

    // Without a key the call fails as bad arguments, and the error's params name the method.
    auto bad = call("reveal", Json::object());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().key(), "error.module.bad_args");
    EXPECT_EQ(bad.error().to_json()["params"]["method"], "reveal");

    // Extra fields are ignored, and an array holding the key is accepted as well as an object.
    EXPECT_TRUE(call("reveal", {{"key", "Chrome/Default/a-id"}, {"extra", 1}}).ok());
    EXPECT_TRUE(call("reveal", Json::array({"Chrome/Default/a-id"})).ok());
    EXPECT_EQ(revealed, (std::vector<std::string>{folders.path().string(), folders.path().string()}));

    // A listed extension without a folder is reported as gone, just like an unknown key.
    auto no_folder = call("reveal", {{"key", "Firefox/Default/b-id"}});
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().key(), "error.extensions.gone");

    // A key from before a restart is stale.
    host_->stop(0);
    host_->start(0);
    auto stale = call("reveal", {{"key", "Chrome/Default/a-id"}});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().key(), "error.extensions.gone");

    // The reveal's own failure is the method's.
    a.folder = folders.path() / "with\"quote";
    scan_result = {a};
    ASSERT_TRUE(call("list").ok());
    auto failed = call("reveal", {{"key", "Chrome/Default/a-id"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().key(), "error.disk.reveal_failed");
}

TEST_F(ExtensionsHost, MethodsAndRunning) {
    // An unknown method fails even while the module runs, and any method fails once it has
    // stopped.
    auto unknown = call("nope");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().key(), "error.module.unknown_method");
    host_->stop(0);
    auto stopped = call("list");
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().key(), "error.module.not_running");
}

}  // namespace
