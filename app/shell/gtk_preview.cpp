// The preview window's part of the shell: one window's events, hiding, title and focus, the
// window's scale, and plain child areas laid over its web view for native previews.
#include <algorithm>
#include <cstdio>

#include "app/shell/bridge_protocol.h"
#include "app/shell/gtk_records.h"

namespace brisklet::shell {
namespace {

// A child area in the window's overlay, placed by its margins (logical pixels).
class GtkNativeChild final : public NativeChild {
public:
    GtkNativeChild(GtkWidget* overlay, double scale) : scale_(scale > 0 ? scale : 1.0) {
        area_ = gtk_event_box_new();
        g_object_ref_sink(area_);
        gtk_widget_set_halign(area_, GTK_ALIGN_START);
        gtk_widget_set_valign(area_, GTK_ALIGN_START);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area_);
    }
    ~GtkNativeChild() override {
        gtk_widget_destroy(area_);
        g_object_unref(area_);
    }
    void* handle() override { return area_; }
    void move(int x, int y, int width, int height) override {
        gtk_widget_set_margin_start(area_, static_cast<int>(x / scale_));
        gtk_widget_set_margin_top(area_, static_cast<int>(y / scale_));
        gtk_widget_set_size_request(area_, std::max(0, static_cast<int>(width / scale_)),
                                    std::max(0, static_cast<int>(height / scale_)));
        gtk_widget_show(area_);
    }

private:
    GtkWidget* area_ = nullptr;
    double scale_;
};

}  // namespace

void apply_background(GtkWidget* window, WebKitWebView* view, std::uint32_t rgb) {
    const GdkRGBA colour{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &colour);
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%06X; }", rgb & 0xFFFFFF);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

bool GtkShell::set_window_title(std::string_view label, const std::string& title) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_window_set_title(GTK_WINDOW(it->second->window), title.c_str());
    return true;
}

bool GtkShell::prefers_dark() const {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

std::optional<double> GtkShell::scale_factor(std::string_view label) const {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return static_cast<double>(gtk_widget_get_scale_factor(it->second->window));
}

Result<std::unique_ptr<NativeChild>> GtkShell::create_native_child(std::string_view label, int x, int y, int width,
                                                                   int height) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return Message("error.window.create").with("detail", "no such window");
    if (it->second->overlay == nullptr)
        return Message("error.window.create").with("detail", "the window has no native area");
    auto child = std::make_unique<GtkNativeChild>(it->second->overlay,
                                                  gtk_widget_get_scale_factor(it->second->window));
    child->move(x, y, width, height);
    return std::unique_ptr<NativeChild>(std::move(child));
}

bool GtkShell::on_close_request(WindowRecord* record) {
    return handlers_.close_requested && handlers_.close_requested(record->label);
}

}  // namespace brisklet::shell
