#pragma once

// The GTK objects behind a window and a tray icon; shared by the shell's own source files.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "app/shell/gtk_shell.h"

namespace brisklet::shell {

struct GtkShell::WindowRecord {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    gulong message_handler = 0;
    GtkWidget* overlay = nullptr;  // only windows with native child areas
};

// Paints a window and its web view in one opaque colour (0xRRGGBB).
void apply_background(GtkWidget* window, WebKitWebView* view, std::uint32_t rgb);

struct GtkShell::TrayRecord {
    std::string id;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;  // a reference of the record's own
};

}  // namespace brisklet::shell
