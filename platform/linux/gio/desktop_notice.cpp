/*
 * Shows a desktop notification over the session bus without blocking the caller. The texts are
 * copied into a heap Notice and handed to the default main context, which fetches the bus
 * asynchronously. on_bus then sends Notify with no icon, actions or hints and the server's default
 * expiry, and deletes the Notice whether or not the bus was reached.
 */
#include "platform/desktop_notice.h"

#include <gio/gio.h>

namespace brisklet::platform {
namespace {

constexpr int kCallTimeoutMs = 5000;

struct Notice {
    std::string app_name, title, body;
};

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    Notice* notice = static_cast<Notice*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus) {
        // No reply callback: the call is sent and its answer ignored.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify",
                               g_variant_new("(susssasa{sv}i)", notice->app_name.c_str(), 0u, "",
                                             notice->title.c_str(), notice->body.c_str(), nullptr, nullptr, -1),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
        g_object_unref(bus);
    }
    delete notice;
}

gboolean send_from_loop(gpointer data) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, data);
    return G_SOURCE_REMOVE;
}

}  // namespace

void show_desktop_notice(const std::string& app_name, const std::string& title, const std::string& body) {
    g_main_context_invoke(nullptr, send_from_loop, new Notice{app_name, title, body});
}

}  // namespace brisklet::platform
