#include "app/shell/gtk_pet_window.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace brisklet::shell {
namespace {

// The pet's window while it exists, and how many of our windows it must stay below now.
GtkWidget* pet_widget = nullptr;
int covers = 0;
// A restack asked of the main loop and not yet done; the root window's filter is installed.
guint restack_source = 0;
bool watching_root = false;

// Over every window, or below them all while one of ours is shown that it must not cover. The
// pet is an override-redirect popup: the window manager keeps no layer for it (nor would it keep
// one above a focused full-screen window), so it is restacked here.
void restack_pet() {
    if (!pet_widget || !gtk_widget_get_visible(pet_widget)) return;
    GdkWindow* window = gtk_widget_get_window(pet_widget);
    if (!window) return;
    if (covers > 0) gdk_window_lower(window);
    else gdk_window_raise(window);
}

gboolean run_restack(gpointer) {
    restack_source = 0;
    restack_pet();
    return G_SOURCE_REMOVE;
}

// Whether a structure event on the root window is another top-level window being mapped or
// restacked, after which the pet may lie under it. The pet's own moves and raises are not.
bool restacks_another(const XEvent& event, Window pet) {
    switch (event.type) {
    case MapNotify: return event.xmap.window != pet;
    case ConfigureNotify: return event.xconfigure.window != pet;
    case CirculateNotify: return event.xcirculate.window != pet;
    default: return false;
    }
}

// Another window mapped or raised over the pet: the pet goes back on top once the events at hand
// are handled, in one raise however many windows moved.
GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
    if (!pet_widget || restack_source != 0) return GDK_FILTER_CONTINUE;
    GdkWindow* window = gtk_widget_get_window(pet_widget);
    if (!window || !GDK_IS_X11_WINDOW(window)) return GDK_FILTER_CONTINUE;
    if (restacks_another(*static_cast<const XEvent*>(native), GDK_WINDOW_XID(window)))
        restack_source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_restack, nullptr, nullptr);
    return GDK_FILTER_CONTINUE;
}

// Structure events of the root window's children (its top-level windows) reach the filter above;
// the masks the root already has, GDK's own among them, are kept. Once per display.
void watch_root(GtkWidget* widget) {
    if (watching_root) return;
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(xdisplay, GDK_WINDOW_XID(root), &attributes)) return;
    XSelectInput(xdisplay, GDK_WINDOW_XID(root), attributes.your_event_mask | SubstructureNotifyMask);
    gdk_window_add_filter(root, on_root_event, nullptr);
    watching_root = true;
}

class GtkPetWindow final : public platform::PetWindowBackend {
public:
    GtkPetWindow() { refresh_scale(); }
    ~GtkPetWindow() override { destroy(); }

    // Read afresh on the main thread; other threads get the last value read there.
    double scale() const override {
        if (g_main_context_is_owner(g_main_context_default())) const_cast<GtkPetWindow*>(this)->refresh_scale();
        return scale_.load();
    }

    bool create(std::uint32_t width, std::uint32_t height) override {
        destroy();
        refresh_scale();
        GdkScreen* screen = gdk_screen_get_default();
        if (!screen) return false;
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
            return false;
        }
        cairo_surface_set_device_scale(surface_, factor_, factor_);
        width_ = width;
        height_ = height;
        placed_ = false;
        shaped_ = false;
        window_ = gtk_window_new(GTK_WINDOW_POPUP);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_title(GTK_WINDOW(window_), "Brisklet pet");
        const int w = logical(width);
        const int h = logical(height);
        gtk_widget_set_size_request(window_, w, h);
        gtk_window_resize(GTK_WINDOW(window_), w, h);
        g_signal_connect(window_, "draw", G_CALLBACK(&GtkPetWindow::on_draw), this);
        gtk_widget_realize(window_);
        pet_widget = window_;
        watch_root(window_);
        // Clicks pass through: an empty input shape.
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(window_, empty);
        cairo_region_destroy(empty);
        return true;
    }

    void present(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, int x, int y,
                 std::uint8_t alpha) override {
        if (!window_ || width != width_ || height != height_ || bgra.size() < std::size_t{width} * height * 4) return;
        cairo_surface_flush(surface_);
        unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        for (std::uint32_t row = 0; row < height; ++row)
            std::memcpy(data + static_cast<std::size_t>(row) * stride, bgra.data() + std::size_t{row} * width * 4,
                        std::size_t{width} * 4);
        cairo_surface_mark_dirty(surface_);
        alpha_ = alpha;
        // The window is moved and its shape set only when they change: each is a request to the
        // display server and an answer to handle.
        const int left = static_cast<int>(std::floor(x / factor_));
        const int top = static_cast<int>(std::floor(y / factor_));
        if (!placed_ || left != left_ || top != top_) {
            gtk_window_move(GTK_WINDOW(window_), left, top);
            placed_ = true;
            left_ = left;
            top_ = top;
        }
        if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
            // Without a compositor nothing is translucent: the window takes the picture's shape.
            cairo_region_t* shape = gdk_cairo_region_create_from_surface(surface_);
            gtk_widget_shape_combine_region(window_, shape);
            cairo_region_destroy(shape);
            shaped_ = true;
        } else if (shaped_) {
            gtk_widget_shape_combine_region(window_, nullptr);
            shaped_ = false;
        }
        gtk_widget_queue_draw(window_);
    }

    void set_visible(bool visible) override {
        if (!window_) return;
        if (visible) {
            gtk_widget_show(window_);
            restack_pet();
        } else {
            gtk_widget_hide(window_);
        }
    }

    void destroy() override {
        if (window_ && pet_widget == window_) {
            pet_widget = nullptr;
            if (restack_source != 0) g_source_remove(restack_source);
            restack_source = 0;
        }
        if (window_) gtk_widget_destroy(window_);
        window_ = nullptr;
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }

    std::vector<platform::MonitorInfo> monitors() const override {
        const_cast<GtkPetWindow*>(this)->refresh_scale();
        std::vector<platform::MonitorInfo> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            if (!monitor) continue;
            GdkRectangle bounds, work;
            gdk_monitor_get_geometry(monitor, &bounds);
            gdk_monitor_get_workarea(monitor, &work);
            out.push_back({physical(bounds), physical(work), gdk_monitor_is_primary(monitor) != FALSE});
        }
        return out;
    }

    std::optional<std::pair<platform::PixelRect, platform::PixelRect>> active_window_and_monitor() const override {
        GdkScreen* screen = gdk_screen_get_default();
        GdkDisplay* display = gdk_display_get_default();
        if (!screen || !display) return std::nullopt;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GdkWindow* active = gdk_screen_get_active_window(screen);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (!active) return std::nullopt;
        GdkRectangle frame;
        gdk_window_get_frame_extents(active, &frame);
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, active);
        g_object_unref(active);
        if (!monitor) return std::nullopt;
        GdkRectangle bounds;
        gdk_monitor_get_geometry(monitor, &bounds);
        return std::pair(physical(frame), physical(bounds));
    }

    std::optional<std::vector<std::uint8_t>> draw_text(std::string_view text, std::uint32_t width,
                                                       std::uint32_t height, double font_pixels) override {
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return std::nullopt;
        }
        cairo_t* cr = cairo_create(surface);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("Noto Color Emoji");
        pango_font_description_set_absolute_size(font, font_pixels * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        pango_layout_set_width(layout, static_cast<int>(width) * PANGO_SCALE);
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        int text_width = 0, text_height = 0;
        pango_layout_get_pixel_size(layout, &text_width, &text_height);
        cairo_set_source_rgba(cr, 0.2, 0.2, 0.2, 1.0);
        cairo_move_to(cr, 0, (static_cast<double>(height) - text_height) / 2);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (std::uint32_t row = 0; row < height; ++row)
            std::memcpy(out.data() + std::size_t{row} * width * 4, data + static_cast<std::size_t>(row) * stride,
                        std::size_t{width} * 4);
        cairo_surface_destroy(surface);
        return out;
    }

private:
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self_ptr) {
        auto* self = static_cast<GtkPetWindow*>(self_ptr);
        if (!self->surface_) return TRUE;
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        if (self->alpha_ != 255) {
            // A source painted with alpha keeps part of what was there: clear first.
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
            cairo_paint(cr);
            cairo_set_source_surface(cr, self->surface_, 0, 0);
            cairo_paint_with_alpha(cr, self->alpha_ / 255.0);
        } else {
            cairo_set_source_surface(cr, self->surface_, 0, 0);
            cairo_paint(cr);
        }
        return TRUE;
    }

    void refresh_scale() {
        if (!gdk_display_get_default()) return;
        GdkScreen* screen = gdk_screen_get_default();
        GdkDisplay* display = gdk_display_get_default();
        // The screen's resolution is set once its GTK settings exist.
        if (screen) gtk_settings_get_for_screen(screen);
        double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
        if (!(dpi > 0)) dpi = 96;
        int factor = 1;
        if (display)
            if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
                factor = std::max(gdk_monitor_get_scale_factor(primary), 1);
        factor_ = factor;
        scale_ = dpi / 96.0 * factor;
    }

    int logical(std::uint32_t pixels) const { return std::max(1, static_cast<int>(std::ceil(pixels / factor_))); }
    platform::PixelRect physical(const GdkRectangle& r) const {
        return {r.x * factor_, r.y * factor_, (r.x + r.width) * factor_, (r.y + r.height) * factor_};
    }

    std::atomic<double> scale_{1};
    std::atomic<double> factor_{1};
    GtkWidget* window_ = nullptr;
    cairo_surface_t* surface_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint8_t alpha_ = 255;
    // The last position asked of the window, and whether it has a shape of its own.
    bool placed_ = false;
    int left_ = 0;
    int top_ = 0;
    bool shaped_ = false;
};

}  // namespace

std::shared_ptr<platform::PetWindowBackend> gtk_pet_window() { return std::make_shared<GtkPetWindow>(); }

void cover_pet() {
    ++covers;
    if (covers == 1) restack_pet();
}

void uncover_pet() {
    if (covers == 0) return;
    --covers;
    if (covers == 0) restack_pet();
}

void cover_pet_while_mapped(GtkWidget* window) {
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) { cover_pet(); }), nullptr);
    g_signal_connect(window, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer) { uncover_pet(); }), nullptr);
}

}  // namespace brisklet::shell
