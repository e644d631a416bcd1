// A bare WebKitGTK window: the program's title, its size and its renderer choice, and a small
// static page with a title bar and a line of text, with nothing of the program behind it. The
// start-up benchmark times it as it times the program, so the two figures show how much of the
// first painted frame is the program's and how much is GTK's and WebKit's own start on the
// machine. Stays in memory when its window closes, as the program does in the tray.
#include <algorithm>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/render_node.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;font:14px sans-serif\">"
    "<header style=\"display:flex;gap:24px;padding:10px 16px;background:#eef0f4\">"
    "<span>Disk</span><span>Search</span><span>Security</span><span>Ling</span><span>Settings</span></header>"
    "<main style=\"padding:16px\"><h1 style=\"font-size:18px\">Brisklet</h1>"
    "<p>What fills the disks, where a file is, and what runs behind your back.</p></main>"
    "</body></html>";

void open_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Brisklet");  // the title the benchmark waits for
    gtk_window_set_default_size(GTK_WINDOW(window), 880, 620);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    if (brisklet::shell::software_rendering()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_widget_show_all(window);
}

}  // namespace

// Usage: bench_bare_window [windows, default 1]; each window has a page process of its own.
int main(int argc, char** argv) {
    brisklet::shell::choose_web_renderer();
    gtk_init(&argc, &argv);
    const int windows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    for (int i = 0; i < windows; ++i) open_window();
    gtk_main();
}
