/*
 * Maps each browser key to the folders that hold its profile data, and finds a browser's program
 * icon as PNG bytes. data_roots walks a fixed table and yields, per browser, the native folder
 * under the configuration or home folder and, where a Flatpak id is given, the matching folder
 * under ~/.var/app. program_icon_png looks up the browser's desktop entry ids and reads the first
 * entry found across the XDG data folders. It then resolves that entry's Icon value either as an
 * absolute PNG path or as a name searched in the hicolor theme and then in pixmaps. Every file
 * read goes through a size cap and follows links.
 */
#include "platform/browser_data.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/data_dir.h"
#include "platform/file_io.h"

namespace brisklet::platform::browsers {

namespace fs = std::filesystem;

namespace {

// The user folder a row's relative path is joined to.
enum class Base { config, home };

struct RootRow {
    std::string_view browser;
    Base base;
    std::string_view relative;  // under the base folder
    std::string_view flatpak;   // the Flatpak app id, empty when there is none
};

// Chromium-family folders live under the configuration folder, Firefox-family ones in the home
// folder with their profiles directly inside. A Flatpak copy keeps the same layout under
// ~/.var/app/<app id>/ ("config/..." for the configuration folder).
constexpr RootRow kRoots[] = {
    {"chrome", Base::config, "google-chrome", "com.google.Chrome"},
    {"chrome_beta", Base::config, "google-chrome-beta", ""},
    {"chrome_dev", Base::config, "google-chrome-unstable", "com.google.ChromeDev"},
    {"chrome_canary", Base::config, "google-chrome-canary", ""},
    {"edge", Base::config, "microsoft-edge", "com.microsoft.Edge"},
    {"edge_beta", Base::config, "microsoft-edge-beta", ""},
    {"edge_dev", Base::config, "microsoft-edge-dev", ""},
    {"brave", Base::config, "BraveSoftware/Brave-Browser", "com.brave.Browser"},
    {"vivaldi", Base::config, "vivaldi", "com.vivaldi.Vivaldi"},
    {"opera", Base::config, "opera", "com.opera.Opera"},
    {"yandex", Base::config, "yandex-browser", "ru.yandex.Browser"},
    {"thorium", Base::config, "thorium", ""},
    {"chromium", Base::config, "chromium", "org.chromium.Chromium"},
    {"firefox", Base::home, ".mozilla/firefox", "org.mozilla.firefox"},
    {"waterfox", Base::home, ".waterfox", "net.waterfox.waterfox"},
    {"librewolf", Base::home, ".librewolf", "io.gitlab.librewolf-community"},
    {"zen", Base::home, ".zen", "app.zen_browser.zen"},
};

// Desktop entry ids are tried in listed order, and the first one found in any data folder decides
// the icon, so firefox-esr.desktop wins over firefox.desktop when both exist.
struct EntryRow {
    std::string_view browser;
    std::vector<std::string_view> ids;
};

const std::vector<EntryRow>& entry_table() {
    // Built once on first call; the views point at string literals, so the views handed out stay
    // valid for the whole program.
    static const std::vector<EntryRow> table = {
        {"chrome", {"google-chrome.desktop", "com.google.Chrome.desktop"}},
        {"chrome_beta", {"google-chrome-beta.desktop"}},
        {"chrome_dev", {"google-chrome-unstable.desktop", "com.google.ChromeDev.desktop"}},
        {"chrome_canary", {"google-chrome-canary.desktop"}},
        {"edge", {"microsoft-edge.desktop", "com.microsoft.Edge.desktop"}},
        {"edge_beta", {"microsoft-edge-beta.desktop"}},
        {"edge_dev", {"microsoft-edge-dev.desktop"}},
        {"brave", {"brave-browser.desktop", "com.brave.Browser.desktop"}},
        {"vivaldi", {"vivaldi-stable.desktop", "com.vivaldi.Vivaldi.desktop"}},
        {"opera", {"opera.desktop", "com.opera.Opera.desktop"}},
        {"yandex", {"yandex-browser.desktop", "ru.yandex.Browser.desktop"}},
        {"thorium", {"thorium-browser.desktop"}},
        {"chromium", {"chromium.desktop", "org.chromium.Chromium.desktop"}},
        {"firefox", {"firefox-esr.desktop", "firefox.desktop", "org.mozilla.firefox.desktop"}},
        {"waterfox", {"waterfox.desktop", "net.waterfox.waterfox.desktop"}},
        {"librewolf", {"librewolf.desktop", "io.gitlab.librewolf-community.desktop"}},
        {"zen", {"zen.desktop", "app.zen_browser.zen.desktop"}},
    };
    return table;
}

// Caps in bytes: 1 << 20 is 1 MiB for an entry, 8 << 20 is 8 MiB for an icon.
constexpr std::uintmax_t kEntryCap = 1u << 20;  // a desktop entry
constexpr std::uintmax_t kIconCap = 8u << 20;   // an icon file

// Desktop entries and icons are often links into a theme or a package's folder: followed, but what
// they lead to must be a regular file, read once without waiting on it.
std::optional<std::string> read_capped(const fs::path& path, std::uintmax_t cap) {
    // Only the bytes are kept, so callers see just present or absent.
    return read_left_file(path, LeftFileRead{.cap = cap, .follow_link = true}).bytes;
}

bool absolute_env(const char* name, fs::path& out) {
    const char* value = std::getenv(name);
    // Unset, empty or relative values are rejected and leave out unchanged.
    if (!value || value[0] != '/') return false;
    out = value;
    return true;
}

// $XDG_DATA_HOME (else ~/.local/share), then each absolute entry of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share).
std::vector<fs::path> data_dirs() {
    std::vector<fs::path> dirs;
    fs::path home_data;
    if (absolute_env("XDG_DATA_HOME", home_data)) {
        dirs.push_back(home_data);
    } else if (auto home = user_home_dir(); !home.empty()) {
        dirs.push_back(home / ".local/share");
    }
    const char* list = std::getenv("XDG_DATA_DIRS");
    // An unset or empty list falls back to the defaults; a set list with no absolute entries adds
    // nothing, e.g. "rel:/opt/share::" adds only /opt/share.
    std::string text = list && *list ? list : "/usr/local/share:/usr/share";
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, ':');) {
        if (!part.empty() && part[0] == '/') dirs.emplace_back(part);
    }
    return dirs;
}

// The Icon value of the [Desktop Entry] group.
std::optional<std::string> icon_of_entry(const std::string& text) {
    std::stringstream lines(text);
    bool in_group = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        // Only keys that begin with "Icon" inside the [Desktop Entry] group are looked at; other
        // groups' Icon keys are skipped.
        if (!in_group || !line.starts_with("Icon")) continue;
        auto rest = std::string_view(line).substr(4);
        auto eq = rest.find('=');
        if (eq == std::string_view::npos) continue;
        auto key_tail = rest.substr(0, eq);
        // Only spaces may sit between "Icon" and '=', so "Icon = x" is taken while "IconName=x"
        // and "Icon[de]=x" are skipped.
        if (key_tail.find_first_not_of(' ') != std::string_view::npos) continue;  // Icon[xx]=...
        auto value = rest.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        // The first plain Icon key decides: an empty value ends the search instead of looking
        // further.
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// Needs the 8-byte PNG signature plus at least one more byte.
bool is_png(const std::string& data) { return data.size() > 8 && data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }

std::optional<std::string> png_file(const fs::path& path) {
    auto data = read_capped(path, kIconCap);
    if (!data || !is_png(*data)) return std::nullopt;
    return data;
}

// "NxN" with equal sides; 0 otherwise.
int square_size(const std::string& name) {
    auto x = name.find('x');
    if (x == std::string::npos || name.substr(0, x) != name.substr(x + 1)) return 0;
    int size = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + x, size);
    return ec == std::errc() && end == name.data() + x ? size : 0;
}

std::optional<std::string> themed_icon(const std::string& name, const std::vector<fs::path>& dirs) {
    // A name is one file name; anything else is no themed icon.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    // Search order: 64x64 in each folder first, then every larger square size ascending across all
    // folders (the map is ordered by size, folders in order within a size), then pixmaps; sizes
    // under 64 are never used.
    const std::string file = name + ".png";
    std::map<int, std::vector<fs::path>> larger;
    for (const auto& dir : dirs) {
        fs::path theme = dir / "icons/hicolor";
        if (auto png = png_file(theme / "64x64/apps" / file)) return png;
        std::error_code ec;
        // A missing or unreadable theme folder sets ec and ends the listing quietly.
        for (fs::directory_iterator it(theme, ec), end; !ec && it != end; it.increment(ec)) {
            int size = square_size(it->path().filename().string());
            if (size > 64) larger[size].push_back(it->path() / "apps" / file);
        }
    }
    for (const auto& [size, paths] : larger)
        for (const auto& path : paths)
            if (auto png = png_file(path)) return png;
    for (const auto& dir : dirs)
        if (auto png = png_file(dir / "pixmaps" / file)) return png;
    return std::nullopt;
}

}  // namespace

// A browser can yield two roots: chrome gives <config>/google-chrome and
// ~/.var/app/com.google.Chrome/config/google-chrome, firefox gives ~/.mozilla/firefox and
// ~/.var/app/org.mozilla.firefox/.mozilla/firefox.
std::vector<DataRoot> data_roots() {
    std::vector<DataRoot> roots;
    fs::path home = user_home_dir();
    fs::path config = user_config_dir();
    for (const auto& row : kRoots) {
        const fs::path& base = row.base == Base::config ? config : home;
        // The native root is skipped when its base folder is empty; the Flatpak root needs only
        // the home folder.
        if (!base.empty()) roots.push_back({std::string(row.browser), base / row.relative});
        if (!row.flatpak.empty() && !home.empty()) {
            fs::path app = home / ".var/app" / row.flatpak;
            roots.push_back({std::string(row.browser),
                             row.base == Base::config ? app / "config" / row.relative : app / row.relative});
        }
    }
    return roots;
}

std::vector<std::string_view> desktop_entry_ids(std::string_view browser) {
    for (const auto& row : entry_table())
        if (row.browser == browser) return row.ids;
    // An unknown browser gives no ids, so program_icon_png answers nothing.
    return {};
}

std::optional<std::string> program_icon_png(std::string_view browser) {
    auto ids = desktop_entry_ids(browser);
    if (ids.empty()) return std::nullopt;
    auto dirs = data_dirs();
    for (auto id : ids) {
        for (const auto& dir : dirs) {
            auto entry = read_capped(dir / "applications" / std::string(id), kEntryCap);
            if (!entry) continue;
            auto icon = icon_of_entry(*entry);
            // The first entry read ends the search; one without a usable Icon value gives nothing
            // rather than trying later folders or ids.
            if (!icon) return std::nullopt;
            // icon_of_entry never returns an empty value, so the first character exists; an
            // absolute path is used as is and must be a PNG.
            if ((*icon)[0] == '/') return png_file(*icon);
            std::string name = *icon;
            // A trailing ".png" is dropped because themed_icon appends it: "chrome.png" is looked
            // up as chrome.png, not chrome.png.png.
            if (name.ends_with(".png")) name.resize(name.size() - 4);
            return themed_icon(name, dirs);
        }
    }
    return std::nullopt;
}

}  // namespace brisklet::platform::browsers
