#pragma once

// The GTK objects behind a window and a tray icon; shared by the shell's own source files.
#include <chrono>
#include <deque>
#include <optional>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "app/shell/gtk_shell.h"
#include "app/shell/page_bounds.h"

namespace brisklet::shell {

struct GtkShell::WindowRecord {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    gulong message_handler = 0;
    GtkWidget* overlay = nullptr;  // only windows with native child areas
    GtkWidget* note = nullptr;     // the note shown over the page, in the overlay
    GtkWidget* cover = nullptr;    // over the last frame of an ended page, or a page not yet showing what the title names
    // The title set once the cover is drawn (cover_and_retitle), and the handler on the window's frame
    // clock that sets it (the clock goes with the window, and the handler with it).
    std::string covered_title;
    GdkFrameClock* title_clock = nullptr;
    gulong title_paint = 0;
    std::optional<std::uint32_t> background;  // the window's own colour (0xRRGGBB), if any
    // Set while renew_page ends the page's process: that end is the shell's own.
    bool renewing = false;
    // The address the page last had (its fragment too), which its view forgets when its process ends.
    std::string page_uri;
    // When the page's process last ended by itself (not at a bound of the program's), those within
    // kPageEndSpan: a page that keeps ending its process is not loaded for ever.
    std::deque<std::chrono::steady_clock::time_point> recent_ends;
    // The last start of the page asked for (load_page): a look at the task limits that comes back
    // for an earlier one is dropped.
    std::uint64_t load_asks = 0;
    // Shown in place of the view once the page is not loaded again: what happened, and a way back.
    GtkWidget* lost = nullptr;
    GtkWidget* held = nullptr;  // the window's own child meanwhile, a reference of the record's
    // Why the shell itself ends the page's process now, for the end's report.
    std::optional<PageEnd> ending;
    // The page is loading, or shows a file (set_page_shown): its process is looked at often.
    bool loading = false;
    bool shown = false;
    // The last look at the page's process, and until when it is looked at often for growing.
    int looked_pid = 0;
    std::optional<PageSize> looked;
    std::chrono::steady_clock::time_point growing_until{};
};

// Paints a window and its web view in one opaque colour (0xRRGGBB).
void apply_background(GtkWidget* window, WebKitWebView* view, std::uint32_t rgb);

// The indicator can miss the watcher for good (it asks for the watcher's proxy before it has its
// bus connection, or the watcher refuses it once), so the record watches the watcher's name
// itself and makes the indicator afresh when it has not registered (gtk_tray.cpp).
struct GtkShell::TrayRecord {
    TrayRecord() = default;
    ~TrayRecord();
    TrayRecord(const TrayRecord&) = delete;
    TrayRecord& operator=(const TrayRecord&) = delete;

    GtkShell* shell = nullptr;
    std::string id;
    std::string icon_name;
    std::string icon_folder;
    std::string tooltip;
    TrayMenu items;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;  // a reference of the record's own
    GCancellable* bus_request = nullptr;
    GDBusConnection* bus = nullptr;  // the session bus, open before the indicator is made
    guint watch = 0;            // the watcher's name on the session bus
    bool watcher_present = false;
    bool registered = false;    // the indicator's registration was taken
    guint check = 0;            // ticks while a present watcher has not taken the indicator
    int ticks = 0;
    int renewals = 0;
    bool failure_told = false;
};

}  // namespace brisklet::shell
