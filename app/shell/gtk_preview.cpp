// The preview window's part of the shell: one window's events, hiding, title and focus, the
// window's scale, and plain child areas laid over its web view for native previews.
#include <algorithm>
#include <cstdio>
#include <memory>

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

// A question put to a window's page: answered, or the time to end its process comes first.
struct PageProbe {
    GtkShell* shell;
    std::string label;
    std::function<bool()> still_wanted;
    bool answered = false;
};

using ProbeRef = std::shared_ptr<PageProbe>;

// Loads of a page whose process ends before any of them loads it whole, before it is left empty:
// a page that ends its process at every load is not loaded for ever.
constexpr int kLoadsBeforeEmpty = 3;

void on_probe_answer(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ProbeRef> probe(static_cast<ProbeRef*>(data));
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value) g_object_unref(value);
    (*probe)->answered = true;
}

gboolean on_probe_overdue(gpointer data) {
    const ProbeRef& probe = *static_cast<ProbeRef*>(data);
    if (probe->answered || !probe->shell->window_exists(probe->label)) return G_SOURCE_REMOVE;
    if (probe->still_wanted && !probe->still_wanted()) return G_SOURCE_REMOVE;
    std::fprintf(stderr, "[shell] the page of window %s gave no answer: its process is ended and the page loaded again\n",
                 probe->label.c_str());
    probe->shell->renew_page(probe->label);
    return G_SOURCE_REMOVE;
}

void free_probe(gpointer data) { delete static_cast<ProbeRef*>(data); }

const char* end_text(PageEnd end) {
    switch (end) {
        case PageEnd::memory: return " at the memory limit";
        case PageEnd::ended: return " by the web engine's caller";
        case PageEnd::crashed: break;
    }
    return "";
}

}  // namespace

void GtkShell::renew_if_unanswered(const std::string& label, std::chrono::milliseconds wait,
                                   std::function<bool()> still_wanted) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    WebKitWebView* view = it->second->view;
    const gchar* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || *uri == '\0') return;
    auto probe = std::make_shared<PageProbe>(PageProbe{this, label, std::move(still_wanted)});
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, on_probe_answer, new ProbeRef(probe));
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, wait.count())), on_probe_overdue,
                       new ProbeRef(probe), free_probe);
}

void GtkShell::renew_page(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    WindowRecord& record = *it->second;
    const std::string page = record.page_uri;
    if (page.empty()) return;
    record.renewing = true;
    webkit_web_view_terminate_web_process(record.view);
    record.renewing = false;
    webkit_web_view_load_uri(record.view, page.c_str());
}

std::optional<int> GtkShell::page_process(const std::string& label) const {
    std::lock_guard guard(labels_lock_);
    const auto it = page_processes_.find(label);
    if (it == page_processes_.end()) return std::nullopt;
    return it->second;
}

void GtkShell::on_page_process(WindowRecord* record, int pid) {
    std::lock_guard guard(labels_lock_);
    page_processes_[record->label] = pid;
}

void GtkShell::on_page_loaded(WindowRecord* record) { record->ends_unloaded = 0; }

void GtkShell::on_page_ended(WindowRecord* record, PageEnd end) {
    {
        std::lock_guard guard(labels_lock_);
        page_processes_.erase(record->label);
    }
    // Ended by renew_page, which loads the page itself.
    if (record->renewing) return;
    std::fprintf(stderr, "[shell] the page process of window %s ended%s\n", record->label.c_str(), end_text(end));
    if (handlers_.page_ended) handlers_.page_ended(record->label, end);
    // Loaded again once the engine is done telling of the end, in a fresh process.
    post([this, label = record->label] {
        const auto it = windows_.find(label);
        if (it == windows_.end()) return;
        WindowRecord& ended = *it->second;
        if (++ended.ends_unloaded > kLoadsBeforeEmpty) {
            std::fprintf(stderr, "[shell] the page of window %s ended its process at every load: it is left empty\n",
                         label.c_str());
            return;
        }
        // The view forgets its address with its process: the one it last showed is kept.
        if (!ended.page_uri.empty()) webkit_web_view_load_uri(ended.view, std::string(ended.page_uri).c_str());
    });
}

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
