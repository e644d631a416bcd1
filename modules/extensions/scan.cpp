/*
 * Finds the extensions installed in each browser's data folder and turns them into
 * BrowserExtension records. scan_browser_extensions passes each ScanRoot to scan_root, which uses
 * the browser's family from the kBrowsers table to choose Chromium or Firefox handling. For
 * Chromium, the profiles are the folders named "Default" or "Profile …", plus the root itself when
 * it holds "Extensions". In each profile, an extension's chosen version folder supplies its
 * manifest (name, version, permissions), and the profile's preference files supply its enabled
 * state. Firefox-family profiles give their records from "extensions.json". Every JSON file goes
 * through read_json_file, and anything that cannot be read is skipped instead of failing the scan.
 */
#include "modules/extensions/scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "core/text.h"
#include "platform/browser_data.h"
#include "platform/file_io.h"

namespace brisklet::modules::extensions {

namespace fs = std::filesystem;

namespace {

// One row per Browser value: the id written to JSON, the name used in extension keys, and the
// family that decides how its folder is scanned.
struct BrowserRow {
    std::string_view id;
    std::string_view fmt;
    BrowserFamily family;
};

// Indexed by the Browser enum's value, so the rows must stay in the enum's declared order; row()
// and browser_from_id both rely on that position.
constexpr std::array<BrowserRow, 23> kBrowsers = {{
    {"chrome", "Chrome", BrowserFamily::chromium},
    {"chrome_beta", "ChromeBeta", BrowserFamily::chromium},
    {"chrome_dev", "ChromeDev", BrowserFamily::chromium},
    {"chrome_canary", "ChromeCanary", BrowserFamily::chromium},
    {"edge", "Edge", BrowserFamily::chromium},
    {"edge_beta", "EdgeBeta", BrowserFamily::chromium},
    {"edge_dev", "EdgeDev", BrowserFamily::chromium},
    {"edge_canary", "EdgeCanary", BrowserFamily::chromium},
    {"brave", "Brave", BrowserFamily::chromium},
    {"arc", "Arc", BrowserFamily::chromium},
    {"vivaldi", "Vivaldi", BrowserFamily::chromium},
    {"opera", "Opera", BrowserFamily::chromium},
    {"opera_gx", "OperaGx", BrowserFamily::chromium},
    {"yandex", "Yandex", BrowserFamily::chromium},
    {"thorium", "Thorium", BrowserFamily::chromium},
    {"chromium", "Chromium", BrowserFamily::chromium},
    {"360se", "Browser360Se", BrowserFamily::chromium},
    {"360chrome", "Browser360Chrome", BrowserFamily::chromium},
    {"qqbrowser", "QqBrowser", BrowserFamily::chromium},
    {"firefox", "Firefox", BrowserFamily::firefox},
    {"waterfox", "Waterfox", BrowserFamily::firefox},
    {"librewolf", "LibreWolf", BrowserFamily::firefox},
    {"zen", "Zen", BrowserFamily::firefox},
}};

// Relies on `browser` being one of the enum's declared values, since the cast value is used
// directly as the array index.
const BrowserRow& row(Browser browser) { return kBrowsers[static_cast<std::size_t>(browser)]; }

// The last path component passed through utf8_lossy, so odd folder names can still be used as ids
// and profile names in JSON.
std::string name_text(const fs::path& path) { return utf8_lossy(path.filename().string()); }

// The error_code overload turns any filesystem error into false instead of throwing; is_file below
// does the same.
bool is_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The entries of a folder in directory order; none when it cannot be listed.
std::optional<std::vector<fs::path>> list_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> entries;
    // increment(ec) is used instead of ++ so that an error partway through sets ec instead of
    // throwing; such an error discards the whole listing, including the entries already collected.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    if (ec) return std::nullopt;
    return entries;
}

// Null for a non-object or a missing name, so look-ups chained through malformed JSON end quietly.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A positive whole number (a count of reasons).
bool is_positive_integer(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
    if (value.is_number_integer()) return value.get<std::int64_t>() > 0;
    if (value.is_number_float()) {
        double d = value.get<double>();
        return d > 0 && std::floor(d) == d;
    }
    return false;
}

std::optional<std::int64_t> non_negative_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (d >= 0 && std::floor(d) == d && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Disabled when disable_reasons is a non-empty array or a positive count, or when state is an
// integer other than 1; a missing or non-integer state does not count against it. For example,
// {"state":0} gives false, and {"state":1,"disable_reasons":[]} gives true.
bool settings_say_enabled(const Json& entry) {
    if (const Json* reasons = member(entry, "disable_reasons")) {
        if (reasons->is_array() && !reasons->empty()) return false;
        if (reasons->is_number() && is_positive_integer(*reasons)) return false;
    }
    if (const Json* state = member(entry, "state")) {
        auto value = non_negative_integer(*state);
        if (value && *value != 1) return false;
    }
    return true;
}

// std::unique only drops adjacent duplicates, so the sort must come first.
void sort_unique(std::vector<std::string>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The greatest entry holding a regular "manifest.json" (compared byte by byte).
std::optional<fs::path> version_folder(const fs::path& extension) {
    auto entries = list_folder(extension);
    if (!entries) return std::nullopt;
    std::optional<fs::path> best;
    for (const auto& entry : *entries) {
        if (!is_file(entry / "manifest.json")) continue;
        if (!best || best->filename().native() < entry.filename().native()) best = entry;
    }
    return best;
}

// Accepts only a single path component, so joining it under "_locales" cannot climb out or reach
// another folder.
bool is_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Empty when the manifest gives no name: the page then says so in its own words, rather than
// passing the folder's id off as a name.
std::string extension_name(const Json& manifest, const fs::path& folder) {
    auto name = string_member(manifest, "name");
    if (!name) return {};
    const std::string& raw = *name;
    // Only "__MSG_<key>__" placeholders are looked up, and the size check keeps the substr in
    // range. For example, "__MSG_appName__" (15 bytes) gives substr(6, 7) = "appName".
    if (raw.size() < 8 || !raw.starts_with("__MSG_") || !raw.ends_with("__")) return raw;
    std::string key = raw.substr(6, raw.size() - 8);
    // With no default_locale string, "en" is used.
    std::string locale = string_member(manifest, "default_locale").value_or("en");
    // The locale names one folder of "_locales"; anything that would lead elsewhere is not looked up.
    if (!is_folder_name(locale)) return raw;
    auto messages = read_json_file(folder / "_locales" / locale / "messages.json");
    if (!messages || !messages->is_object()) return raw;
    std::string wanted = ascii_lower(key);
    // Keys are matched without ASCII case. The first matching member decides: if it has no string
    // "message", the raw placeholder is returned instead of trying later members.
    for (const auto& [member_name, value] : messages->items()) {
        if (ascii_lower(member_name) != wanted) continue;
        if (auto message = string_member(value, "message")) return *message;
        return raw;
    }
    return raw;
}

void read_patterns(const Json& manifest, BrowserExtension& out) {
    out.host_patterns = json_string_list(member(manifest, "host_permissions"));
    auto sort_into = [&](const std::vector<std::string>& texts) {
        for (const auto& text : texts) {
            if (text.find("://") != std::string::npos || text == "<all_urls>")
                out.host_patterns.push_back(text);
            else
                out.permissions.push_back(text);
        }
    };
    sort_into(json_string_list(member(manifest, "permissions")));
    sort_into(json_string_list(member(manifest, "optional_host_permissions")));
    if (const Json* scripts = member(manifest, "content_scripts"); scripts && scripts->is_array()) {
        for (const auto& script : *scripts) {
            auto matches = json_string_list(member(script, "matches"));
            out.host_patterns.insert(out.host_patterns.end(), matches.begin(), matches.end());
        }
    }
    sort_unique(out.host_patterns);
    sort_unique(out.permissions);
}

struct ChromiumProfile {
    std::string name;
    fs::path path;
};

// A settings entry is looked up in "Secure Preferences" first, then "Preferences". An extension
// folder without a version holding a manifest, or without a readable manifest, is skipped. enabled
// stays unset when no settings entry names the id.
void scan_chromium_profile(const ScanRoot& root, const ChromiumProfile& profile,
                           const std::vector<std::pair<std::string, std::string>>& display_names,
                           const StoreHosts& hosts, std::vector<BrowserExtension>& out) {
    std::vector<Json> settings;
    for (const char* file : {"Secure Preferences", "Preferences"}) {
        // The preference files get the larger kPreferencesCap; the manifest below gets
        // kManifestCap.
        if (auto prefs = read_json_file(profile.path / file, kPreferencesCap)) {
            if (const Json* found = chromium_settings(*prefs)) settings.push_back(*found);
        }
    }
    std::optional<std::string> profile_name;
    // The first pair whose folder matches the profile's folder name supplies the display name;
    // otherwise profile_name stays unset.
    for (const auto& [folder, display] : display_names) {
        if (folder == profile.name) {
            profile_name = display;
            break;
        }
    }
    auto extensions = list_folder(profile.path / "Extensions");
    if (!extensions) return;
    for (const auto& extension : *extensions) {
        std::string id = name_text(extension);
        auto folder = version_folder(extension);
        if (!folder) continue;
        auto manifest = read_json_file(*folder / "manifest.json", kManifestCap);
        if (!manifest) continue;
        const Json* entry = nullptr;
        for (const auto& s : settings) {
            // The assignment inside the condition keeps the first file's entry: the loop stops as
            // soon as one is found.
            if ((entry = member(s, id))) break;
        }
        BrowserExtension record;
        record.browser = root.browser;
        record.profile = profile.name;
        record.profile_name = profile_name;
        record.id = id;
        record.name = extension_name(*manifest, *folder);
        read_patterns(*manifest, record);
        if (entry) record.enabled = settings_say_enabled(*entry);
        auto update_url = string_member(*manifest, "update_url");
        // Always set to a value here: false when the manifest has no update_url or its host is not
        // one of the Chromium update hosts.
        record.from_store = update_url && from_store_host(*update_url, hosts.chromium_update_hosts);
        record.version = string_member(*manifest, "version");
        record.folder = *folder;
        out.push_back(std::move(record));
    }
}

// Display names come from the "profile"/"info_cache" object of "Local State"; a missing or
// unreadable Local State only leaves profiles without display names.
void scan_chromium(const ScanRoot& root, const StoreHosts& hosts, std::vector<BrowserExtension>& out) {
    std::vector<std::pair<std::string, std::string>> display_names;
    if (auto state = read_json_file(root.path / "Local State")) {
        const Json* profile = member(*state, "profile");
        const Json* cache = profile ? member(*profile, "info_cache") : nullptr;
        if (cache && cache->is_object()) {
            for (const auto& [folder, info] : cache->items()) {
                if (auto name = string_member(info, "name")) display_names.emplace_back(folder, *name);
            }
        }
    }
    auto entries = list_folder(root.path);
    if (!entries) return;
    std::vector<ChromiumProfile> profiles;
    for (const auto& entry : *entries) {
        std::string name = name_text(entry);
        if (is_chromium_profile_name(name)) profiles.push_back({name, entry});
    }
    // A data folder that is itself a profile, with "Extensions" directly inside it, is scanned as
    // a profile named "Default" after the listed ones.
    if (is_dir(root.path / "Extensions")) profiles.push_back({"Default", root.path});
    for (const auto& profile : profiles) scan_chromium_profile(root, profile, display_names, hosts, out);
}

// Each entry of the root is treated as a profile, named by its folder. Entries without a readable
// "extensions.json" or an "addons" array are skipped.
void scan_firefox(const ScanRoot& root, const StoreHosts& hosts, std::vector<BrowserExtension>& out) {
    auto entries = list_folder(root.path);
    if (!entries) return;
    for (const auto& entry : *entries) {
        auto data = read_json_file(entry / "extensions.json");
        if (!data) continue;
        const Json* addons = member(*data, "addons");
        if (!addons || !addons->is_array()) continue;
        auto records = read_firefox_addons(*addons, root.browser, name_text(entry), hosts);
        std::move(records.begin(), records.end(), std::back_inserter(out));
    }
}

}  // namespace

std::string_view browser_id(Browser browser) { return row(browser).id; }
std::string_view browser_fmt(Browser browser) { return row(browser).fmt; }
BrowserFamily browser_family(Browser browser) { return row(browser).family; }

// A linear search: the matching row's position is the Browser value, and an unknown id gives none.
std::optional<Browser> browser_from_id(std::string_view id) {
    for (std::size_t i = 0; i < kBrowsers.size(); ++i)
        if (kBrowsers[i].id == id) return static_cast<Browser>(i);
    return std::nullopt;
}

std::optional<std::string> url_host(std::string_view url) {
    const std::string lower = ascii_lower(url.substr(0, 8));
    // Only the first 8 bytes are lower-cased, which is enough to test both schemes without case. A
    // start of 0 means neither scheme matched.
    std::size_t start = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
    if (start == 0) return std::nullopt;
    std::string_view authority = url.substr(start);
    // The authority ends at the first "/", "\\", "?" or "#"; user information before the last "@"
    // is then dropped.
    authority = authority.substr(0, authority.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']') == std::string_view::npos)
        authority = authority.substr(0, colon);
    if (authority.ends_with(".")) authority.remove_suffix(1);
    if (authority.empty()) return std::nullopt;
    return ascii_lower(authority);
}

bool from_store_host(std::string_view url, const std::vector<std::string>& hosts) {
    const auto host = url_host(url);
    // Empty entries in `hosts` are ignored, so an empty configured host never matches.
    return host && std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return !h.empty() && *host == h; });
}

// Counts brackets outside strings only. A backslash skips the next byte, so \" does not end a
// string, and closers at depth 0 are ignored; the text is not otherwise checked. With limit 2,
// "[[[1]]]" reaches depth 3 and gives false before the parser sees it.
bool json_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<Json> read_json_file(const fs::path& path, std::uintmax_t cap) {
    auto read = platform::read_left_file(path, platform::LeftFileRead{.cap = cap, .deadline = kJsonReadDeadline});
    if (!read.bytes) return std::nullopt;
    std::string_view body = *read.bytes;
    // A UTF-8 byte-order mark is three bytes, removed once.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    // Only one mark is removed; the parser would skip a second one on its own.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (!is_valid_utf8(body) || !json_depth_within(body, kMaxJsonDepth)) return std::nullopt;
    // The third argument turns off exceptions: malformed JSON comes back as a discarded value,
    // which becomes none.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::vector<std::string> json_string_list(const Json* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    // Items that are not strings are skipped: ["a",1,"b"] gives ["a","b"].
    for (const auto& item : *value)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

const Json* chromium_settings(const Json& preferences) {
    const Json* extensions = member(preferences, "extensions");
    // Null when either level is missing or is not an object.
    return extensions ? member(*extensions, "settings") : nullptr;
}

// The space matters: "Profile 1" matches, but "Profiles" does not.
bool is_chromium_profile_name(std::string_view name) { return name == "Default" || name.starts_with("Profile "); }

std::vector<BrowserExtension> read_firefox_addons(const Json& addons, Browser browser, const std::string& profile,
                                                  const StoreHosts& hosts) {
    std::vector<BrowserExtension> out;
    if (!addons.is_array()) return out;
    for (const auto& addon : addons) {
        // An addon without a string "type" compares unequal to "extension" and is skipped too.
        if (string_member(addon, "type") != "extension") continue;
        auto location = string_member(addon, "location");
        // Add-ons from these built-in and system locations are left out; any other location, or
        // none, is kept.
        if (location == "app-builtin" || location == "app-system-defaults" || location == "app-system-addons") continue;
        BrowserExtension record;
        record.browser = browser;
        record.profile = profile;
        if (const Json* granted = member(addon, "userPermissions")) {
            record.permissions = json_string_list(member(*granted, "permissions"));
            record.host_patterns = json_string_list(member(*granted, "origins"));
        }
        // A missing id is left as an empty string instead of skipping the addon.
        record.id = string_member(addon, "id").value_or("");
        if (const Json* locale = member(addon, "defaultLocale")) {
            if (auto name = string_member(*locale, "name")) record.name = *name;
        }
        record.version = string_member(addon, "version");
        if (auto path = string_member(addon, "path")) record.folder = fs::path(*path);
        if (const Json* active = member(addon, "active"); active && active->is_boolean())
            record.enabled = active->get<bool>();
        // from_store stays unset without a sourceURI; otherwise it is true only when the host is
        // exactly firefox_site.
        if (auto source = string_member(addon, "sourceURI"))
            record.from_store = from_store_host(*source, {hosts.firefox_site});
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<BrowserExtension> scan_root(const ScanRoot& root, const StoreHosts& hosts) {
    std::vector<BrowserExtension> out;
    // A missing root, or one that is not a directory, gives no records instead of an error.
    if (!is_dir(root.path)) return out;
    if (browser_family(root.browser) == BrowserFamily::chromium)
        scan_chromium(root, hosts, out);
    else
        scan_firefox(root, hosts, out);
    return out;
}

std::vector<ScanRoot> system_roots() {
    std::vector<ScanRoot> roots;
    for (auto& root : platform::browsers::data_roots()) {
        // Roots whose browser id has no row in kBrowsers are dropped.
        if (auto browser = browser_from_id(root.browser)) roots.push_back({*browser, std::move(root.path)});
    }
    return roots;
}

std::vector<BrowserExtension> scan_browser_extensions(const std::vector<ScanRoot>& roots, const StoreHosts& hosts) {
    std::vector<BrowserExtension> out;
    for (const auto& root : roots) {
        auto records = scan_root(root, hosts);
        // The records are appended in root order, each root's records in its own scan order.
        std::move(records.begin(), records.end(), std::back_inserter(out));
    }
    return out;
}

// Uses the default StoreHosts.
std::vector<BrowserExtension> scan_browser_extensions() { return scan_browser_extensions(system_roots()); }

}  // namespace brisklet::modules::extensions
