#include "modules/extensions/extensions.h"

#include <algorithm>
#include <array>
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

constexpr std::array<std::string_view, 7> kAllSites = {"<all_urls>", "*://*/",     "*://*/*",    "http://*/",
                                                       "http://*/*", "https://*/", "https://*/*"};

constexpr std::size_t kSitesShown = 20;

bool has(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

int rank(std::string_view level) { return level == "high" ? 2 : level == "medium" ? 1 : 0; }

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optional_json(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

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
        bool everywhere = std::any_of(kAllSites.begin(), kAllSites.end(),
                                      [&](std::string_view p) { return has(extension.host_patterns, p); });
        findings.push_back(everywhere ? ExtensionFinding{"all_sites", FindingLevel::high}
                                      : ExtensionFinding{"some_sites", FindingLevel::low});
    }
    for (const auto& row : kPermissions) {
        if (!has(extension.permissions, row.permission)) continue;
        auto same = std::find_if(findings.begin(), findings.end(), [&](const auto& f) { return f.key == row.key; });
        if (same == findings.end())
            findings.push_back({std::string(row.key), row.level});
        else
            same->level = std::max(same->level, row.level);
    }
    if (extension.from_store == false) findings.push_back({"not_from_store", FindingLevel::medium});
    std::stable_sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.level > b.level; });
    return findings;
}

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
    if (!everywhere) {
        site_count = extension.host_patterns.size();
        for (std::size_t i = 0; i < site_count && i < kSitesShown; ++i) sites.push_back(extension.host_patterns[i]);
    }
    bool can_reveal = false;
    if (extension.folder) {
        std::error_code ec;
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
    last_scan_.clear();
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

Result<Json> ExtensionsModule::list(const std::string&, const Json&) {
    last_scan_ = options_.scan();
    std::vector<Json> records;
    records.reserve(last_scan_.size());
    for (const auto& extension : last_scan_) records.push_back(extensions::list_record(extension));
    extensions::sort_records(records);
    return Json(std::move(records));
}

Result<Json> ExtensionsModule::icons(const std::string&, const Json&) {
    Json out = Json::object();
    for (const auto& extension : last_scan_) {
        auto cached = icon_cache_.find(extension.browser);
        if (cached == icon_cache_.end()) {
            std::optional<std::string> url;
            if (auto png = options_.icon_png(extension.browser)) {
                url = platform::data_url("image/png", {reinterpret_cast<const std::uint8_t*>(png->data()), png->size()});
            }
            cached = icon_cache_.emplace(extension.browser, std::move(url)).first;
        }
        if (cached->second) out[std::string(extensions::browser_id(extension.browser))] = *cached->second;
    }
    return out;
}

Result<Json> ExtensionsModule::reveal(const std::string& method, const Json& args) {
    auto key = read_args<KeyArgs>(method, args);
    if (!key.ok()) return key.take_error();
    for (const auto& extension : last_scan_) {
        if (extensions::extension_key(extension) != key->key) continue;
        if (!extension.folder) break;
        TRY(options_.reveal(extension.folder->string()));
        return Json::object();
    }
    return Message("error.extensions.gone");
}

}  // namespace brisklet::modules
