#include "platform/file_manager.h"

#include <gio/gio.h>

#include <cerrno>

#include "platform/linux/gio/context_wait.h"

namespace brisklet::platform {

namespace {

constexpr const char* kShowItems = "org.freedesktop.FileManager1.ShowItems";
// Starting a file manager through bus activation can take a moment.
constexpr int kCallTimeoutMs = 5000;

// The bus's own text, or `fallback` when it gave none.
SysError bus_failure(GError*& error, const char* fallback) {
    if (error && g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    SysError out{kShowItems, "", 0, error ? error->message : fallback};
    g_clear_error(&error);
    return out;
}

struct Call {
    std::vector<std::string> uris;
    GMainContext* context = nullptr;
    bool done = false;
    GError* error = nullptr;
};

void on_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &call->error);
    if (reply) g_variant_unref(reply);
    call->done = true;
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, &call->error);
    if (!bus) {
        call->done = true;
        return;
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& uri : call->uris) g_variant_builder_add(&list, "s", uri.c_str());
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &list, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_reply, call);
    g_object_unref(bus);
}

}  // namespace

SysStatus file_manager_show_items(const std::vector<std::string>& uris) {
    // Asynchronous calls answered on a context of this thread's own. The call's timeout bounds
    // the wait; the deadline also covers reaching the bus. Left behind when the deadline passes:
    // the call may still answer into it.
    auto* call = new Call;
    call->uris = uris;
    call->context = g_main_context_new();
    g_main_context_push_thread_default(call->context);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call);
    const bool done = turn_until_done(call->context, &call->done, std::chrono::milliseconds(kCallTimeoutMs + 1000));
    g_main_context_pop_thread_default(call->context);
    if (!done) return SysError{kShowItems, "", ETIMEDOUT, "no answer"};
    g_main_context_unref(call->context);
    GError* error = call->error;
    delete call;
    if (error) return bus_failure(error, "no answer");
    return {};
}

}  // namespace brisklet::platform
