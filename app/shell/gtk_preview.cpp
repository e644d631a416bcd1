// The preview window's part of the shell: one window's events, hiding, title and focus, the
// window's scale, and plain child areas laid over its web view for native previews.
#include <algorithm>
#include <chrono>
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

// A page whose process ends by itself more than kPageReloads times within kPageEndSpan is not
// loaded again by itself: the window says so, with a way back. Ends of a page that loads and then
// keeps dying count as much as ends before it loads; ends the program ordered at a bound do not.
constexpr int kPageReloads = 3;
constexpr std::chrono::seconds kPageEndSpan{60};
// How long a look at the task limits may take before the page is loaded without its answer.
constexpr std::chrono::milliseconds kRoomLookDeadline{2000};

void on_lost_button(GtkButton*, gpointer data) {
    auto* link = static_cast<std::pair<GtkShell*, std::string>*>(data);
    // Later on the loop: the button goes with what it is in.
    link->first->post([shell = link->first, label = link->second] { shell->bring_back(label); });
}

void free_lost_link(gpointer data, GClosure*) { delete static_cast<std::pair<GtkShell*, std::string>*>(data); }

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
        case PageEnd::threads: return " at the thread limit";
        case PageEnd::crashed: break;
    }
    return "";
}

// Gives the widget (matched by `selector`) one opaque background colour (0xRRGGBB).
void paint(GtkWidget* widget, const char* selector, std::uint32_t rgb) {
    char css[80];
    std::snprintf(css, sizeof css, "%s { background-color: #%06X; }", selector, rgb & 0xFFFFFF);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// Lays the window's own colour over the last frame of a page whose process ended, which the view
// goes on showing until a fresh page draws: another file's content never stays under a new title.
void cover_last_frame(GtkShell::WindowRecord& record) {
    if (record.overlay == nullptr || record.cover != nullptr) return;
    GtkWidget* cover = gtk_event_box_new();
    paint(cover, "*", record.background.value_or(0xFFFFFF));
    gtk_overlay_add_overlay(GTK_OVERLAY(record.overlay), cover);
    // The window's note, if any, stays above it.
    if (record.note != nullptr) gtk_overlay_reorder_overlay(GTK_OVERLAY(record.overlay), record.note, -1);
    gtk_widget_show(cover);
    record.cover = cover;
}

void uncover(GtkShell::WindowRecord& record) {
    if (record.cover != nullptr) gtk_widget_destroy(std::exchange(record.cover, nullptr));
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
    if (it->second->lost) {
        bring_back(label);
        return;
    }
    WindowRecord& record = *it->second;
    const std::string page = record.page_uri;
    if (page.empty()) return;
    record.renewing = true;
    webkit_web_view_terminate_web_process(record.view);
    record.renewing = false;
    cover_last_frame(record);
    load_page(record, page);
}

void GtkShell::load_page(WindowRecord& record, std::string uri) {
    record.page_uri = uri;
    const std::uint64_t asked = ++record.load_asks;
    const std::string label = record.label;
    // Every look waits behind the one in hand: they read the same tables.
    const bool taken = answer_pool_->answer(
        nullptr, "task-room", AnswerPool::Admit::kRefuseWhenFull, kRoomLookDeadline,
        [this, label, asked, uri]() -> AnswerPool::Delivery {
            auto tightest = platform::tightest_room(platform::task_limits());
            return [this, label, asked, uri, tightest = std::move(tightest)] {
                on_room_looked(label, asked, uri, tightest, true);
            };
        },
        [this, label, asked, uri] { on_room_looked(label, asked, uri, std::nullopt, false); });
    if (!taken) on_room_looked(label, asked, uri, std::nullopt, false);
}

void GtkShell::on_room_looked(const std::string& label, std::uint64_t asked, const std::string& uri,
                              std::optional<platform::TaskLimit> tightest, bool known) {
    const auto it = windows_.find(label);
    if (it == windows_.end() || it->second->load_asks != asked || it->second->lost) return;
    WindowRecord& record = *it->second;
    // Not known is not "no room": the page loads as it would without the look, and the next start looks again.
    if (!known)
        std::fprintf(stderr, "[shell] the task limits did not answer in time: the page of window %s is loaded\n",
                     label.c_str());
    if (room_for_page(tightest)) {
        webkit_web_view_load_uri(record.view, uri.c_str());
        return;
    }
    std::fprintf(stderr,
                 "[shell] no room for the page process of window %s: %llu of %llu tasks taken under %s; it is not started\n",
                 label.c_str(), static_cast<unsigned long long>(tightest->used),
                 static_cast<unsigned long long>(tightest->limit), tightest->name.c_str());
    WindowNote note = handlers_.page_no_room
                          ? handlers_.page_no_room(label)
                          : WindowNote{"The system has no room for this window's page now.", "Load again", false, nullptr};
    lose_page(record, std::move(note));
}

std::optional<int> GtkShell::page_process(const std::string& label) const {
    std::lock_guard guard(labels_lock_);
    const auto it = page_processes_.find(label);
    if (it == page_processes_.end()) return std::nullopt;
    return it->second;
}

void GtkShell::on_page_process(WindowRecord* record, int pid) {
    {
        std::lock_guard guard(labels_lock_);
        page_processes_[record->label] = pid;
    }
    schedule_page_look(true);
}

void GtkShell::on_page_loaded(WindowRecord* record) {
    uncover(*record);
    record->loading = false;
    schedule_page_look();
}

void GtkShell::on_page_ended(WindowRecord* record, PageEnd end) {
    {
        std::lock_guard guard(labels_lock_);
        page_processes_.erase(record->label);
    }
    record->loading = false;
    record->looked.reset();
    cover_last_frame(*record);
    // Ended by renew_page, which loads the page itself.
    if (record->renewing) return;
    std::fprintf(stderr, "[shell] the page process of window %s ended%s\n", record->label.c_str(), end_text(end));
    if (handlers_.page_ended) handlers_.page_ended(record->label, end);
    const auto now = std::chrono::steady_clock::now();
    while (!record->recent_ends.empty() && now - record->recent_ends.front() > kPageEndSpan)
        record->recent_ends.pop_front();
    if (counts_against_reloads(end)) record->recent_ends.push_back(now);
    if (static_cast<int>(record->recent_ends.size()) > kPageReloads) {
        std::fprintf(stderr, "[shell] the page of window %s keeps ending its process: it is not loaded again\n",
                     record->label.c_str());
        lose_page(*record, handlers_.page_lost ? handlers_.page_lost(record->label)
                                               : WindowNote{"This window stopped working and was not loaded again.",
                                                            "Load again", false, nullptr});
        return;
    }
    // Loaded again once the engine is done telling of the end, in a fresh process.
    post([this, label = record->label] {
        const auto it = windows_.find(label);
        if (it == windows_.end() || it->second->lost) return;
        WindowRecord& ended = *it->second;
        // The view forgets its address with its process: the one it last showed is kept.
        if (!ended.page_uri.empty()) load_page(ended, ended.page_uri);
    });
}

void GtkShell::lose_page(WindowRecord& record, WindowNote note) {
    if (record.lost) return;
    // The window's own child (the view, or the overlay it is in) leaves the window, its last
    // frame with it: the window shows only what happened and the button that loads it again.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(record.window));
    if (child != nullptr) {
        record.held = GTK_WIDGET(g_object_ref(child));
        gtk_container_remove(GTK_CONTAINER(record.window), child);
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    GtkWidget* text = gtk_label_new(note.text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 52);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    GtkWidget* button = gtk_button_new_with_label(note.button.c_str());
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    g_signal_connect_data(button, "clicked", G_CALLBACK(on_lost_button), new std::pair<GtkShell*, std::string>(this, record.label),
                          free_lost_link, static_cast<GConnectFlags>(0));
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(record.window), box);
    gtk_widget_show_all(box);
    gtk_widget_grab_focus(button);
    record.lost = box;
}

void GtkShell::bring_back(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end() || it->second->lost == nullptr) return;
    WindowRecord& record = *it->second;
    gtk_widget_destroy(std::exchange(record.lost, nullptr));
    if (GtkWidget* held = std::exchange(record.held, nullptr)) {
        gtk_container_add(GTK_CONTAINER(record.window), held);
        g_object_unref(held);
    }
    record.recent_ends.clear();
    std::fprintf(stderr, "[shell] the page of window %s is loaded again\n", label.c_str());
    const std::string page = record.page_uri;
    if (!page.empty()) load_page(record, page);
}

void apply_background(GtkWidget* window, WebKitWebView* view, std::uint32_t rgb) {
    const GdkRGBA colour{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &colour);
    paint(window, "window", rgb);
}

bool GtkShell::set_window_title(std::string_view label, const std::string& title) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_window_set_title(GTK_WINDOW(it->second->window), title.c_str());
    return true;
}

namespace {

using TitleLink = std::pair<GtkShell*, std::string>;

void free_title_link(gpointer data, GClosure*) { delete static_cast<TitleLink*>(data); }

void on_covered_paint(GdkFrameClock* clock, gpointer data) {
    const auto* link = static_cast<TitleLink*>(data);
    link->first->apply_covered_title(link->second, clock);
}

}  // namespace

bool GtkShell::cover_and_retitle(std::string_view label, const std::string& title) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    WindowRecord& record = *it->second;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(record.window);
    if (record.overlay == nullptr || clock == nullptr) return set_window_title(label, title);
    cover_last_frame(record);
    gtk_widget_queue_draw(record.cover);
    record.covered_title = title;
    // Set after the frame that draws the cover: the screen never has the new title over the page.
    if (record.title_paint == 0) {
        record.title_clock = clock;
        record.title_paint = g_signal_connect_data(clock, "after-paint", G_CALLBACK(on_covered_paint),
                                                   new TitleLink(this, record.label), free_title_link,
                                                   static_cast<GConnectFlags>(0));
    }
    return true;
}

void GtkShell::apply_covered_title(const std::string& label, GdkFrameClock* clock) {
    const auto it = windows_.find(label);
    if (it == windows_.end() || it->second->title_clock != clock) return;
    WindowRecord& record = *it->second;
    g_signal_handler_disconnect(clock, std::exchange(record.title_paint, 0));
    record.title_clock = nullptr;
    gtk_window_set_title(GTK_WINDOW(record.window), record.covered_title.c_str());
}

void GtkShell::uncover_page(const std::string& label) {
    const auto it = windows_.find(label);
    if (it != windows_.end()) uncover(*it->second);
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
