/*
 * Tests the scanner that turns browser profile folders into BrowserExtension records. It covers
 * bounded JSON reading, store detection by the exact update host, Chromium manifests, locales,
 * preference files and profile folders, the Firefox add-on database, and root discovery from HOME
 * and XDG_CONFIG_HOME. Most tests build a fake profile tree in a TempDir and call scan_root with
 * one browser and root, while the Firefox and discovery tests point the environment at the
 * temporary home and call scan_browser_extensions. The last test packs three extensions with a
 * real Chromium, lets it write its own preference files, edits them and checks the scanner against
 * them, and it is skipped without chromium or openssl.
 */
#include "modules/extensions/scan.h"

#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::modules::extensions;
using brisklet::testing::ScopedEnv;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;
namespace fs = std::filesystem;

namespace {

void write_json(const fs::path& path, const Json& value) { write_file(path, value.dump()); }

Json read_json(const fs::path& path) { return Json::parse(brisklet::testing::file_text(path)); }

// An extension folder in a profile: Extensions/<id>/<version folder>/manifest.json.
fs::path add_extension(const fs::path& profile, const std::string& id, const std::string& version_folder,
                       const Json& manifest) {
    // The version folder sits one level below the id folder, which is where the scanner looks for
    // manifest.json.
    fs::path folder = profile / "Extensions" / id / version_folder;
    write_json(folder / "manifest.json", manifest);
    return folder;
}

// Orders records by profile, id and name, so comparisons do not depend on the order in which the
// scanner walks folders.
std::vector<BrowserExtension> sorted(std::vector<BrowserExtension> list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return std::tie(a.profile, a.id, a.name) < std::tie(b.profile, b.id, b.name);
    });
    return list;
}

// Returns a pointer into list, valid only while that vector is alive and unchanged, or nullptr
// when no record matches both profile and id.
const BrowserExtension* find(const std::vector<BrowserExtension>& list, std::string_view profile, std::string_view id) {
    for (const auto& e : list)
        if (e.profile == profile && e.id == id) return &e;
    return nullptr;
}

TEST(ExtensionScan, ReadJsonFile) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<Json> expected;
    };
    // Exactly one leading byte-order mark is skipped, and a second one, invalid UTF-8 (0xC3
    // followed by '('), bad JSON or an empty file all give nullopt.
    const Case cases[] = {
        {"plain", R"({"a": 1})", Json{{"a", 1}}},
        {"byte-order mark", "\xEF\xBB\xBF[1]", Json::array({1})},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF[1]", std::nullopt},
        {"not UTF-8", "[\"\xC3\x28\"]", std::nullopt},
        {"not JSON", "{", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(dir / "f.json", c.bytes);
        EXPECT_EQ(read_json_file(dir / "f.json"), c.expected) << c.what;
    }
    EXPECT_EQ(read_json_file(dir / "missing.json"), std::nullopt);
    // A missing path and a directory both read as nullopt rather than failing.
    EXPECT_EQ(read_json_file(dir.path()), std::nullopt);
    // A file past the cap is unreadable, however well-formed.
    write_file(dir / "big.json", "[1]" + std::string(64, ' '));
    EXPECT_EQ(read_json_file(dir / "big.json", 67), Json::array({1}));
    EXPECT_EQ(read_json_file(dir / "big.json", 66), std::nullopt);
}

TEST(ExtensionScan, StoresAreKnownByTheExactHostOfTheAddress) {
    struct Case {
        std::string url;
        bool from_store;
    } cases[] = {
        {"https://addons.mozilla.org/firefox/downloads/file/1/x.xpi", true},
        {"https://ADDONS.mozilla.org./x.xpi", true},
        {"https://addons.mozilla.org:443/x.xpi", true},
        {"http://addons.mozilla.org/x.xpi", true},
        {"https://addons.mozilla.org.evil.example/x.xpi", false},
        {"https://evil.example/addons.mozilla.org/x.xpi", false},
        {"https://addons.mozilla.org@evil.example/x.xpi", false},
        {"https://evil.example\\@addons.mozilla.org/x.xpi", false},  // "\\" ends the host as "/" does
        {"https://evil.example?addons.mozilla.org", false},
        {"https://evil-addons.mozilla.org/x.xpi", false},
        {"https://sub.addons.mozilla.org/x.xpi", false},
        {"file:///addons.mozilla.org/x.xpi", false},
        {"addons.mozilla.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(from_store_host(c.url, {"addons.mozilla.org"}), c.from_store) << c.url;
    // The default StoreHosts holds the Chromium update hosts, and clients2.google.com is among
    // them.
    EXPECT_TRUE(from_store_host("https://clients2.google.com/service/update2/crx", StoreHosts{}.chromium_update_hosts));
    EXPECT_FALSE(from_store_host("https://clients2.google.com.evil.example/crx", StoreHosts{}.chromium_update_hosts));
}

TEST(ExtensionScan, ManifestsAreBoundedInSizeAndDepth) {
    TempDir dir;
    // Depth counts only the brackets outside strings, so {"a": [[1]]} has depth 3 and passes a
    // limit of 3.
    EXPECT_TRUE(json_depth_within(R"({"a": [[1]], "s": "[[[[[[["})", 3));
    EXPECT_FALSE(json_depth_within("[[[[1]]]]", 3));
    // The escaped quote does not close the string, so the brackets after it stay inside the string
    // and do not count.
    EXPECT_TRUE(json_depth_within(R"(["\"[[[[["])", 1));  // brackets inside a string with an escaped quote
    // One level past kMaxJsonDepth is refused, and exactly kMaxJsonDepth still reads.
    write_file(dir / "deep.json", std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'));
    EXPECT_EQ(read_json_file(dir / "deep.json"), std::nullopt);
    write_file(dir / "ok.json", std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'));
    EXPECT_TRUE(read_json_file(dir / "ok.json"));
    // The manifest of an extension past its cap leaves the extension out.
    fs::path root = dir / "root";
    fs::path folder = add_extension(root / "Default", "big", "1_0", Json{{"name", "Big"}, {"version", "1"}});
    // The padding alone is kManifestCap bytes, so the manifest is past the cap and the extension
    // is left out entirely.
    write_file(folder / "manifest.json", R"({"name": "Big"})" + std::string(kManifestCap, ' '));
    EXPECT_TRUE(scan_root({Browser::chrome, root}).empty());
    // A manifest that is a FIFO or a link to one is never waited on.
    fs::remove(folder / "manifest.json");
    // A blocking read of this FIFO would hang the scan; the test expects the scan to return with
    // no extension.
    ASSERT_EQ(::mkfifo((folder / "manifest.json").c_str(), 0600), 0);
    EXPECT_TRUE(scan_root({Browser::chrome, root}).empty());
}

TEST(ExtensionScan, OversizedFilesAreUnreadable) {
    TempDir home;
    fs::path root = home / "root";
    fs::path profile = root / "Default";
    Json manifest = {{"name", "__MSG_n__"}, {"version", "1"}, {"default_locale", "en"}};
    fs::path folder = add_extension(profile, "big", "1_0", manifest);
    // Well-formed messages, one byte past the 8 MiB cap: the name stays the reference.
    write_file(folder / "_locales/en/messages.json",
               R"({"n": {"message": "Big"}})" + std::string((8u << 20) - 24, ' '));
    ASSERT_EQ(fs::file_size(folder / "_locales/en/messages.json"), (8u << 20) + 1);
    auto list = scan_root({Browser::chrome, root});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "__MSG_n__");
    // Truncating drops one trailing space, so the file now sits exactly at the cap and the name
    // resolves.
    fs::resize_file(folder / "_locales/en/messages.json", 8u << 20);
    EXPECT_EQ(scan_root({Browser::chrome, root})[0].name, "Big");
}

TEST(ExtensionScan, ChromiumNamesVersionsAndPermissions) {
    TempDir dir;
    fs::path root = dir / "User Data";
    fs::path p = root / "Default";
    // Greatest version folder with a manifest, compared byte by byte.
    add_extension(p, "ver", "1.9.0_0", {{"name", "Nine"}, {"version", "1.9.0"}});
    add_extension(p, "ver", "1.10.0_0", {{"name", "Ten"}, {"version", "1.10.0"}});
    fs::create_directories(p / "Extensions/ver/2.0.0_0");
    // No manifest at all, and a manifest that does not parse: both left out.
    fs::create_directories(p / "Extensions/empty/1_0");
    write_file(p / "Extensions/broken/1_0/manifest.json", "{");
    // A stray file among the extensions.
    write_file(p / "Extensions/Temp", "x");

    // The lookup finds "APPNAME" for the reference "appName", so message keys match regardless of
    // case.
    fs::path de = add_extension(p, "msg-de", "1_0", {{"name", "__MSG_appName__"}, {"default_locale", "de"}});
    write_json(de / "_locales/de/messages.json", {{"APPNAME", {{"message", "Hallo"}}}});
    // The manifest names "de" but only "en" exists, and the expected name stays the reference, so
    // "en" is used only without a default_locale.
    fs::path en_only = add_extension(p, "msg-en-only", "1_0", {{"name", "__MSG_appName__"}, {"default_locale", "de"}});
    write_json(en_only / "_locales/en/messages.json", {{"appName", {{"message", "Hello"}}}});
    fs::path fallback = add_extension(p, "msg-en", "1_0", {{"name", "__MSG_appName__"}});
    write_json(fallback / "_locales/en/messages.json", {{"appname", {{"message", "Hello"}}}});
    // An entry without "message" leaves the reference unchanged, as does "__MSG_x", which lacks
    // the closing underscores.
    fs::path no_message = add_extension(p, "msg-none", "1_0", {{"name", "__MSG_appName__"}});
    write_json(no_message / "_locales/en/messages.json", {{"appName", {{"text", "x"}}}});
    add_extension(p, "short", "1_0", {{"name", "__MSG_x"}});
    // A missing name becomes an empty string, and a version that is not a string becomes nullopt.
    add_extension(p, "unnamed", "1_0", {{"version", 3}});
    // The locale names one folder; a path elsewhere is never read.
    write_json(dir / "elsewhere/messages.json", {{"appName", {{"message", "Outside"}}}});
    // The locale climbs out of the extension folder, and the expected name stays the reference, so
    // "Outside" is never read.
    add_extension(p, "msg-escape", "1_0", {{"name", "__MSG_appName__"}, {"default_locale", "../../../../../elsewhere"}});

    // The number 5 is dropped. Patterns found under "permissions" move to the host patterns,
    // duplicates collapse, content-script matches are added, script entries without matches and
    // non-objects are skipped, and the result is sorted.
    add_extension(p, "perm", "1_0",
                  {{"name", "Perm"},
                   {"host_permissions", {"https://z.example/*", 5}},
                   {"permissions", {"tabs", "https://site.example/*", "<all_urls>", "tabs"}},
                   {"optional_host_permissions", {"https://opt.example/*"}},
                   {"content_scripts", Json::array({{{"matches", {"https://site.example/*", "https://cs.example/*"}}},
                                                    {{"js", {"a.js"}}},
                                                    "not an object"})},
                   {"update_url", "https://clients2.google.com/service/update2/crx"}});

    auto list = scan_root({Browser::edge, root});
    std::vector<std::string> ids;
    for (const auto& e : sorted(list)) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"msg-de", "msg-en", "msg-en-only", "msg-escape", "msg-none", "perm",
                                             "short", "unnamed", "ver"}));

    const std::pair<const char*, const char*> names[] = {
        {"ver", "Nine"},
        {"msg-de", "Hallo"},
        {"msg-en-only", "__MSG_appName__"},
        {"msg-en", "Hello"},
        {"msg-none", "__MSG_appName__"},
        {"short", "__MSG_x"},
        {"unnamed", ""},
        {"msg-escape", "__MSG_appName__"},
    };
    for (const auto& [id, name] : names) {
        auto* e = find(list, "Default", id);
        ASSERT_TRUE(e) << id;
        EXPECT_EQ(e->name, name) << id;
        EXPECT_EQ(e->browser, Browser::edge);
        EXPECT_EQ(e->enabled, std::nullopt) << id;  // no preferences at all
        EXPECT_EQ(e->profile_name, std::nullopt);
    }
    auto* ver = find(list, "Default", "ver");
    EXPECT_EQ(ver->version, "1.9.0");
    EXPECT_EQ(ver->folder, p / "Extensions/ver/1.9.0_0");
    EXPECT_EQ(find(list, "Default", "unnamed")->version, std::nullopt);
    // Without an update_url the store is false, not unknown.
    EXPECT_EQ(ver->from_store, false);

    auto* perm = find(list, "Default", "perm");
    EXPECT_EQ(perm->permissions, (std::vector<std::string>{"tabs"}));
    EXPECT_EQ(perm->host_patterns,
              (std::vector<std::string>{"<all_urls>", "https://cs.example/*", "https://opt.example/*",
                                        "https://site.example/*", "https://z.example/*"}));
    EXPECT_EQ(perm->from_store, true);
}

TEST(ExtensionScan, ChromiumEnabledFromEitherPreferencesFile) {
    TempDir dir;
    fs::path root = dir / "User Data";
    fs::path p = root / "Profile 1";
    struct Case {
        const char* id;
        Json entry;
        std::optional<bool> enabled;
    };
    const Case cases[] = {
        {"state-1", {{"state", 1}}, true},
        {"state-0", {{"state", 0}}, false},
        {"state-2", {{"state", 2}}, false},
        {"state-negative", {{"state", -1}}, true},
        {"state-text", {{"state", "0"}}, true},
        {"reasons-one", {{"disable_reasons", {1}}}, false},
        {"reasons-empty", {{"disable_reasons", Json::array()}}, true},
        {"reasons-zero-state-1", {{"disable_reasons", 0}, {"state", 1}}, true},
        {"reasons-number", {{"disable_reasons", 4}}, false},
        {"reasons-negative", {{"disable_reasons", -4}}, true},
        {"reasons-fraction", {{"disable_reasons", 0.5}}, true},
        {"reasons-text", {{"disable_reasons", "1"}}, true},
        {"not-an-object", 7, true},
        {"empty-object", Json::object(), true},
    };
    Json secure = {{"extensions", {{"settings", Json::object()}}}};
    for (const auto& c : cases) {
        add_extension(p, c.id, "1_0", {{"name", c.id}, {"version", "1"}});
        secure["extensions"]["settings"][c.id] = c.entry;
    }
    // "Secure Preferences" is read first; "Preferences" answers for what it lacks.
    add_extension(p, "only-in-preferences", "1_0", {{"name", "x"}});
    add_extension(p, "in-both", "1_0", {{"name", "x"}});
    add_extension(p, "in-neither", "1_0", {{"name", "x"}});
    // Secure Preferences says on and Preferences says off, and the expected result is on, so
    // Secure Preferences wins when both have the entry.
    secure["extensions"]["settings"]["in-both"] = {{"state", 1}};
    write_json(p / "Secure Preferences", secure);
    write_json(p / "Preferences", {{"extensions",
                                    {{"settings",
                                      {{"only-in-preferences", {{"state", 0}}}, {"in-both", {{"state", 0}}}}}}}});

    auto list = scan_root({Browser::chrome, root});
    for (const auto& c : cases) {
        auto* e = find(list, "Profile 1", c.id);
        ASSERT_TRUE(e) << c.id;
        EXPECT_EQ(e->enabled, c.enabled) << c.id;
    }
    EXPECT_EQ(find(list, "Profile 1", "only-in-preferences")->enabled, false);
    EXPECT_EQ(find(list, "Profile 1", "in-both")->enabled, true);
    EXPECT_EQ(find(list, "Profile 1", "in-neither")->enabled, std::nullopt);

    // Unparsable preference files only make `enabled` absent.
    write_file(p / "Secure Preferences", "{");
    write_file(p / "Preferences", "[");
    for (const auto& e : scan_root({Browser::chrome, root})) EXPECT_EQ(e.enabled, std::nullopt) << e.id;
}

TEST(ExtensionScan, ChromiumProfilesOfAUserDataFolder) {
    TempDir dir;
    fs::path root = dir / "User Data";
    // Only "Default" and "Profile 3" yield records: "Profile3" without the space, and the System
    // and Guest profiles, are skipped.
    for (const char* profile : {"Default", "Profile 3", "System Profile", "Guest Profile", "Profile3"})
        add_extension(root / profile, "e", "1_0", {{"name", "E"}});
    // Display names come from info_cache. "Profile 9" has no folder and so adds no record.
    write_json(root / "Local State",
               {{"profile",
                 {{"info_cache",
                   {{"Default", {{"name", "Person 1"}}}, {"Profile 3", {{"name", "Work"}}}, {"Profile 9", {{"x", 1}}}}}}}});
    auto list = sorted(scan_root({Browser::brave, root}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].profile, "Default");
    EXPECT_EQ(list[0].profile_name, "Person 1");
    EXPECT_EQ(list[1].profile, "Profile 3");
    EXPECT_EQ(list[1].profile_name, "Work");

    // An unreadable Local State only loses the display names.
    write_file(root / "Local State", "not json");
    for (const auto& e : scan_root({Browser::brave, root})) EXPECT_EQ(e.profile_name, std::nullopt);

    // Extensions directly in the root: one more profile named Default, without a display name.
    fs::path flat = dir / "Opera Stable";
    add_extension(flat, "o", "2_0", {{"name", "O"}});
    auto opera = scan_root({Browser::opera, flat});
    ASSERT_EQ(opera.size(), 1u);
    EXPECT_EQ(opera[0].profile, "Default");
    EXPECT_EQ(opera[0].profile_name, std::nullopt);

    EXPECT_TRUE(scan_root({Browser::chrome, dir / "missing"}).empty());
}

TEST(ExtensionScan, FirefoxAddonDatabase) {
    TempDir home;
    fs::path profiles = home / ".mozilla/firefox";
    fs::create_directories(profiles / "abcd1234.default-release");
    // The database is a fixture file. The profile named in profiles.ini and the broken profile
    // together must give exactly the four records checked below.
    fs::copy_file(fs::path(BRISKLET_SOURCE_DIR) / "tests/fixtures/extensions/firefox/extensions.json",
                  profiles / "abcd1234.default-release/extensions.json");
    write_file(profiles / "profiles.ini", "[Profile0]\nName=default-release\n");
    write_file(profiles / "broken.profile/extensions.json", R"({"addons": {}})");
    // Both variables point into the temporary home, so scan_browser_extensions sees only what this
    // test created.
    ScopedEnv env_home("HOME", home.path().string());
    ScopedEnv env_config("XDG_CONFIG_HOME", (home / ".config").string());

    auto list = scan_browser_extensions();
    ASSERT_EQ(list.size(), 4u);
    for (const auto& e : list) {
        EXPECT_EQ(e.browser, Browser::firefox);
        EXPECT_EQ(e.profile, "abcd1234.default-release");
        EXPECT_EQ(e.profile_name, std::nullopt);
    }
    // The records are expected in the fixture's order, so fixed indexes pick each add-on.
    const auto& ublock = list[0];
    EXPECT_EQ(ublock.id, "uBlock0@raymondhill.net");
    EXPECT_EQ(ublock.name, "uBlock Origin");
    EXPECT_EQ(ublock.version, "1.58.0");
    EXPECT_EQ(ublock.enabled, true);
    EXPECT_EQ(ublock.from_store, true);
    EXPECT_EQ(ublock.host_patterns, (std::vector<std::string>{"<all_urls>", "http://*/*", "https://*/*", "file://*/*"}));
    EXPECT_EQ(ublock.permissions.size(), 9u);
    // The folder is taken from the database as written, not rebuilt from the temporary home.
    EXPECT_EQ(ublock.folder,
              fs::path("/home/user/.mozilla/firefox/abcd1234.default-release/extensions/uBlock0@raymondhill.net.xpi"));

    const auto& local = list[1];
    EXPECT_EQ(local.enabled, false);
    EXPECT_EQ(local.from_store, std::nullopt);
    // File order, duplicates kept.
    EXPECT_EQ(local.permissions, (std::vector<std::string>{"cookies", "cookies"}));
    EXPECT_EQ(local.host_patterns, (std::vector<std::string>{"https://b.example/*", "https://a.example/*"}));

    const auto& unnamed = list[2];
    EXPECT_EQ(unnamed.name, "");
    EXPECT_EQ(unnamed.enabled, std::nullopt);  // "active" is not a boolean
    EXPECT_EQ(unnamed.from_store, false);
    EXPECT_EQ(unnamed.folder, std::nullopt);

    // An add-on without an id is still listed, with an empty id.
    EXPECT_EQ(list[3].id, "");
    EXPECT_EQ(list[3].name, "Without id");
}

TEST(ExtensionScan, NoBrowsersNoRecords) {
    TempDir home;
    ScopedEnv env_home("HOME", home.path().string());
    ScopedEnv env_config("XDG_CONFIG_HOME", (home / ".config").string());
    EXPECT_TRUE(scan_browser_extensions().empty());
    auto roots = system_roots();
    // Roots are candidate paths derived from the environment, so they exist even when no browser
    // is installed, and all of them lie under the temporary home.
    ASSERT_FALSE(roots.empty());
    for (const auto& r : roots) EXPECT_TRUE(r.path.native().starts_with(home.path().native())) << r.path;
}

// ---- A profile made by Chromium itself ----

std::optional<fs::path> chromium_program() {
    // Returns the first candidate that is executable.
    for (const char* candidate : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"}) {
        if (access(candidate, X_OK) == 0) return fs::path(candidate);
    }
    return std::nullopt;
}

// execv does not search PATH, so args[0] must be a full path. The child silences its stdout and
// stderr and exits with 127 if exec fails. The parent returns the exit code, or -1 when the child
// ended by a signal.
int run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the command's whole output and strips trailing line breaks, such as the one base64 prints
// at the end.
std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The extension ids Chromium recorded in a profile's preference files, by the source folder.
std::map<std::string, std::string> recorded_ids(const fs::path& profile) {
    std::map<std::string, std::string> ids;
    for (const char* file : {"Preferences", "Secure Preferences"}) {
        auto prefs = read_json_file(profile / file, kPreferencesCap);
        const Json* settings = prefs ? chromium_settings(*prefs) : nullptr;
        if (!settings || !settings->is_object()) continue;
        for (const auto& [id, entry] : settings->items())
            if (entry.is_object() && entry.contains("path") && entry["path"].is_string()) ids[entry["path"]] = id;
    }
    return ids;
}

TEST(ExtensionScan, ProfileMadeByChromium) {
    auto chromium = chromium_program();
    if (!chromium) GTEST_SKIP() << "chromium is not installed";
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
    TempDir home;
    fs::path sources = home / "sources";
    const Json manifests[] = {
        {{"manifest_version", 3},
         {"name", "__MSG_appName__"},
         {"version", "1.0"},
         {"default_locale", "de"},
         {"permissions", {"tabs", "cookies", "https://site.example/*", "<all_urls>"}}},
        {{"manifest_version", 3},
         {"name", "Store one"},
         {"version", "1.10.0"},
         {"host_permissions", {"https://a.example/*"}},
         {"update_url", "https://clients2.google.com/service/update2/crx"}},
        {{"manifest_version", 3}, {"name", "Quiet"}, {"version", "2.0"}},
    };
    const char* names[] = {"localized", "store", "quiet"};
    std::vector<std::string> load;
    for (int i = 0; i < 3; ++i) {
        fs::path src = sources / names[i];
        write_json(src / "manifest.json", manifests[i]);
        if (i == 0) write_json(src / "_locales/de/messages.json", {{"APPNAME", {{"message", "Hallo Welt"}}}});
        // Packing writes a .pem key next to the source folder, which the next line checks for.
        ASSERT_EQ(run({chromium->string(), "--no-sandbox", "--pack-extension=" + src.string()}), 0) << names[i];
        ASSERT_TRUE(fs::exists(src.string() + ".pem"));
        // The packing key's public half makes the loaded extension's id the packed one's.
        std::string key = shell_output("openssl rsa -in '" + src.string() + ".pem' -pubout -outform DER 2>/dev/null | base64 -w0");
        ASSERT_FALSE(key.empty());
        Json with_key = manifests[i];
        with_key["key"] = key;
        write_json(src / "manifest.json", with_key);
        load.push_back(src.string());
    }

    fs::path user_data = home / ".config/chromium";
    fs::path profile = user_data / "Profile 3";
    fs::create_directories(user_data);
    // A headless Chromium runs with Profile 3 and loads the three source folders; its output goes
    // to /dev/null.
    pid_t browser = fork();
    if (browser == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string data_arg = "--user-data-dir=" + user_data.string();
        std::string load_arg = "--load-extension=" + load[0] + "," + load[1] + "," + load[2];
        execl(chromium->c_str(), chromium->c_str(), "--headless=new", "--no-sandbox", "--disable-gpu",
              "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
              data_arg.c_str(), "--profile-directory=Profile 3", load_arg.c_str(), "about:blank", nullptr);
        _exit(127);
    }
    // Chromium writes its preferences a few seconds after start and again when it ends.
    std::map<std::string, std::string> ids;
    // Polls every 100 ms, for at most 600 rounds (60 s), until three entries point into the
    // sources folder. Entries from elsewhere, such as built-in extensions, are dropped.
    for (int i = 0; i < 600 && ids.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto found = recorded_ids(profile);
        std::erase_if(found, [&](const auto& kv) { return !kv.first.starts_with(sources.string()); });
        ids = found;
    }
    // The preferences are read again after the browser exits, because it writes them once more
    // when it ends.
    kill(browser, SIGTERM);
    waitpid(browser, nullptr, 0);
    ASSERT_EQ(ids.size(), 3u) << "Chromium did not record the loaded extensions";
    ids = recorded_ids(profile);
    // at() throws if an entry is missing, which fails the test rather than reading an empty id.
    std::string localized = ids.at(load[0]), store = ids.at(load[1]), quiet = ids.at(load[2]);
    for (const auto& id : {localized, store, quiet}) {
        // Each id is expected to be 32 letters from 'a' to 'p'.
        EXPECT_EQ(id.size(), 32u);
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; })) << id;
    }

    // Loaded extensions are not copied: place the version folders as an installation would.
    auto place = [&](const std::string& id, const std::string& src, const std::string& version_folder) {
        fs::path target = profile / "Extensions" / id / version_folder;
        fs::create_directories(target);
        fs::copy(src, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return target;
    };
    place(localized, load[0], "1.0_0");
    fs::path store_ten = place(store, load[1], "1.10.0_0");
    // A second copy named "1.9.0_0" with its version set to 1.9.0 outranks "1.10.0_0" by byte
    // order, so the scanner must pick it.
    fs::path store_nine = place(store, load[1], "1.9.0_0");
    Json nine = read_json(store_nine / "manifest.json");
    nine["version"] = "1.9.0";
    write_json(store_nine / "manifest.json", nine);
    place(quiet, load[2], "2.0_0");

    // The profile's settings entries as the cases need them.
    for (const char* file : {"Preferences", "Secure Preferences"}) {
        fs::path path = profile / file;
        if (!fs::exists(path)) continue;
        Json prefs = read_json(path);
        Json* settings = prefs.contains("extensions") && prefs["extensions"].contains("settings")
                             ? &prefs["extensions"]["settings"]
                             : nullptr;
        if (!settings) continue;
        if (settings->contains(localized)) (*settings)[localized]["disable_reasons"] = Json::array({1});
        if (settings->contains(store)) {
            (*settings)[store]["disable_reasons"] = 0;
            (*settings)[store]["state"] = 1;
        }
        settings->erase(quiet);
        write_json(path, prefs);
    }
    // A second profile named in Local State, and folders that are not profiles.
    for (const char* other : {"Default", "System Profile", "Guest Profile"}) {
        fs::create_directories(user_data / other / "Extensions");
        fs::copy(profile / "Extensions", user_data / other / "Extensions", fs::copy_options::recursive);
    }
    Json state = read_json(user_data / "Local State");
    state["profile"]["info_cache"] = {{"Default", {{"name", "Person 1"}}}, {"Profile 3", {{"name", "Work"}}}};
    write_json(user_data / "Local State", state);

    ScopedEnv env_home("HOME", home.path().string());
    ScopedEnv env_config("XDG_CONFIG_HOME", (home / ".config").string());
    auto list = scan_browser_extensions();
    ASSERT_EQ(list.size(), 6u);
    for (const auto& e : list) {
        EXPECT_EQ(e.browser, Browser::chromium);
        // Both profile names come from the info_cache written into Local State above.
        EXPECT_EQ(e.profile_name, e.profile == "Default" ? "Person 1" : "Work") << e.profile;
    }
    auto* l = find(list, "Profile 3", localized);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->name, "Hallo Welt");
    EXPECT_EQ(l->enabled, false);
    EXPECT_EQ(l->from_store, false);
    // Permissions come out sorted, and the patterns listed among them moved into the host
    // patterns.
    EXPECT_EQ(l->permissions, (std::vector<std::string>{"cookies", "tabs"}));
    EXPECT_EQ(l->host_patterns, (std::vector<std::string>{"<all_urls>", "https://site.example/*"}));

    auto* s = find(list, "Profile 3", store);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "Store one");
    EXPECT_EQ(s->version, "1.9.0");
    EXPECT_EQ(s->folder, store_nine);
    EXPECT_EQ(s->enabled, true);
    EXPECT_EQ(s->from_store, true);
    EXPECT_EQ(s->host_patterns, (std::vector<std::string>{"https://a.example/*"}));

    auto* q = find(list, "Profile 3", quiet);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->enabled, std::nullopt);
    EXPECT_TRUE(q->permissions.empty());
    // The copied profile has no preference files: nothing is known of its switches.
    EXPECT_EQ(find(list, "Default", localized)->enabled, std::nullopt);
}

}  // namespace
