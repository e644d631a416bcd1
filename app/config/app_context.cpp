#include "app/config/app_context.h"

#include <charconv>

namespace brisklet::config {
namespace {

// A scheme in both forms a page may reach it by: "asset:" and "http://asset.localhost".
std::string scheme_sources(std::string_view scheme) {
    return std::string(scheme) + ": http://" + std::string(scheme) + ".localhost";
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

WindowEntry main_window_entry() {
    WindowEntry main;
    main.label = "main";
    main.page = "index.html";
    main.title = std::string(kProductName);
    main.width = 880;
    main.height = 620;
    main.min_width = 520;
    main.min_height = 420;
    main.create_at_start = false;
    main.cpu_painting_without_gpu = true;
    return main;
}

// The quick search panel: a frameless see-through bar kept above the others, without a taskbar
// entry, built hidden and shown by its shortcut.
WindowEntry quick_window_entry() {
    WindowEntry quick;
    quick.label = "quick";
    quick.page = "quick.html";
    quick.title = std::string(kProductName);
    quick.width = 720;
    quick.height = 64;
    quick.decorations = false;
    quick.shadow = false;
    quick.transparent = true;
    quick.skip_taskbar = true;
    quick.always_on_top = true;
    quick.maximizable = false;
    quick.minimizable = false;
    quick.visible = false;
    return quick;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (v.build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(text.substr(dash + 1));
        if (v.pre_release.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

const WindowEntry* AppContext::window(std::string_view label) const {
    for (const auto& entry : windows)
        if (entry.label == label) return &entry;
    return nullptr;
}

std::string content_security_policy() {
    const std::string asset = scheme_sources("asset");
    const std::string ling = scheme_sources("ling");
    const std::string ipc = scheme_sources("ipc");
    // The loopback media server answers only its windows' tokens, for their admitted files. Media
    // play from it (the web view's player takes no asset URL), and a whole large file is read from
    // it: the asset scheme hands a page a file only in WebKit's small reads.
    const std::string media = "http://127.0.0.1:*";
    return "default-src 'self'; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: " + asset + " " + ling + " " + media + "; "
           "media-src " + asset + " " + media + "; "
           // No page frames anything: a file is read as data and shown by the page itself.
           "frame-src 'none'; "
           "connect-src 'self' " + ipc + " " + asset + " " + ling + " " + media;
}

Result<AppContext> build_context(const AssetTable& assets) {
    AppContext context;
    context.identity.product_name = std::string(kProductName);
    context.identity.version = std::string(kVersion);
    const auto version = parse_semantic_version(kVersion);
    if (!version) return Message("error.config.build").with("detail", "version");
    context.identity.parsed_version = *version;
    context.identity.identifier = "com.brisklet.desktop";
    context.identity.package_name = "brisklet-app";
    context.identity.description = "The Brisklet desktop shell: windows, pages, tray and IPC";
    context.windows.push_back(main_window_entry());
    context.windows.push_back(quick_window_entry());
    context.content_security_policy = content_security_policy();
    context.permissions = default_permissions();
    context.assets = &assets;
    return context;
}

}  // namespace brisklet::config
