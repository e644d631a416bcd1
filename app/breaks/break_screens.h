#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/shell/shell.h"

// The break screens: on "break" the pet is hidden and a window per monitor (or one corner card
// for a light break) shows the break page; on "break_end" they close and the pet comes back.
namespace brisklet::app::breaks {

inline constexpr std::string_view kWindowPrefix = "break-";
inline constexpr std::string_view kCardLabel = "break-card";
inline constexpr double kCardHeight = 148;
inline constexpr double kCardWidthWithLing = 440;
inline constexpr double kCardWidthPlain = 360;
inline constexpr double kCardInset = 16;  // from the work area's bottom-right corner

struct CardSize {
    double width = 0;
    double height = 0;
};

// The "break" payload as the page needs it; missing or mistyped fields take their defaults.
struct BreakRequest {
    std::string intensity = "medium";
    std::string reason = "sitting";
    std::uint64_t seconds = 180;
    std::uint64_t skip_after = 0;
    std::uint64_t sat_minutes = 45;
};
BreakRequest read_break_payload(const Json& payload);

// The page's query: intensity, reason, seconds, skip, sat, ling and lang in this order, each
// value percent-encoded; then "solid=1" when the page should paint opaque backgrounds.
std::string break_query(const BreakRequest& request, std::string_view ling, std::string_view language,
                        bool solid = false);

// Whether WebKitGTK paints without GPU compositing, by the values of its environment switches
// WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE (null when unset). It then
// blends each update of a transparent view over the last frame: a translucent backdrop thickens
// where it repaints and an old digit of the countdown stays faintly under the new one.
bool views_blend_updates(const char* disable_dmabuf, const char* disable_compositing);

// Where a break window goes, in logical pixels: the whole monitor, or a card inside the
// bottom-right corner of its work area.
shell::Rect window_rect(const shell::MonitorInfo& monitor, std::optional<CardSize> card);

// The display's primary monitor, else the one that holds the desktop origin; none without either.
std::optional<shell::MonitorInfo> primary_monitor(const std::vector<shell::MonitorInfo>& monitors);

// The form the break shows when the pet is on screen: the stored `form` choice of the pet, or
// the built-in form when that one cannot serve its "form.json". `can_serve` answers for a form id.
std::string break_ling(const std::optional<std::string>& stored_form, const std::function<bool(std::string_view)>& can_serve);

// Main thread: closes an old break's windows, then opens this one's.
void open_break_windows(App& app, const std::string& intensity, const std::string& query, CardSize card);
// Main thread: destroys every window whose label begins with "break-".
void close_break_windows(App& app);

}  // namespace brisklet::app::breaks
