#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/asset_table.h"
#include "app/config/permissions.h"
#include "core/product.h"
#include "core/result.h"

namespace brisklet::config {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct AppIdentity {
    std::string product_name;
    std::string version;
    SemanticVersion parsed_version;
    std::string identifier;
    std::string package_name;
    std::string description;
};

// A window declared up front; the shell builds it from this entry when asked, by label.
struct WindowEntry {
    std::string label;
    std::string page;  // a page of the embedded front end
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool create_at_start = false;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, shadow = true;
    bool visible = true, focus = true, focusable = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool file_drop = true;
    bool incognito = false;
    bool zoom_hotkeys = false;
    bool javascript = true;
    // The preview window: the web view lies in an overlay for native child areas, the window and
    // the view share one background colour (0xRRGGBB), media may play without a gesture.
    bool native_overlay = false;
    std::optional<std::uint32_t> background;
    bool autoplay = false;
    // An opaque page without media: painted on the CPU where the machine has no GPU render node,
    // since compositing through the software rasteriser only delays its first frame.
    bool cpu_painting_without_gpu = false;
};

// Everything the shell needs before its loop starts; fixed at build time.
struct AppContext {
    AppIdentity identity;
    std::vector<WindowEntry> windows;
    std::string content_security_policy;
    PermissionTable permissions;
    const AssetTable* assets = nullptr;

    const WindowEntry* window(std::string_view label) const;
};

inline constexpr std::string_view kProductName = "Brisklet";
inline constexpr std::string_view kVersion = product::kVersion;
inline constexpr std::string_view kChannel = product::kChannel;

// The policy sent with every page: six directives, the custom schemes in both of their forms.
std::string content_security_policy();

// Builds the context around the prepared asset table; fails only if a compiled-in value is bad.
Result<AppContext> build_context(const AssetTable& assets);

}  // namespace brisklet::config
