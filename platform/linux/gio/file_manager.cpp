#include "platform/file_manager.h"

#include <gio/gio.h>

namespace brisklet::platform {

namespace {

constexpr const char* kShowItems = "org.freedesktop.FileManager1.ShowItems";

// The bus's own text, or `fallback` when it gave none.
SysError bus_failure(GError*& error, const char* fallback) {
    SysError out{kShowItems, "", 0, error ? error->message : fallback};
    g_clear_error(&error);
    return out;
}

}  // namespace

SysStatus file_manager_show_items(const std::vector<std::string>& uris) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return bus_failure(error, "no session bus");
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
    // Starting a file manager through bus activation can take a moment; give it a few seconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return bus_failure(error, "no answer");
    g_variant_unref(reply);
    return {};
}

}  // namespace brisklet::platform
