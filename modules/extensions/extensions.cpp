/*
 * Builds the browser extension list this module answers with and serves three methods on it.
 * findings_of turns an extension's host patterns, permissions and store origin into keyed
 * findings, list_record shapes those into a JSON record, and sort_records orders the records. list
 * and icons run at once through call, or deferred through begin_call. Either way they go through
 * run_list and run_icons on a Shared state guarded by its mutex. run_list stores the last scan;
 * icons and reveal only read that scan, so they see nothing until a list has run. stop clears the
 * scan again.
 */
#include "modules/extensions/extensions.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "core/disk/path_services.h"
#include "core/text.h"
#include "modules/args.h"
#include "modules/extensions/manifest.h"
#include "platform/browser_data.h"
#include "platform/encoding.h"

namespace brisklet::modules {

namespace fs = std::filesystem;
using extensions::Browser;
using extensions::BrowserExtension;
using extensions::ExtensionFinding;
using extensions::FindingLevel;

namespace extensions {

namespace {

// Several permissions share a key so that they fold into one finding at the highest of their
// levels: "webRequestBlocking" (high) and "webRequest" (medium) both give a single "web_request"
// finding at high.
struct PermissionRow {
    std::string_view permission;
    FindingLevel level;
    std::string_view key;
};

constexpr std::array<PermissionRow, 22> kPermissions = {{
    {"debugger", FindingLevel::high, "debugger"},
    {"nativeMessaging", FindingLevel::high, "native_messaging"},
    {"proxy", FindingLevel::high, "proxy"},
    {"webRequestBlocking", FindingLevel::high, "web_request"},
    {"webRequest", FindingLevel::medium, "web_request"},
    {"cookies", FindingLevel::high, "cookies"},
    {"desktopCapture", FindingLevel::high, "capture"},
    {"tabCapture", FindingLevel::high, "capture"},
    {"history", FindingLevel::high, "history"},
    {"management", FindingLevel::high, "management"},
    {"clipboardRead", FindingLevel::high, "clipboard"},
    {"privacy", FindingLevel::medium, "privacy"},
    {"declarativeNetRequest", FindingLevel::medium, "net_request"},
    {"declarativeNetRequestWithHostAccess", FindingLevel::medium, "net_request"},
    {"tabs", FindingLevel::medium, "tabs"},
    {"webNavigation", FindingLevel::medium, "tabs"},
    {"downloads", FindingLevel::medium, "downloads"},
    {"browsingData", FindingLevel::medium, "browsing_data"},
    {"bookmarks", FindingLevel::medium, "bookmarks"},
    {"topSites", FindingLevel::medium, "history"},
    {"geolocation", FindingLevel::medium, "geolocation"},
    {"contentSettings", FindingLevel::medium, "content_settings"},
}};

// Any one of these patterns among an extension's host patterns makes the high "all_sites" finding
// instead of the low "some_sites" one.
constexpr std::array<std::string_view, 7> kAllSites = {"<all_urls>", "*://*/",     "*://*/*",    "http://*/",
                                                       "http://*/*", "https://*/", "https://*/*"};

// At most this many host patterns are copied into a record; site_count still carries the full
// number.
constexpr std::size_t kSitesShown = 20;

bool has(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Turns a level name back into a sortable number; any name other than "high" or "medium" ranks as
// 0, the same as "low".
int rank(std::string_view level) { return level == "high" ? 2 : level == "medium" ? 1 : 0; }

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optional_json(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// FindingLevel::low, and any value the switch does not name, both come out as "low".
std::string_view level_name(FindingLevel level) {
    switch (level) {
        case FindingLevel::high: return "high";
        case FindingLevel::medium: return "medium";
        case FindingLevel::low: break;
    }
    return "low";
}

std::vector<ExtensionFinding> findings_of(const BrowserExtension& extension) {
    std::vector<ExtensionFinding> findings;
    if (!extension.host_patterns.empty()) {
        // Only checked when there is at least one host pattern; with none, no site finding is made
        // at all.
        bool everywhere = std::any_of(kAllSites.begin(), kAllSites.end(),
                                      [&](std::string_view p) { return has(extension.host_patterns, p); });
        findings.push_back(everywhere ? ExtensionFinding{"all_sites", FindingLevel::high}
                                      : ExtensionFinding{"some_sites", FindingLevel::low});
    }
    for (const auto& row : kPermissions) {
        if (!has(extension.permissions, row.permission)) continue;
        // A key already found keeps the greater of the two levels, so the order of kPermissions
        // does not change the outcome.
        auto same = std::find_if(findings.begin(), findings.end(), [&](const auto& f) { return f.key == row.key; });
        if (same == findings.end())
            findings.push_back({std::string(row.key), row.level});
        else
            same->level = std::max(same->level, row.level);
    }
    // from_store is an optional; the comparison holds only when it is known and false, so an
    // unknown origin adds no finding.
    if (extension.from_store == false) findings.push_back({"not_from_store", FindingLevel::medium});
    // Greater levels go first and the stable sort keeps insertion order within a level, so the
    // first finding always carries the highest level, which list_record uses as the record's
    // level.
    std::stable_sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.level > b.level; });
    return findings;
}

// The same browser/profile/id string is handed out in list records and matched by reveal against
// the last scan.
std::string extension_key(const BrowserExtension& extension) {
    return std::string(browser_fmt(extension.browser)) + "/" + extension.profile + "/" + extension.id;
}

Json list_record(const BrowserExtension& extension) {
    auto findings = findings_of(extension);
    Json found = Json::array();
    bool everywhere = false;
    for (const auto& f : findings) {
        found.push_back({{"key", f.key}, {"level", level_name(f.level)}});
        everywhere = everywhere || f.key == "all_sites";
    }
    Json sites = Json::array();
    std::size_t site_count = 0;
    // When all_sites was found, the record lists no sites and site_count stays 0.
    if (!everywhere) {
        site_count = extension.host_patterns.size();
        for (std::size_t i = 0; i < site_count && i < kSitesShown; ++i) sites.push_back(extension.host_patterns[i]);
    }
    bool can_reveal = false;
    if (extension.folder) {
        std::error_code ec;
        // The error_code overload makes a folder that cannot be checked count as not revealable
        // instead of throwing.
        can_reveal = fs::exists(*extension.folder, ec);
    }
    return Json{
        {"key", extension_key(extension)},
        {"browser", browser_id(extension.browser)},
        {"profile", extension.profile},
        {"profile_name", optional_json(extension.profile_name)},
        {"name", extension.name},
        {"version", optional_json(extension.version)},
        {"enabled", optional_json(extension.enabled)},
        {"from_store", optional_json(extension.from_store)},
        {"level", level_name(findings.empty() ? FindingLevel::low : findings.front().level)},
        {"findings", std::move(found)},
        {"sites", std::move(sites)},
        {"site_count", site_count},
        {"can_reveal", can_reveal},
    };
}

// Orders records with the enabled ones first, then higher level first, then by lower-cased name.
// Each key is computed once per record and the records are moved in and out rather than copied.
void sort_records(std::vector<Json>& records) {
    struct Sorted {
        bool off;
        int level;
        std::string name;
        Json record;
    };
    std::vector<Sorted> keyed;
    keyed.reserve(records.size());
    for (auto& r : records) {
        // An enabled value that is null (unknown) counts as on; only a known false sorts the
        // record to the end.
        bool off = r["enabled"].is_boolean() && !r["enabled"].get<bool>();
        int level = rank(r["level"].get<std::string>());
        std::string name = unicode_lower(r["name"].get<std::string>());
        keyed.push_back({off, level, std::move(name), std::move(r)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Sorted& a, const Sorted& b) {
        if (a.off != b.off) return !a.off;
        if (a.level != b.level) return a.level > b.level;
        return a.name < b.name;
    });
    records.clear();
    for (auto& k : keyed) records.push_back(std::move(k.record));
}

}  // namespace extensions

// Any option left empty gets the real scanner, icon reader or explorer reveal; tests can supply
// their own.
ExtensionsModule::ExtensionsModule(ExtensionsOptions options)
    : ModuleBase(read_embedded_manifest(extensions::kManifest, extensions::kStopText)), options_(std::move(options)) {
    if (!options_.scan) options_.scan = [] { return extensions::scan_browser_extensions(); };
    if (!options_.icon_png) {
        options_.icon_png = [](Browser browser) {
            return platform::browsers::program_icon_png(extensions::browser_id(browser));
        };
    }
    if (!options_.reveal) options_.reveal = [](std::string_view path) { return disk::reveal_in_explorer(path); };
}

Status ExtensionsModule::start(const ModuleContext&) {
    running_ = true;
    return {};
}

void ExtensionsModule::stop() {
    running_ = false;
    // Clearing the last scan makes reveal answer "error.extensions.gone" and icons answer an empty
    // object until the next list; the icon cache is kept.
    std::lock_guard lock(shared_->mutex);
    shared_->last_scan.clear();
}

Result<Json> ExtensionsModule::call(const std::string& method, Json args) {
    if (!running_) return Message("error.module.not_running").with("id", manifest().id);
    static constexpr MethodOf<ExtensionsModule> kMethods[] = {
        {"list", &ExtensionsModule::list},
        {"icons", &ExtensionsModule::icons},
        {"reveal", &ExtensionsModule::reveal},
    };
    return call_method(kMethods, method, args);
}

CallAnswer ExtensionsModule::begin_call(const std::string& method, Json args) {
    // Only list and icons are deferred. Any other method, or any call on a stopped module, goes
    // through call at once, which answers not_running when stopped.
    if (!running_ || (method != "list" && method != "icons")) return call(method, std::move(args));
    const bool listing = method == "list";
    // The lambda captures the options by value and holds its own share of the shared state, so the
    // deferred work reads none of this module's members.
    return CallAnswer::later([options = options_, shared = shared_, listing] {
        return listing ? run_list(options, *shared) : run_icons(options, *shared);
    });
}

Result<Json> ExtensionsModule::list(const std::string&, const Json&) { return run_list(options_, *shared_); }
Result<Json> ExtensionsModule::icons(const std::string&, const Json&) { return run_icons(options_, *shared_); }

// The scan runs without the lock, which is taken only to store the result; when two lists overlap,
// the one that stores last wins.
Result<Json> ExtensionsModule::run_list(const ExtensionsOptions& options, Shared& shared) {
    auto scan = options.scan();
    std::vector<Json> records;
    records.reserve(scan.size());
    for (const auto& extension : scan) records.push_back(extensions::list_record(extension));
    extensions::sort_records(records);
    std::lock_guard lock(shared.mutex);
    shared.last_scan = std::move(scan);
    return Json(std::move(records));
}

// Chooses browsers from the last scan, and only those get icons. The set and cache are copied
// under the lock, and icon_png runs outside it.
Result<Json> ExtensionsModule::run_icons(const ExtensionsOptions& options, Shared& shared) {
    std::set<Browser> browsers;
    std::map<Browser, std::optional<std::string>> known;
    {
        std::lock_guard lock(shared.mutex);
        for (const auto& extension : shared.last_scan) browsers.insert(extension.browser);
        known = shared.icon_cache;
    }
    Json out = Json::object();
    for (Browser browser : browsers) {
        auto cached = known.find(browser);
        if (cached == known.end()) {
            std::optional<std::string> url;
            // A browser without an icon is cached as empty, so it is not asked again and is left
            // out of the answer.
            if (auto png = options.icon_png(browser)) {
                url = platform::data_url("image/png", {reinterpret_cast<const std::uint8_t*>(png->data()), png->size()});
            }
            cached = known.emplace(browser, std::move(url)).first;
            std::lock_guard lock(shared.mutex);
            // emplace leaves an entry another run stored first untouched, so overlapping runs keep
            // the first icon found.
            shared.icon_cache.emplace(browser, cached->second);
        }
        if (cached->second) out[std::string(extensions::browser_id(browser))] = *cached->second;
    }
    return out;
}

Result<Json> ExtensionsModule::reveal(const std::string& method, const Json& args) {
    auto key = read_args<KeyArgs>(method, args);
    if (!key.ok()) return key.take_error();
    std::optional<fs::path> folder;
    bool found = false;
    {
        std::lock_guard lock(shared_->mutex);
        // The first extension in the last scan whose key matches is used; a match without a folder
        // still answers "error.extensions.gone".
        for (const auto& extension : shared_->last_scan) {
            if (extensions::extension_key(extension) != key->key) continue;
            found = true;
            folder = extension.folder;
            break;
        }
    }
    if (!found || !folder) return Message("error.extensions.gone");
    TRY(options_.reveal(folder->string()));
    return Json::object();
}

}  // namespace brisklet::modules
