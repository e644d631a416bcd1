#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"

namespace brisklet::modules::extensions {

// The browsers whose extensions are read; stored as one byte in this order.
enum class Browser : std::uint8_t {
    chrome,
    chrome_beta,
    chrome_dev,
    chrome_canary,
    edge,
    edge_beta,
    edge_dev,
    edge_canary,
    brave,
    arc,
    vivaldi,
    opera,
    opera_gx,
    yandex,
    thorium,
    chromium,
    browser_360se,
    browser_360chrome,
    qqbrowser,
    firefox,
    waterfox,
    librewolf,
    zen,
};

enum class BrowserFamily { chromium, firefox };

// The id written to JSON ("chrome", "360se", ...).
std::string_view browser_id(Browser browser);
// The name used inside extension keys ("Chrome", "Browser360Se", ...).
std::string_view browser_fmt(Browser browser);
BrowserFamily browser_family(Browser browser);
std::optional<Browser> browser_from_id(std::string_view id);

// One installed extension in one profile.
struct BrowserExtension {
    Browser browser = Browser::chrome;
    std::string profile;
    std::optional<std::string> profile_name;
    std::string id;
    std::string name;
    std::optional<std::string> version;
    std::optional<bool> enabled;
    std::optional<bool> from_store;
    std::vector<std::string> permissions;
    std::vector<std::string> host_patterns;
    std::optional<std::filesystem::path> folder;
    bool operator==(const BrowserExtension&) const = default;
};

// The hosts that mark an extension as installed from a store: the host of its install or update
// address must be one of them exactly.
struct StoreHosts {
    std::vector<std::string> chromium_update_hosts{"clients2.google.com", "edge.microsoft.com",
                                                   "extension-updates.opera.com"};
    std::string firefox_site = "addons.mozilla.org";
};

// The host of an http or https address, lower-cased, without user information, port or a
// trailing dot ("\\" ends the authority as "/" does); none for anything else.
std::optional<std::string> url_host(std::string_view url);
// Whether the address's host is exactly one of the hosts.
bool from_store_host(std::string_view url, const std::vector<std::string>& hosts);

// One data folder to scan.
struct ScanRoot {
    Browser browser = Browser::chrome;
    std::filesystem::path path;
};

// Largest files read: the preference files, and every other JSON file of a browser.
inline constexpr std::uintmax_t kPreferencesCap = 32u << 20;
inline constexpr std::uintmax_t kJsonFileCap = 8u << 20;
// An extension's own manifest: what it declares is a few kilobytes.
inline constexpr std::uintmax_t kManifestCap = 1u << 20;
// Arrays and objects nested deeper than this are not parsed.
inline constexpr std::size_t kMaxJsonDepth = 64;
// The longest one file's reads may take.
inline constexpr std::chrono::seconds kJsonReadDeadline{2};

// Whether the JSON text nests arrays and objects at most `limit` deep (strings skipped).
bool json_depth_within(std::string_view text, std::size_t limit);

// The file as UTF-8 text without one leading byte-order mark, parsed as JSON; none when it is
// missing, a link, anything but a regular file (a FIFO or device put there is never waited on),
// larger than `cap`, slower than the deadline, nested deeper than kMaxJsonDepth, not UTF-8 or not
// JSON.
std::optional<Json> read_json_file(const std::filesystem::path& path, std::uintmax_t cap = kJsonFileCap);

// The string members of an array, in order; empty for anything else.
std::vector<std::string> json_string_list(const Json* value);

// The value at "/extensions/settings" of a preferences file, if any.
const Json* chromium_settings(const Json& preferences);

// The profile folders of a user-data folder listing: "Default" and names beginning with "Profile ".
bool is_chromium_profile_name(std::string_view name);

// The records of a Firefox-family "extensions.json" `addons` array.
std::vector<BrowserExtension> read_firefox_addons(const Json& addons, Browser browser, const std::string& profile,
                                                  const StoreHosts& hosts = {});

// The records of one data folder (nothing when it is not a directory).
std::vector<BrowserExtension> scan_root(const ScanRoot& root, const StoreHosts& hosts = {});

// The roots of this user's browsers, in scan order (from the platform's table).
std::vector<ScanRoot> system_roots();

// Every extension of the given roots, in root order. Never fails: what cannot be read is left out.
std::vector<BrowserExtension> scan_browser_extensions(const std::vector<ScanRoot>& roots,
                                                      const StoreHosts& hosts = {});
// The same over this user's browsers.
std::vector<BrowserExtension> scan_browser_extensions();

}  // namespace brisklet::modules::extensions
