// Windows shown and hidden on demand: per-window events, moving, sizing, focus and the monitor
// under the pointer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "app/shell/bridge_protocol.h"
#include "app/shell/gtk_records.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace brisklet::shell {
namespace {

// Each signal connection gets its own heap EventLink, so that a plain C callback can reach both
// the shell and the record of the window it belongs to. The link is allocated in connect() and
// deleted by free_link when GTK drops that connection.
struct EventLink {
    GtkShell* shell;
    GtkShell::WindowRecord* record;
};

// Returning FALSE lets GTK go on with its default handling of the close button, which destroys the
// window. The shell's handler is told close_requested here but has no way to stop the close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<EventLink*>(data);
    link->shell->on_window_event(link->record, WindowEvent::close_requested);
    return FALSE;
}

// notify::is-active fires both when the window gains and when it loses activation. Only the loss
// is passed on, as deactivated; gaining activation is ignored.
void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
    if (gtk_window_is_active(GTK_WINDOW(window))) return;
    auto* link = static_cast<EventLink*>(data);
    link->shell->on_window_event(link->record, WindowEvent::deactivated);
}

// Returning FALSE lets the focus event reach the web view's own handlers as well.
gboolean on_view_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<EventLink*>(data);
    link->shell->on_window_event(link->record, WindowEvent::view_focus_in);
    return FALSE;
}

gboolean on_view_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<EventLink*>(data);
    link->shell->on_window_event(link->record, WindowEvent::view_focus_out);
    return FALSE;
}

// This is the destroy notify of each connection: the link lives exactly as long as its signal
// handler.
void free_link(gpointer data, GClosure*) { delete static_cast<EventLink*>(data); }

// The source runs once. G_SOURCE_REMOVE makes GLib drop it, and GLib then calls free_timed_job to
// delete the heap Job given to g_timeout_add_full.
gboolean run_timed_job(gpointer data) {
    (*static_cast<Job*>(data))();
    return G_SOURCE_REMOVE;
}

void free_timed_job(gpointer data) { delete static_cast<Job*>(data); }

// Connects `handler` to `signal` on `instance` with a fresh EventLink whose lifetime GLib ties to
// that connection.
template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, GtkShell* shell, GtkShell::WindowRecord* record) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new EventLink{shell, record}, free_link,
                          static_cast<GConnectFlags>(0));
}

}  // namespace

// Must run before the window is realised, because the RGBA visual cannot be changed afterwards.
// The four connections are made for every window; only the see-through part depends on the entry.
void GtkShell::prepare_window(WindowRecord* record, const config::WindowEntry& entry) {
    connect(record->window, "delete-event", on_delete, this, record);
    connect(record->window, "notify::is-active", on_active_changed, this, record);
    connect(record->view, "focus-in-event", on_view_focus_in, this, record);
    connect(record->view, "focus-out-event", on_view_focus_out, this, record);
    if (!entry.transparent) return;
    // A see-through window: an RGBA visual (set before the window is realised) and a web view
    // that paints no background of its own.
    GdkScreen* screen = gtk_widget_get_screen(record->window);
    // A screen without an RGBA visual keeps its default visual. The window is still made
    // app-paintable and the view still gets a clear background.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(record->window, visual);
    gtk_widget_set_app_paintable(record->window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(record->view, &clear);
}

void GtkShell::on_window_event(WindowRecord* record, WindowEvent event) {
    if (handlers_.window_event) handlers_.window_event(record->label, event);
}

// May be called from any thread. windows_ belongs to the main loop, so the label is first checked
// against labels_ under labels_lock_.
bool GtkShell::emit_to(const std::string& label, const std::string& event, std::string payload_json) {
    {
        std::lock_guard guard(labels_lock_);
        if (labels_.find(label) == labels_.end()) return false;
    }
    // Parsing with exceptions disabled turns malformed JSON into a discarded value, which is
    // delivered as null; for example "{oops" reaches the page as null.
    const Json payload = Json::parse(payload_json, nullptr, false);
    std::string script = event_delivery_script(event, payload.is_discarded() ? Json(nullptr) : payload);
    // The window may have been destroyed between the check above and this job, so it is looked up
    // again on the loop. The listen permission is also checked at delivery time, so the true
    // result only means the event was queued.
    post([this, label, script = std::move(script)] {
        const auto it = windows_.find(label);
        if (it == windows_.end() || !context_.permissions.allows(label, "event", "listen")) return;
        // The script runs in the bridge's isolated script world, where the message handler lives,
        // not in the page's own world.
        const std::string world(kBridgeWorld);
        webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), -1, world.c_str(), nullptr, nullptr,
                                            nullptr, nullptr);
    });
    return true;
}

// Refused once the loop is gone, since the job could never run. A negative delay is clamped to
// zero, so -5 ms runs on the next idle turn of the timeouts.
bool GtkShell::post_after(std::chrono::milliseconds delay, Job job) {
    if (loop_gone_) return false;
    const auto ms = static_cast<guint>(std::max<std::int64_t>(0, delay.count()));
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_timed_job, new Job(std::move(job)), free_timed_job);
    return true;
}

bool GtkShell::hide_window(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_widget_hide(it->second->window);
    return true;
}

bool GtkShell::destroy_window(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // The destroy handler removes the record.
    gtk_widget_destroy(it->second->window);
    return true;
}

GtkWindow* GtkShell::gtk_window(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
}

bool GtkShell::is_window_visible(const std::string& label) const {
    const auto it = windows_.find(label);
    return it != windows_.end() && gtk_widget_get_visible(it->second->window);
}

// Whether the X input focus is on the window or inside it. A global shortcut's key grab takes
// GTK's notion of the active window away for the length of the press, but not the input focus.
static std::optional<bool> has_x_input_focus(GtkWidget* widget) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
    const Window own = GDK_WINDOW_XID(gdk_window);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The focus may sit on a descendant X window of the toplevel, so the walk climbs through
    // parents, at most 16 levels. Values up to PointerRoot (None and PointerRoot) are not real
    // windows. Reaching the root without meeting our window means the focus is elsewhere.
    for (int depth = 0; depth < 16 && focus > PointerRoot; ++depth) {
        if (focus == own) return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) break;
        focus = parent;
    }
    return false;
}

// A hidden window is never active. The X input focus is asked first, so a window counts as active
// even while a shortcut's key grab has taken GTK's activation away.
bool GtkShell::is_window_active(const std::string& label) const {
    const auto it = windows_.find(label);
    if (it == windows_.end() || !gtk_widget_get_visible(it->second->window)) return false;
    if (const auto focused = has_x_input_focus(it->second->window)) return *focused;
    return gtk_window_is_active(GTK_WINDOW(it->second->window));
}

bool GtkShell::present_window(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // A window whose page was lost loads it again before it is shown.
    if (it->second->lost) bring_back(label);
    GtkWindow* window = GTK_WINDOW(it->second->window);
    gtk_widget_show_all(it->second->window);
    // Presenting with the last shortcut's X time makes the window manager treat this as the answer
    // to that key press rather than as focus stealing. GDK_CURRENT_TIME is used only until the
    // first shortcut.
    const guint32 time = last_shortcut_time_ != 0 ? last_shortcut_time_ : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window, time);
    return true;
}

bool GtkShell::move_window(const std::string& label, double x, double y) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // lround rounds halves away from zero: 10.5 becomes 11 and -0.5 becomes -1.
    gtk_window_move(GTK_WINDOW(it->second->window), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    return true;
}

bool GtkShell::resize_window(const std::string& label, double width, double height) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    const int w = static_cast<int>(std::lround(width));
    const int h = static_cast<int>(std::lround(height));
    // The size request also makes w×h the window's minimum size, so it cannot be shrunk below what
    // was asked.
    gtk_widget_set_size_request(it->second->window, w, h);
    gtk_window_resize(GTK_WINDOW(it->second->window), w, h);
    return true;
}

bool GtkShell::set_keep_above(const std::string& label, bool above) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_window_set_keep_above(GTK_WINDOW(it->second->window), above);
    return true;
}

bool GtkShell::focus_view(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    // The keyboard focus goes to the window itself, not only to the view inside it, without
    // raising it: a preview shown for this window stays in front of it. A hidden window stays
    // hidden.
    GdkWindow* gdk_window = gtk_widget_get_window(it->second->window);
    if (gtk_widget_get_visible(it->second->window) && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        GdkDisplay* display = gdk_window_get_display(gdk_window);
        // The trap swallows X errors from XSetInputFocus, such as one raised for a window that is
        // not viewable yet, so they do not abort the program.
        gdk_x11_display_error_trap_push(display);
        XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window), RevertToParent,
                       gdk_x11_display_get_user_time(display));
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    gtk_widget_grab_focus(GTK_WIDGET(it->second->view));
    return true;
}

// Unlike present_window, this also deiconifies the window and uses the display's last user time
// rather than a shortcut's time, then puts the keyboard focus into the view.
bool GtkShell::activate_window(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    if (it->second->lost) bring_back(label);
    GtkWidget* widget = it->second->window;
    gtk_window_deiconify(GTK_WINDOW(widget));
    gtk_widget_show_all(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    const guint32 time = GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(widget), time);
    gtk_widget_grab_focus(GTK_WIDGET(it->second->view));
    return true;
}

// The window manager's active window, else the window with the input focus.
static Window active_x_window(Display* display) {
    Window active = 0;
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success && data != nullptr) {
        if (type == XA_WINDOW && format == 32 && count == 1) active = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    if (active != 0) return active;
    int revert = 0;
    XGetInputFocus(display, &active, &revert);
    return active > PointerRoot ? active : 0;
}

// Only the first call before a restore keeps a window. A second break screen therefore does not
// overwrite the kept window with one of our own.
void GtkShell::keep_focus_before() {
    if (focus_before_ != 0) return;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    gdk_x11_display_error_trap_push(display);
    focus_before_ = active_x_window(GDK_DISPLAY_XDISPLAY(display));
    gdk_x11_display_error_trap_pop_ignored(display);
}

void GtkShell::restore_focus() {
    // exchange clears the kept window first, so each kept focus is restored at most once, even
    // when the steps below return early.
    const Window kept = std::exchange(focus_before_, 0);
    GdkDisplay* display = gdk_display_get_default();
    if (kept == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    for (const auto& [label, record] : windows_) {
        GdkWindow* own = gtk_widget_get_window(record->window);
        if (own != nullptr && GDK_IS_X11_WINDOW(own) && GDK_WINDOW_XID(own) == kept) {
            // A window of ours that has since been hidden is left hidden, and nothing else
            // receives the focus.
            if (gtk_widget_get_visible(record->window)) activate_window(label);
            return;
        }
    }
    // Another program's window: asked of the window manager as a pager asks, on the person's behalf.
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = kept;
    event.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source indication 2 marks the request as coming from a pager. That, together with the user
    // time, lets the window manager honour it instead of treating it as focus stealing by this
    // program.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = static_cast<long>(gdk_x11_display_get_user_time(display));
    gdk_x11_display_error_trap_push(display);
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// Prefers the monitor under the pointer. The label is used only when the pointer's position gives
// no monitor: then the monitor holding the window is used, and nullopt is returned when that fails
// too.
std::optional<PointerMonitor> GtkShell::pointer_monitor(const std::string& label) const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (monitor == nullptr) {
        const auto it = windows_.find(label);
        if (it != windows_.end()) {
            if (GdkWindow* window = gtk_widget_get_window(it->second->window))
                monitor = gdk_display_get_monitor_at_window(display, window);
        }
    }
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // GDK's geometry is already in logical pixels.
    return PointerMonitor{static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                          static_cast<double>(area.height), static_cast<double>(gdk_monitor_get_scale_factor(monitor))};
}

}  // namespace brisklet::shell
