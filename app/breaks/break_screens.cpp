/*
 * Opens and closes the break screens. A break event runs start_break on the host worker: under the
 * host lock it hides the pet and reads its form choice and the language, then it builds the page
 * query and posts open_break_windows to the main loop. That function closes any earlier break
 * windows, then opens either one corner card on the primary monitor or one full-screen window per
 * monitor. A break end posts the closing and lets the pet come back.
 */
#include "app/breaks/break_screens.h"

#include <cstdio>
#include <cstdlib>

#include "app/call_failure.h"
#include "app/i18n/i18n.h"
#include "modules/pet/form.h"
#include "app/main_window.h"
#include "app/reactions.h"
#include "base/text.h"

namespace brisklet::app::breaks {
namespace {

// Reads a non-negative whole number. Absent keys, negatives, fractions and other types give
// nullopt, so the caller keeps its default: {"seconds": -5} keeps 180, while {"seconds": 60} gives
// 60.
std::optional<std::uint64_t> whole(const Json& payload, const char* key) {
    if (!payload.is_object() || !payload.contains(key)) return std::nullopt;
    const Json& v = payload[key];
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// True when the monitor covers the desktop point (0,0). Its right and bottom edges are exclusive,
// so bounds {-1920, 0, 1920, 1080} do not hold it while {0, 0, 1920, 1080} do.
bool holds_origin(const shell::MonitorInfo& m) {
    const shell::Rect& b = m.bounds;
    return b.x <= 0 && b.y <= 0 && 0 < b.x + b.width && 0 < b.y + b.height;
}

// The query gets primary=1 when carries is set and primary=0 otherwise. A window that fails to
// open is only reported on standard error, and the caller goes on with the other monitors.
void open_one(App& app, std::string label, const std::string& query, bool carries, shell::Rect rect, bool focus) {
    shell::FloatingWindow window;
    window.label = std::move(label);
    window.page = "break.html?" + query + "&primary=" + (carries ? "1" : "0");
    window.title = app.context.identity.product_name;
    window.rect = rect;
    window.focus = focus;
    Status opened = app.shell.open_floating_window(window);
    if (opened.ok()) return;
    std::fprintf(stderr, "could not open the break screen: %s\n", opened.error().display().c_str());
    std::fflush(stderr);
}

}  // namespace

BreakRequest read_break_payload(const Json& payload) {
    BreakRequest r;
    if (payload.is_object() && payload.contains("intensity") && payload["intensity"].is_string())
        r.intensity = payload["intensity"].get<std::string>();
    if (payload.is_object() && payload.contains("reason") && payload["reason"] == "focus") r.reason = "focus";
    r.seconds = whole(payload, "seconds").value_or(r.seconds);
    r.skip_after = whole(payload, "skip_after").value_or(r.skip_after);
    r.sat_minutes = whole(payload, "sat_minutes").value_or(r.sat_minutes);
    return r;
}

std::string break_query(const BreakRequest& r, std::string_view ling, std::string_view language, bool solid) {
    return "intensity=" + percent_encode(r.intensity) + "&reason=" + percent_encode(r.reason) +
           "&seconds=" + std::to_string(r.seconds) + "&skip=" + std::to_string(r.skip_after) +
           "&sat=" + std::to_string(r.sat_minutes) + "&ling=" + percent_encode(ling) +
           "&lang=" + percent_encode(language) + (solid ? "&solid=1" : "");
}

bool views_blend_updates(const char* disable_dmabuf, const char* disable_compositing) {
    const auto on = [](const char* value) { return value && std::string_view(value) != "0"; };
    return on(disable_dmabuf) || on(disable_compositing);
}

shell::Rect window_rect(const shell::MonitorInfo& monitor, std::optional<CardSize> card) {
    // A scale factor of zero or below counts as 1. Example: a work area of {0, 0, 3840, 2160} at
    // scale 2 with a 440 by 148 card gives x = 1920 - 440 - 16 = 1464 and y = 1080 - 148 - 16 =
    // 916.
    const double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1;
    if (card) {
        const shell::Rect& w = monitor.work_area;
        return {w.x / s + w.width / s - card->width - kCardInset, w.y / s + w.height / s - card->height - kCardInset,
                card->width, card->height};
    }
    const shell::Rect& b = monitor.bounds;
    return {b.x / s, b.y / s, b.width / s, b.height / s};
}

std::optional<shell::MonitorInfo> primary_monitor(const std::vector<shell::MonitorInfo>& monitors) {
    // The first monitor flagged primary wins; the origin test is used only when none is flagged.
    for (const auto& m : monitors)
        if (m.primary) return m;
    for (const auto& m : monitors)
        if (holds_origin(m)) return m;
    return std::nullopt;
}

std::string break_ling(const std::optional<std::string>& stored_form, const std::function<bool(std::string_view)>& can_serve) {
    // Without a stored choice, an empty id is put to can_serve; any refused id falls back to the
    // built-in form.
    std::string ling = stored_form.value_or("");
    if (!can_serve(ling)) ling = std::string(modules::pet::kBuiltinFormId);
    return ling;
}

void open_break_windows(App& app, const std::string& intensity, const std::string& query, CardSize card) {
    // kCardLabel starts with kWindowPrefix, so this also removes an earlier card before any label
    // is reused.
    close_break_windows(app);
    std::vector<shell::MonitorInfo> monitors = app.shell.monitors();
    std::optional<shell::MonitorInfo> primary = primary_monitor(monitors);
    if (intensity == "light") {
        // A light break opens nothing when no primary monitor is found, and its card takes no
        // focus.
        if (!primary) return;
        open_one(app, std::string(kCardLabel), query, true, window_rect(*primary, card), false);
        return;
    }
    if (monitors.empty() && primary) monitors.push_back(*primary);
    for (std::size_t n = 0; n < monitors.size(); ++n) {
        const shell::MonitorInfo& m = monitors[n];
        // A monitor counts as primary when its origin matches the primary one's; only that window
        // gets primary=1 and the focus.
        const bool carries = primary && m.bounds.x == primary->bounds.x && m.bounds.y == primary->bounds.y;
        open_one(app, std::string(kWindowPrefix) + std::to_string(n), query, carries, window_rect(m, std::nullopt),
                 carries);
    }
}

void close_break_windows(App& app) { app.shell.close_windows_with_prefix(kWindowPrefix); }

namespace {

void start_break(App& app, const Json& payload) {
    bool pet_shown = false;
    std::optional<std::string> stored_form;
    std::string language;
    {
        // The host lock covers only hiding the pet and reading the settings; the form files below
        // are read after it is released. The set_active call is a background one, so a
        // switched-off pet module raises no notice.
        auto lock = app.lock_host();
        ModuleHost& host = app.host();
        pet_shown = pet_shown_in_mode(host);
        if (pet_shown) {
            (void)call_showing_failure(host, "pet.desktop", "set_active", Json{{"active", false}}, false);
            const auto& modules = host.settings().modules;
            if (auto pet = modules.find("pet.desktop"); pet != modules.end()) {
                if (auto form = pet->second.choices.find("form"); form != pet->second.choices.end())
                    stored_form = form->second;
            }
        }
        language = std::string(i18n::resolve_language(host.settings().language));
    }
    std::string ling;
    if (pet_shown) {
        const std::filesystem::path lings = app.state.platform->data_dir() / "lings";
        ling = break_ling(stored_form, [&](std::string_view id) {
            return modules::pet::read_form_file(lings, id, modules::pet::kFormManifestName).has_value();
        });
    }
    BreakRequest request = read_break_payload(payload);
    // Opaque backgrounds where a translucent one would keep traces of earlier frames.
    const bool solid =
        views_blend_updates(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"));
    std::string query = break_query(request, ling, language, solid);
    // ling stays empty when the pet is not shown, which picks the narrower plain card.
    CardSize card{ling.empty() ? kCardWidthPlain : kCardWidthWithLing, kCardHeight};
    (void)app.shell.post([&app, intensity = request.intensity, query = std::move(query), card] {
        open_break_windows(app, intensity, query, card);
    });
}

}  // namespace

// Both on the host worker, in the order the events came: the windows a start opens are posted
// to the main loop before the end's closing is.
void on_break_start(App& app, Json payload) {
    app.on_host_worker([&app, payload = std::move(payload)] { start_break(app, payload); });
}

void on_break_end(App& app) {
    app.on_host_worker([&app] {
        (void)app.shell.post([&app] {
            close_break_windows(app);
            app.shell.restore_focus();  // the window the break screen took the focus from
        });
        // The host is locked only after the closing is posted; sync_pet_active then sets the pet's
        // active state again after the start turned it off.
        auto lock = app.lock_host();
        sync_pet_active(app.host());
    });
}

}  // namespace brisklet::app::breaks
