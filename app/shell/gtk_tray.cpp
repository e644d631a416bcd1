// The tray icon (an Ayatana indicator, which has no click event of its own) and the global
// shortcuts (keybinder, X11).
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would hide our Status type
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <fstream>

#include "app/shell/bridge_protocol.h"
#include "app/shell/gtk_records.h"
#include "platform/single_instance.h"

namespace brisklet::shell {

namespace {

struct ItemBinding {
    GtkShell* shell;
    std::string tray_id;
    std::string item_id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<ItemBinding*>(data);
    binding->shell->on_tray_item(binding->tray_id, binding->item_id);
}

void free_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

GtkWidget* build_menu(GtkShell* shell, const std::string& tray_id, const TrayMenu& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
        GtkWidget* widget = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
        if (!item.separator) {
            gtk_widget_set_sensitive(widget, item.enabled);
            gtk_widget_set_name(widget, item.id.c_str());
            if (!item.submenu.empty()) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(shell, tray_id, item.submenu));
            } else {
                g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                                      new ItemBinding{shell, tray_id, item.id}, free_binding, GConnectFlags(0));
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// A private folder for the picture: the per-user runtime folder, else the user's cache folder
// (one folder for every run, so nothing piles up), else a temporary folder of our own (0700).
// The program runs without the runtime folder (it then only has no single-instance lock), so
// the picture must not depend on it either.
std::optional<std::filesystem::path> icon_folder() {
    if (auto dir = platform::instance_runtime_dir()) return dir;
    static const std::optional<std::filesystem::path> own = []() -> std::optional<std::filesystem::path> {
        const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / "brisklet";
        if (cache.is_absolute() && g_mkdir_with_parents(cache.c_str(), 0700) == 0) return cache;
        gchar* made = g_dir_make_tmp("brisklet-XXXXXX", nullptr);
        if (made == nullptr) return std::nullopt;
        std::filesystem::path path(made);
        g_free(made);
        return path;
    }();
    return own;
}

// The indicator takes its picture from a file: written once into a private folder.
std::optional<std::filesystem::path> write_icon(const std::string& tray_id, std::span<const unsigned char> png) {
    const auto dir = icon_folder();
    if (!dir) return std::nullopt;
    const auto path = *dir / ("brisklet-tray-" + tray_id + ".png");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) return std::nullopt;
    return path;
}

void on_key(const char* keystring, void* data) { static_cast<GtkShell*>(data)->on_shortcut(keystring); }

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A watcher on the bus that has not taken the indicator after this many one-second turns of the
// loop (turns, so that a loop held up by a slow start does not count as waiting) gets a new
// indicator, at most kTrayRenewals times; then the person is told.
constexpr int kTrayRegisterTicks = 20;
constexpr int kTrayRenewals = 2;

void arm_check(GtkShell::TrayRecord* record);

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* record = static_cast<GtkShell::TrayRecord*>(data);
    record->registered = connected != FALSE;
    if (record->registered) {
        record->renewals = 0;
        if (record->check) g_source_remove(record->check);
        record->check = 0;
    } else {
        arm_check(record);
    }
}

// A fresh indicator with a menu of its own: the old menu stays with the indicator that parsed it.
void make_indicator(GtkShell::TrayRecord* record) {
    record->registered = false;
    record->indicator = app_indicator_new(("brisklet-" + record->id).c_str(), record->icon_name.c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    g_signal_connect(record->indicator, "connection-changed", G_CALLBACK(on_connection_changed), record);
    app_indicator_set_icon_theme_path(record->indicator, record->icon_folder.c_str());
    app_indicator_set_icon_full(record->indicator, record->icon_name.c_str(), record->tooltip.c_str());
    app_indicator_set_title(record->indicator, record->tooltip.c_str());
    record->menu = GTK_WIDGET(g_object_ref_sink(build_menu(record->shell, record->id, record->items)));
    app_indicator_set_menu(record->indicator, GTK_MENU(record->menu));
    app_indicator_set_status(record->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// Disposing ends the old indicator's object, menu and name watch on the bus even where a
// reference of its own keeps it from being finalized.
void drop_indicator(GtkShell::TrayRecord* record) {
    if (record->indicator) {
        g_signal_handlers_disconnect_by_data(record->indicator, record);
        g_object_run_dispose(G_OBJECT(record->indicator));
        g_object_unref(record->indicator);
        record->indicator = nullptr;
    }
    if (record->menu) {
        gtk_widget_destroy(record->menu);
        g_object_unref(record->menu);
        record->menu = nullptr;
    }
}

gboolean on_check_tick(gpointer data) {
    auto* record = static_cast<GtkShell::TrayRecord*>(data);
    if (record->registered || !record->watcher_present) {
        record->check = 0;
        return G_SOURCE_REMOVE;
    }
    if (++record->ticks < kTrayRegisterTicks) return G_SOURCE_CONTINUE;
    record->ticks = 0;
    if (record->renewals < kTrayRenewals) {
        ++record->renewals;
        drop_indicator(record);
        make_indicator(record);
        return G_SOURCE_CONTINUE;
    }
    record->check = 0;
    if (!record->failure_told) {
        record->failure_told = true;
        record->shell->on_tray_failed(
            record->id, Message("error.tray.create").with("detail", "the notification area did not take the icon"));
    }
    return G_SOURCE_REMOVE;
}

void arm_check(GtkShell::TrayRecord* record) {
    if (record->registered || !record->watcher_present || record->check || record->failure_told) return;
    record->ticks = 0;
    record->check = g_timeout_add_seconds(1, on_check_tick, record);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* record = static_cast<GtkShell::TrayRecord*>(data);
    record->watcher_present = true;
    arm_check(record);
}

// Without a watcher the indicator shows itself another way, and registers by itself once one comes.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* record = static_cast<GtkShell::TrayRecord*>(data);
    record->watcher_present = false;
    if (record->check) g_source_remove(record->check);
    record->check = 0;
}

// The indicator asks for the session bus and, apart, watches for the watcher; the race is rare
// when the connection is already open, so the indicator is made once it is. Asked for
// asynchronously: the loop never waits for the bus.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* record = static_cast<GtkShell::TrayRecord*>(data);
    if (!bus) {
        // The indicator then shows itself without the bus, where the desktop lets it.
        std::fprintf(stderr, "[tray] no session bus: %s\n", error->message);
        g_error_free(error);
    }
    record->bus = bus;
    make_indicator(record);
    record->watch = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, record, nullptr);
}

}  // namespace

GtkShell::TrayRecord::~TrayRecord() {
    if (bus_request) {
        g_cancellable_cancel(bus_request);
        g_object_unref(bus_request);
    }
    if (bus) g_object_unref(bus);
    if (indicator) g_signal_handlers_disconnect_by_data(indicator, this);
    if (watch) g_bus_unwatch_name(watch);
    if (check) g_source_remove(check);
}

Status GtkShell::create_tray(TrayIconSpec spec) {
    if (trays_.count(spec.id)) return Message("error.tray.create").with("detail", "the id is taken");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const bool decoded = loader && gdk_pixbuf_loader_write(loader, spec.png.data(), spec.png.size(), nullptr) &&
                         gdk_pixbuf_loader_close(loader, nullptr);
    if (loader) g_object_unref(loader);
    if (!decoded) return Message("error.tray.create").with("detail", "the picture cannot be decoded");
    const auto icon = write_icon(spec.id, spec.png);
    if (!icon) return Message("error.tray.create").with("detail", "the picture cannot be written");

    auto record = std::make_unique<TrayRecord>();
    record->shell = this;
    record->id = spec.id;
    record->icon_name = icon->stem().string();
    record->icon_folder = icon->parent_path().string();
    record->tooltip = std::move(spec.tooltip);
    record->items = std::move(spec.menu);
    record->bus_request = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, record->bus_request, on_session_bus, record.get());
    trays_.emplace(spec.id, std::move(record));
    return {};
}

bool GtkShell::set_tray_menu(std::string_view tray_id, TrayMenu menu) {
    const auto it = trays_.find(tray_id);
    if (it == trays_.end()) return false;
    TrayRecord& record = *it->second;
    if (!record.indicator) {  // made with these items once the bus is open
        record.items = std::move(menu);
        return true;
    }
    // The record holds a reference of its own: the indicator drops its reference to the old menu
    // when it takes the new one, which may be the last one besides ours.
    GtkWidget* old = record.menu;
    record.items = std::move(menu);
    record.menu = GTK_WIDGET(g_object_ref_sink(build_menu(this, record.id, record.items)));
    app_indicator_set_menu(record.indicator, GTK_MENU(record.menu));
    if (old) {
        gtk_widget_destroy(old);
        g_object_unref(old);
    }
    return true;
}

bool GtkShell::set_tray_tooltip(std::string_view tray_id, const std::string& tooltip) {
    const auto it = trays_.find(tray_id);
    if (it == trays_.end()) return false;
    it->second->tooltip = tooltip;
    if (it->second->indicator) app_indicator_set_title(it->second->indicator, tooltip.c_str());
    return true;
}

void GtkShell::on_tray_item(const std::string& tray_id, const std::string& item_id) {
    if (handlers_.tray_menu) handlers_.tray_menu(tray_id, item_id);
}

void GtkShell::on_tray_failed(const std::string& tray_id, const Message& error) {
    if (handlers_.tray_failed) handlers_.tray_failed(tray_id, error);
}

Status GtkShell::register_shortcut(const std::string& accelerator) {
    static const bool initialised = [] {
        keybinder_init();
        return true;
    }();
    (void)initialised;
    const auto keystring = keybinder_accelerator(accelerator);
    if (!keystring) return Message("error.shortcut.unknown_key").with("accelerator", accelerator);
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return Message("error.shortcut.needs_x11");
    if (!keybinder_bind(keystring->c_str(), on_key, this))
        return Message("error.shortcut.taken").with("accelerator", accelerator);
    shortcuts_[accelerator] = *keystring;
    return {};
}

void GtkShell::unregister_shortcut(const std::string& accelerator) {
    const auto it = shortcuts_.find(accelerator);
    if (it == shortcuts_.end()) return;
    keybinder_unbind(it->second.c_str(), on_key);
    shortcuts_.erase(it);
}

void GtkShell::on_shortcut(const std::string& keystring) {
    for (const auto& [accelerator, bound] : shortcuts_) {
        if (bound != keystring) continue;
        last_shortcut_time_ = keybinder_get_current_event_time();
        if (handlers_.shortcut) handlers_.shortcut(accelerator);
        return;
    }
}

}  // namespace brisklet::shell
