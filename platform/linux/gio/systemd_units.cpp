/*
 * Reports whether a systemd unit is active by asking the user or system manager over D-Bus.
 * GetUnit turns the unit name into an object path, then that unit's ActiveState property is read
 * and compared with "active". A unit the manager has not loaded gives false, and a bus, manager or
 * property that cannot be reached gives nothing.
 */
#include "platform/systemd_units.h"

#include <cstring>

#include <gio/gio.h>

namespace brisklet::platform {

std::optional<bool> systemd_unit_active(bool user, const std::string& unit) {
    GError* error = nullptr;
    // Shared connection; unreffing it later only drops this reference.
    GDBusConnection* bus = g_bus_get_sync(user ? G_BUS_TYPE_SESSION : G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return std::nullopt;
    }
    constexpr const char* kName = "org.freedesktop.systemd1";
    GVariant* reply = g_dbus_connection_call_sync(bus, kName, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                                  "GetUnit", g_variant_new("(s)", unit.c_str()), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (!reply) {
        // A unit the manager has not loaded does not run.
        gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
        // Only NoSuchUnit means not loaded. Any other error, such as a timeout, gives nothing.
        bool not_loaded = remote && std::strcmp(remote, "org.freedesktop.systemd1.NoSuchUnit") == 0;
        g_free(remote);
        g_clear_error(&error);
        g_object_unref(bus);
        if (not_loaded) return false;
        return std::nullopt;
    }
    const gchar* path = nullptr;
    // &o borrows the path from reply, so reply is unreffed only after the property call that uses
    // it.
    g_variant_get(reply, "(&o)", &path);
    GVariant* state = g_dbus_connection_call_sync(
        bus, kName, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.systemd1.Unit", "ActiveState"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_variant_unref(reply);
    g_object_unref(bus);
    if (!state) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(state, "(v)", &value);
    std::optional<bool> out;
    // Any other state, such as "activating" or "failed", gives false. A value that is not a string
    // gives nothing.
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        out = std::strcmp(g_variant_get_string(value, nullptr), "active") == 0;
    }
    if (value) g_variant_unref(value);
    g_variant_unref(state);
    return out;
}

}  // namespace brisklet::platform
