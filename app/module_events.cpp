/*
 * Maps module events to tray, pet-alert and break reactions, and forwards each event to the pages.
 * match_reaction picks a reaction by module and event name and copies out the payload fields it
 * needs, through helpers that treat a missing or mistyped field as absent. forward_module_event
 * queues a match on the reaction worker, then emits the event to every page. On that worker,
 * run_reaction hands each kind to its tray or breaks handler.
 */
#include "app/module_events.h"

#include <cstdio>
#include <limits>

#include "app/reactions.h"
#include "app/tray.h"

namespace brisklet::app {
namespace {

Reaction of(Reaction::Kind kind) {
    Reaction r;
    r.kind = kind;
    return r;
}

// Null both for a payload that is no object and for a missing field, so callers treat the two
// alike.
const Json* member(const Json& payload, std::string_view name) {
    if (!payload.is_object()) return nullptr;
    const auto it = payload.find(name);
    return it == payload.end() ? nullptr : &*it;
}

// Only a real boolean counts: "true" as text or the number 1 gives the fallback.
bool bool_or(const Json& payload, std::string_view name, bool fallback) {
    const Json* m = member(payload, name);
    return m && m->is_boolean() ? m->get<bool>() : fallback;
}

bool is_true(const Json& payload, std::string_view name) { return bool_or(payload, name, false); }

// A non-negative integer held as such (no fraction, no sign).
std::optional<std::uint64_t> whole_number(const Json& payload, std::string_view name) {
    const Json* m = member(payload, name);
    if (!m) return std::nullopt;
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    // A signed integer is taken when it is zero or more, so 5 gives 5 and -5 gives nothing.
    // Fractional numbers also give nothing.
    if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::string> text(const Json& payload, std::string_view name) {
    const Json* m = member(payload, name);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

Reaction focus(const Json& payload) {
    Reaction r = of(Reaction::Kind::focus);
    r.active = is_true(payload, "active");
    const auto minutes = whole_number(payload, "minutes_left");
    // A count above the 32-bit maximum, such as 4294967296, leaves minutes_left empty rather than
    // wrapping.
    if (minutes && *minutes <= std::numeric_limits<std::uint32_t>::max())
        r.minutes_left = static_cast<std::uint32_t>(*minutes);
    return r;
}

Reaction startup_new(const Json& payload) {
    Reaction r = of(Reaction::Kind::startup_new);
    const Json* items = member(payload, "items");
    if (items && items->is_array()) {
        for (const Json& item : *items) {
            // Each item gives its "app_name" if that is text, else its "label". An item with
            // neither, or one that is no object, adds no name.
            if (auto name = text(item, "app_name")) r.names.push_back(std::move(*name));
            else if (auto label = text(item, "label")) r.names.push_back(std::move(*label));
        }
    }
    // A missing or non-boolean "pet_alert" means the pet alerts.
    r.pet_alert = bool_or(payload, "pet_alert", true);
    return r;
}

Reaction nap(const Json& payload) {
    Reaction r = of(Reaction::Kind::nap);
    // An inactive nap leaves r.nap at its default.
    if (!is_true(payload, "active")) return r;
    // A whole "ends_at" means a nap until that time. Without one, or when it is negative or
    // fractional, the nap lasts until woken.
    if (const auto end = whole_number(payload, "ends_at")) r.nap = {tray::NapKind::until_time, *end};
    else r.nap = {tray::NapKind::until_woken, 0};
    return r;
}

Reaction awake(const Json& payload) {
    Reaction r = of(Reaction::Kind::awake);
    if (!is_true(payload, "active")) return r;
    const std::string mode = text(payload, "mode").value_or("");
    using tray::AwakeMode;
    // Unknown or missing modes fall to until_stopped, and "minutes" without a usable "ends_at"
    // ends at 0.
    if (mode == "minutes") r.awake = {AwakeMode::minutes, whole_number(payload, "ends_at").value_or(0)};
    else if (mode == "downloads") r.awake = {AwakeMode::until_downloads, 0};
    else if (mode == "idle") r.awake = {AwakeMode::until_idle, 0};
    else r.awake = {AwakeMode::until_stopped, 0};
    r.awake.display_only = is_true(payload, "display_only");
    return r;
}

Reaction copy_of(Reaction::Kind kind, const Json& payload) {
    Reaction r = of(kind);
    r.payload = payload;
    return r;
}

}  // namespace

std::optional<Reaction> match_reaction(std::string_view module, std::string_view name, const Json& payload) {
    using K = Reaction::Kind;
    if (module == "reminder.break") {
        if (name == "focus") return focus(payload);
        if (name == "break") return copy_of(K::break_start, payload);
        if (name == "break_end") return of(K::break_end);
    } else if (module == "privacy.camera_mic") {
        if (name == "state") return copy_of(K::camera_mic, payload);
    } else if (module == "app.update") {
        // An update event needs a text "version"; otherwise it starts nothing.
        if (name != "available") return std::nullopt;
        auto version = text(payload, "version");
        if (!version) return std::nullopt;
        Reaction r = of(K::update_available);
        r.version = std::move(*version);
        return r;
    } else if (module == "autostart.watch") {
        if (name == "new") return startup_new(payload);
        if (name == "acknowledged") return of(K::startup_acknowledged);
    } else if (module == "pet.desktop") {
        if (name == "nap") return nap(payload);
    } else if (module == "power.awake") {
        if (name == "state") return awake(payload);
    }
    return std::nullopt;
}

void run_reaction(App& app, Reaction r) {
    using K = Reaction::Kind;
    switch (r.kind) {
    case K::focus: return tray::on_focus_changed(app, r.active, r.minutes_left);
    case K::break_start: return breaks::on_break_start(app, std::move(r.payload));
    case K::break_end: return breaks::on_break_end(app);
    case K::camera_mic: return tray::on_camera_mic(app, std::move(r.payload));
    case K::update_available: return tray::on_update_available(app, std::move(r.version));
    case K::startup_new: return tray::on_startup_items(app, std::move(r.names), r.pet_alert);
    case K::startup_acknowledged: return tray::on_startup_acknowledged(app);
    case K::nap: return tray::on_nap_state(app, r.nap);
    case K::awake: return tray::on_awake_state(app, r.awake);
    }
}

void forward_module_event(App& app, std::string module, std::string name, Json payload) {
    // Matched before anything is moved. match_reaction reads module, name and payload, and break
    // and camera reactions copy the payload, which is moved into the message below.
    if (auto reaction = match_reaction(module, name, payload)) {
        // Queued, so that the sink never waits and each reaction runs after the one before it
        // (a break's end after its start). A reaction needs only the App, which lasts the whole run.
        app.state.reaction_worker->post([&app, r = std::move(*reaction)]() mutable { run_reaction(app, std::move(r)); });
    }
    Json message = Json::object();
    message["module"] = std::move(module);
    message["name"] = std::move(name);
    message["payload"] = std::move(payload);
    app.shell.emit_all("module-event", std::move(message));
}

// The function captures the App by reference, so the App must outlive every holder of the sink.
EventSink make_event_sink(App& app) {
    return std::make_shared<const std::function<void(std::string, std::string, Json)>>(
        [&app](std::string module, std::string name, Json payload) {
            forward_module_event(app, std::move(module), std::move(name), std::move(payload));
        });
}

}  // namespace brisklet::app
