// Power requests over D-Bus: the system kind is a logind inhibitor lock (held as a file
// descriptor), the display kind a screen-saver inhibition (released by its cookie) or, on a
// desktop without a screen-saver service, a suspension of the X server's screen saver.
#include "platform/power_request.h"

#include "platform/linux/screen_saver_suspend.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace brisklet::platform {
namespace {

// Bound on each blocking D-Bus call made while taking or dropping a request, so a service that
// does not answer stalls set or clear for at most five seconds.
constexpr int kCallTimeoutMs = 5000;
// Given as the requester's name in both the logind and the screen-saver Inhibit calls.
constexpr const char* kWho = "Brisklet";

// Takes ownership of the error and frees it, so callers must not touch it afterwards. A null error
// gives a fixed message. The remote-error prefix is stripped first so the text is the service's
// own message.
std::string take_error_text(GError* error) {
    if (error && g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    std::string text = error && error->message ? error->message : "unknown D-Bus error";
    if (error) g_error_free(error);
    return text;
}

// A connection of its own, so that closing it ends anything the bus ties to it.
GDBusConnection* open_bus(GBusType type, std::string& error_text) {
    GError* error = nullptr;
    // The address is resolved here so a new connection can be built from it below, rather than
    // taking the process-wide one that g_bus_get_sync shares.
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (!address) {
        error_text = take_error_text(error);
        return nullptr;
    }
    // The message-bus flag makes the connection register with the bus, without which calls to
    // named services such as logind would not be routed.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_free(address);
    if (!bus) error_text = take_error_text(error);
    // Keeps the process running when this connection closes, whether close_bus closes it or the
    // bus drops it.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// Takes the pointer by reference and nulls it, so callers' open checks read false afterwards and a
// second call does nothing. Closing before unref ends the connection now, even if another
// reference is still held.
void close_bus(GDBusConnection*& bus) {
    if (!bus) return;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
}

// Holds at most one sleep lock and one display inhibition. A set of a kind already held succeeds
// without a new call, and clear of a kind not held does nothing.
class DbusPowerRequest final : public PowerRequest {
public:
    explicit DbusPowerRequest(std::string reason) : reason_(std::move(reason)) {}
    // Releases whatever is still held, so dropping the object ends both kinds of request.
    ~DbusPowerRequest() override {
        clear(PowerKind::display);
        clear(PowerKind::system);
    }

    // The display kind tries the screen-saver service first and falls back to the X server
    // suspension. It fails only when both fail, joining their messages with "; ".
    std::optional<PowerFailure> set(PowerKind kind) override {
        if (kind == PowerKind::system) {
            if (auto error = inhibit_sleep()) return PowerFailure{std::move(*error)};
            return std::nullopt;
        }
        auto service_error = inhibit_screen_saver();
        if (!service_error) return std::nullopt;
        auto server_error = x_hold_.hold();
        if (!server_error) return std::nullopt;
        return PowerFailure{*service_error + "; " + *server_error, true};
    }

    void clear(PowerKind kind) override {
        if (kind == PowerKind::system) {
            // Closing the descriptor is what gives the logind lock back.
            if (lock_fd_ >= 0) ::close(lock_fd_);
            lock_fd_ = -1;
            // After a successful inhibit_sleep the connection is already closed and this does
            // nothing.
            close_bus(system_bus_);
            return;
        }
        // The X hold is dropped first. UnInhibit errors are ignored because the session connection
        // is closed right after in any case.
        x_hold_.release();
        if (session_bus_ && cookie_) {
            GVariant* reply = g_dbus_connection_call_sync(
                session_bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", *cookie_), nullptr,
                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        }
        cookie_.reset();
        close_bus(session_bus_);
    }

private:
    std::optional<std::string> inhibit_sleep() {
        // A lock already held counts as success without asking logind again.
        if (lock_fd_ >= 0) return std::nullopt;
        std::string error_text;
        // Reuses an open system connection, else opens one; if opening fails, open_bus's text is
        // returned.
        if (!system_bus_ && !(system_bus_ = open_bus(G_BUS_TYPE_SYSTEM, error_text))) return error_text;
        GError* error = nullptr;
        GUnixFDList* fds = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            system_bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Inhibit", g_variant_new("(ssss)", "sleep:idle", kWho, reason_.c_str(), "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
        // The connection is closed on failure so the next attempt starts with a new one.
        if (!reply) {
            close_bus(system_bus_);
            return take_error_text(error);
        }
        gint32 index = -1;
        // The reply carries an index into the descriptor list that came with it, not the
        // descriptor itself.
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        // g_unix_fd_list_get returns a duplicate, so unreffing the list below does not close the
        // lock.
        int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fds) g_object_unref(fds);
        // A missing list leaves error unset, hence the fixed message. A bad index sets error and
        // its text is returned.
        if (fd < 0) {
            close_bus(system_bus_);
            return error ? take_error_text(error) : std::string("no inhibitor lock was handed back");
        }
        lock_fd_ = fd;
        // The lock lives in the descriptor: the connection is not needed any more.
        close_bus(system_bus_);
        return std::nullopt;
    }

    std::optional<std::string> inhibit_screen_saver() {
        // A hold by either path counts, so a display request that fell back to the X server does
        // not ask the service again.
        if (cookie_ || x_hold_.held()) return std::nullopt;
        std::string error_text;
        // Opens the session connection only when none is open yet.
        if (!session_bus_ && !(session_bus_ = open_bus(G_BUS_TYPE_SESSION, error_text))) return error_text;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            session_bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
            "Inhibit", g_variant_new("(ss)", kWho, reason_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            kCallTimeoutMs, nullptr, &error);
        if (!reply) {
            close_bus(session_bus_);
            return take_error_text(error);
        }
        guint32 cookie = 0;
        g_variant_get(reply, "(u)", &cookie);
        g_variant_unref(reply);
        // Kept for UnInhibit. Its presence also marks the display kind as held.
        cookie_ = cookie;
        // The connection stays open: screen savers end an inhibition when its connection goes.
        return std::nullopt;
    }

    std::string reason_;
    // Open only during inhibit_sleep; null otherwise.
    GDBusConnection* system_bus_ = nullptr;
    // Open for as long as cookie_ is set.
    GDBusConnection* session_bus_ = nullptr;
    // -1 when no sleep lock is held.
    int lock_fd_ = -1;
    std::optional<guint32> cookie_;
    ScreenSaverSuspend x_hold_;  // where no screen-saver service answers
};

}  // namespace

// The reason is copied into an owned string because the view may not outlive the call.
std::unique_ptr<PowerRequest> create_power_request(std::string_view reason) {
    return std::make_unique<DbusPowerRequest>(std::string(reason));
}

namespace {

// Shorter bound for the read-only queries behind display_kept_on.
constexpr int kQueryTimeoutMs = 1000;

std::optional<bool> session_idle_inhibited() {
    // Shared connection from g_bus_get_sync; the unref below only drops this reference.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    // NO_AUTO_START keeps the query from launching the session manager. Any failure, including a
    // missing service, gives nothing.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                                                  "org.gnome.SessionManager", "IsInhibited", g_variant_new("(u)", 8u),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kQueryTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    gboolean inhibited = FALSE;
    g_variant_get(reply, "(b)", &inhibited);
    g_variant_unref(reply);
    return inhibited != FALSE;
}

// True when any inhibitor is in block mode and names idle among its kinds. For example, what
// "sleep:idle" with mode "block" counts, while the same with mode "delay" does not.
std::optional<bool> logind_idle_blocked() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", "ListInhibitors", nullptr,
                                                  G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kQueryTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    GVariantIter* items = nullptr;
    g_variant_get(reply, "(a(ssssuu))", &items);
    const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    guint32 uid = 0, pid = 0;
    bool blocked = false;
    // &s borrows the strings from the reply, and g_variant_iter_loop releases each entry's values
    // before the next, so the pointers are valid only inside the loop.
    while (g_variant_iter_loop(items, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
        std::string_view kinds = what ? what : "";
        if (std::string_view(mode ? mode : "") == "block" && kinds.find("idle") != std::string_view::npos)
            blocked = true;
    }
    g_variant_iter_free(items);
    g_variant_unref(reply);
    return blocked;
}

}  // namespace

// The session manager's answer wins when it gives one, even false. Logind is asked only when the
// session manager cannot be, and false is the result when neither answers.
bool display_kept_on() {
    if (auto session = session_idle_inhibited()) return *session;
    return logind_idle_blocked().value_or(false);
}

}  // namespace brisklet::platform
