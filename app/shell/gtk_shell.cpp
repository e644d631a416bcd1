#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/shell/bridge_protocol.h"
#include "app/shell/gtk_records.h"
#include "app/shell/gtk_stop_notice.h"
#include "app/shell/main_loop_release.h"
#include "app/shell/render_node.h"
#include "core/crash_log.h"

namespace brisklet::shell {

namespace {

// A reply to one page request, settled at most once and always on the main thread, and released
// there too (its holders include the workers that answered it).
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::uint64_t id)
        : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))), id_(id) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(js_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Any thread: the reply's text, for `deliver` on the main thread.
    std::string reply_text(bool ok, OrderedJson value) const { return bridge_reply(id_, ok, std::move(value)); }

    void settle(bool ok, OrderedJson value) { deliver(reply_text(ok, std::move(value))); }

    void deliver(const std::string& text) {
        if (settled_.exchange(true)) return;
        JSCValue* js_text = jsc_value_new_string(js_, text.c_str());
        webkit_script_message_reply_return_value(reply_, js_text);
        g_object_unref(js_text);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
    std::uint64_t id_;
    std::atomic<bool> settled_{false};
};

gboolean run_posted_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    (*job)();
    return G_SOURCE_REMOVE;
}

void free_posted_job(gpointer data) { delete static_cast<Job*>(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    return record->shell->on_close_request(record) ? TRUE : FALSE;
}

// A library's fatal message (the web engine's own g_error when a page process dies while it
// starts) ends the program right after this handler: the end is recorded first, so that the next
// start can tell the person.
void on_library_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) != 0)
        crash::record_fatal_error(std::string("library-error/") + (domain ? domain : "unnamed"), message ? message : "");
    g_log_default_handler(domain, level, message, nullptr);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    // Ended by the shell at a bound: that bound is the reason.
    const std::optional<PageEnd> bound = std::exchange(record->ending, std::nullopt);
    const PageEnd end = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::memory
                        : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? bound.value_or(PageEnd::ended)
                                                                           : PageEnd::crashed;
    GtkShell* shell = record->shell;
    shell->on_page_ended(record, end);
    shell->schedule_page_look();
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), "page-process") != 0) return FALSE;
    GVariant* pid = webkit_user_message_get_parameters(message);
    if (pid == nullptr || !g_variant_is_of_type(pid, G_VARIANT_TYPE_UINT32)) return TRUE;
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    record->shell->on_page_process(record, static_cast<int>(g_variant_get_uint32(pid)));
    return TRUE;
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    const gchar* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && *uri != '\0') static_cast<GtkShell::WindowRecord*>(data)->page_uri = uri;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    if (event == WEBKIT_LOAD_STARTED) record->shell->on_page_loading(record);
    else if (event == WEBKIT_LOAD_FINISHED) record->shell->on_page_loaded(record);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    record->shell->on_window_destroyed(record);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    record->shell->on_script_message(record, value, reply);
    return TRUE;
}

// The window that carries a break takes the keyboard focus once it is on screen: before it is
// mapped the focus request would be refused.
gboolean focus_when_mapped(GtkWidget* widget, GdkEvent*, gpointer view) {
    gtk_window_present(GTK_WINDOW(widget));
    if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_focus(window, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(focus_when_mapped), view);
    return FALSE;
}

gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
    if (!is_bare_keymenu_key(event->keyval, event->state)) return FALSE;
    // The page still sees the key; the window's own menu handling does not.
    gtk_window_propagate_key_event(GTK_WINDOW(widget), event);
    return TRUE;
}

// The engine's own menu (Back, Forward, Stop, Reload) is never shown: a page that has a menu
// opens its own from the contextmenu event, which the engine has sent it by then.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// Every window stays on its own pages: a navigation elsewhere is refused, an outside web link a
// person followed goes to the system browser, the main frame only ever shows a page of ours, and
// no frame a PDF.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const gchar* type_of = webkit_uri_response_get_mime_type(webkit_response_policy_decision_get_response(response));
        if (answer_shown(uri ? uri : "", type_of ? type_of : "",
                         webkit_response_policy_decision_is_main_frame_main_resource(response)))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool person = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        webkit_navigation_action_is_user_gesture(action);
    const NavigationVerdict verdict = navigation_verdict(uri ? uri : "", person);
    // A new window is never made: our pages open none.
    if (verdict == NavigationVerdict::go_on && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::open_outside) static_cast<GtkShell*>(data)->on_outside_link(uri);
    return TRUE;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    static_cast<GtkShell*>(data)->on_automation_started(session);
}

void add_user_scripts(WebKitUserContentManager* content, const BridgeScripts& scripts, const std::string& page_prefix) {
    const std::string allow = std::string(kPageOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    const std::string world(kBridgeWorld);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        scripts.relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow_list, nullptr);
    const std::string page_script = page_prefix + scripts.page;
    WebKitUserScript* page = webkit_user_script_new(
        page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(relay);
    webkit_user_script_unref(page);
}

void apply_geometry(GtkWindow* window, const config::WindowEntry& entry) {
    gtk_window_set_title(window, entry.title.c_str());
    gtk_window_set_default_size(window, entry.width, entry.height);
    if (entry.min_width > 0 || entry.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = entry.min_width;
        hints.min_height = entry.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, entry.resizable);
    gtk_window_set_decorated(window, entry.decorations);
    gtk_window_set_deletable(window, entry.closable);
    gtk_window_set_skip_taskbar_hint(window, entry.skip_taskbar);
    gtk_window_set_keep_above(window, entry.always_on_top);
    gtk_window_set_keep_below(window, entry.always_on_bottom);
    gtk_window_set_accept_focus(window, entry.focusable);
    if (entry.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (entry.all_workspaces) gtk_window_stick(window);
    if (entry.maximized) gtk_window_maximize(window);
    if (entry.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

void set_topmost_no_activate(GtkWidget* window) {
    if (window == nullptr) return;
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_widget_show(window);
}

GtkShell::GtkShell(const config::AppContext& context, Handlers handlers)
    : context_(context), handlers_(std::move(handlers)) {}

GtkShell::~GtkShell() = default;

int GtkShell::run() {
    if (context_.assets != nullptr) {
        auto scripts = read_bridge_scripts(*context_.assets);
        if (scripts.ok()) bridge_scripts_ = scripts.take_value();
        else bridge_error_ = scripts.take_error();
    }
    // gtk_init ends the process when no display opens; the program has checked with open_display.
    open_display();
    g_log_set_default_handler(on_library_log, nullptr);
    // Windows without a title of their own (GTK's dialogs) name the program as people know it,
    // not by its file's name.
    g_set_application_name(std::string(config::kProductName).c_str());
    gtk_init(nullptr, nullptr);
    // The shell holds each page process to its bounds itself, within a second (gtk_page_watch.cpp).
    // The engine's own check stays at its default interval, a late backstop: each of its looks
    // parses the process's whole memory map, which at a short interval keeps every idle page busy.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, kWebMemoryLimitMiB);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    // Each page process tells its window's view which process it is (page_extension.cpp).
    std::error_code unread;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unread);
    if (!unread)
        webkit_web_context_set_web_extensions_directory(web_context_, (self.parent_path() / "page-extensions").c_str());
    register_schemes();
    if (automation_window_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(shell::on_automation_started), this);
    }
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        initial_dark_ = dark != FALSE;
    }
    const auto icon = config::tray_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader && gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    if (loader) g_object_unref(loader);

    loop_running_ = true;
    post([this] {
        if (!handlers_.setup) return;
        // The setup handler has told the person why.
        if (handlers_.setup().ok()) return;
        exit_code_ = 1;
        gtk_main_quit();
    });
    gtk_main();
    loop_running_ = false;
    loop_gone_ = true;
    page_timer_.stop();
    return exit_code_;
}

void GtkShell::allow_automation(std::string label) { automation_window_ = std::move(label); }

void GtkShell::on_automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, context_.identity.product_name.c_str());
    const config::SemanticVersion& version = context_.identity.parsed_version;
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(shell::on_automation_view), this);
}

WebKitWebView* GtkShell::automation_view() const {
    // The session drives the window that exists; it does not make windows of its own.
    if (!automation_window_) return nullptr;
    const auto it = windows_.find(*automation_window_);
    return it == windows_.end() ? nullptr : it->second->view;
}

bool GtkShell::post(Job job) {
    if (loop_gone_) return false;
    auto* boxed = new Job(std::move(job));
    // Always a queued source: g_main_context_invoke would run the job at once on a thread that
    // owns the context (or can take it, before the loop runs), inside whatever its poster holds.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_job, boxed, free_posted_job);
    return true;
}

void GtkShell::emit_all(const std::string& event, Json payload) {
    std::string script = event_delivery_script(event, payload);
    post([this, script = std::move(script)] {
        const std::string world(kBridgeWorld);
        for (const auto& [label, record] : windows_) {
            if (!context_.permissions.allows(label, "event", "listen")) continue;
            webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, world.c_str(), nullptr,
                                                nullptr, nullptr, nullptr);
        }
    });
}

void GtkShell::request_exit(int code) {
    post([this, code] { carry_out_exit_request(code); });
}

void GtkShell::carry_out_exit_request(std::optional<int> code) {
    RunEvent requested{RunEvent::Kind::exit_requested, code};
    if (handlers_.run_event) handlers_.run_event(requested);
    if (requested.prevent_exit) return;
    RunEvent exit{RunEvent::Kind::exit, code};
    if (handlers_.run_event) handlers_.run_event(exit);
    exit_code_ = code.value_or(0);
    gtk_main_quit();
}

bool GtkShell::window_exists(std::string_view label) const { return windows_.find(label) != windows_.end(); }

bool GtkShell::show_window(std::string_view label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    if (it->second->lost) bring_back(it->second->label);
    GtkWindow* window = GTK_WINDOW(it->second->window);
    gtk_window_deiconify(window);
    gtk_widget_show_all(it->second->window);
    if (gtk_window_get_focus_on_map(window)) {
        gtk_window_present(window);
    } else if (GdkWindow* gdk_window = gtk_widget_get_window(it->second->window)) {
        gdk_window_raise(gdk_window);  // in front, the focus left where it is
    }
    return true;
}

Result<GtkShell::WindowRecord*> GtkShell::build_web_window(const config::WindowEntry& entry) {
    const std::string& label = entry.label;
    if (window_exists(label)) return Message("error.window.exists").with("label", label);
    if (!bridge_scripts_)
        return bridge_error_ ? *bridge_error_ : Message("error.window.create").with("detail", "no pages");
    auto record = std::make_unique<WindowRecord>();
    record->shell = this;
    record->label = label;
    // Media and whole large files are read through the loopback media server: the web view's
    // player does not take the asset scheme, which hands a page a file only in small reads.
    // Without it the page says so where a picture, video or sound does not load.
    const auto base = media_server_.base_for(label);
    if (!base.ok())
        std::fprintf(stderr, "[shell] the media server cannot start: %s\n", base.error().display().c_str());
    record->content = webkit_user_content_manager_new();
    add_user_scripts(record->content, *bridge_scripts_, media_server_script(base));
    const std::string handler(kBridgeHandler), world(kBridgeWorld);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(record->content, handler.c_str(),
                                                                                world.c_str())) {
        g_object_unref(record->content);
        return Message("error.window.create").with("detail", "the message channel cannot be registered");
    }
    record->message_handler = g_signal_connect(record->content, "script-message-with-reply-received::brisklet",
                                               G_CALLBACK(shell::on_script_message), record.get());
    const gboolean automated = automation_window_ && *automation_window_ == label;
    // Media of the preview window play at once, without a click first.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", entry.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                "user-content-manager", record->content,
                                                "is-controlled-by-automation", automated,
                                                "website-policies", policies, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(record->view);
    webkit_settings_set_enable_javascript(settings, entry.javascript);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Without a render node every GL call runs on Mesa's software rasteriser: such a page shows
    // its first frame far sooner painted on the CPU than composited through it.
    if (entry.cpu_painting_without_gpu && software_rendering())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Dropped files go to the shell, never to the page as a navigation.
    gtk_drag_dest_unset(GTK_WIDGET(record->view));

    record->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (entry.background) apply_background(record->window, record->view, *entry.background);
    record->background = entry.background;
    if (entry.native_overlay) {
        record->overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(record->overlay), GTK_WIDGET(record->view));
        gtk_container_add(GTK_CONTAINER(record->window), record->overlay);
    } else {
        gtk_container_add(GTK_CONTAINER(record->window), GTK_WIDGET(record->view));
    }
    g_signal_connect(record->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(record->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(record->window, "destroy", G_CALLBACK(on_destroy), record.get());
    g_signal_connect(record->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), record.get());
    g_signal_connect(record->view, "user-message-received", G_CALLBACK(on_user_message), record.get());
    g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), record.get());
    g_signal_connect(record->view, "notify::uri", G_CALLBACK(on_uri_changed), record.get());
    prepare_window(record.get(), entry);
    g_signal_connect(record->window, "delete-event", G_CALLBACK(on_delete), record.get());

    const std::string uri = std::string(kPageOrigin) + "/" + entry.page;
    WindowRecord* raw = record.get();
    windows_.emplace(label, std::move(record));
    {
        std::lock_guard guard(labels_lock_);
        labels_.insert(label);
    }
    load_page(*raw, uri);
    return raw;
}

Status GtkShell::create_window(const config::WindowEntry& entry) {
    auto built = build_web_window(entry);
    if (!built.ok()) return built.take_error();
    WindowRecord* raw = built.value();
    apply_geometry(GTK_WINDOW(raw->window), entry);
    // A window that does not take the focus is never given it by being shown (show_window).
    if (!entry.focus) gtk_window_set_focus_on_map(GTK_WINDOW(raw->window), FALSE);
    if (entry.visible) {
        gtk_widget_show_all(raw->window);
        if (entry.focus) gtk_window_present(GTK_WINDOW(raw->window));
    }
    return {};
}

std::vector<MonitorInfo> GtkShell::monitors() {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor == nullptr) continue;
        GdkRectangle bounds{}, work{};
        gdk_monitor_get_geometry(monitor, &bounds);
        gdk_monitor_get_workarea(monitor, &work);
        // GDK gives application pixels; the callers work in physical ones.
        const double s = std::max(gdk_monitor_get_scale_factor(monitor), 1);
        out.push_back({Rect{bounds.x * s, bounds.y * s, bounds.width * s, bounds.height * s},
                       Rect{work.x * s, work.y * s, work.width * s, work.height * s}, s, monitor == primary});
    }
    return out;
}

Status GtkShell::open_floating_window(const FloatingWindow& spec) {
    config::WindowEntry entry;
    entry.label = spec.label;
    entry.page = spec.page;
    auto built = build_web_window(entry);
    if (!built.ok()) return built.take_error();
    WindowRecord* record = built.value();
    GtkWindow* window = GTK_WINDOW(record->window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    if (GdkScreen* screen = gtk_widget_get_screen(record->window)) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(record->window, rgba);
    }
    gtk_widget_set_app_paintable(record->window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(record->view, &clear);
    if (!spec.focus) gtk_window_set_accept_focus(window, FALSE);
    // A fixed size: a window that is not resizable takes its child's requested size.
    const int width = static_cast<int>(std::lround(spec.rect.width));
    const int height = static_cast<int>(std::lround(spec.rect.height));
    gtk_widget_set_size_request(GTK_WIDGET(record->view), width, height);
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_move(window, static_cast<int>(std::lround(spec.rect.x)), static_cast<int>(std::lround(spec.rect.y)));
    gtk_widget_show(GTK_WIDGET(record->view));
    if (spec.focus) {
        keep_focus_before();
        g_signal_connect(record->window, "map-event", G_CALLBACK(focus_when_mapped), record->view);
    }
    set_topmost_no_activate(record->window);
    return {};
}

void GtkShell::close_windows_with_prefix(std::string_view prefix) {
    std::vector<GtkWidget*> doomed;
    for (const auto& [label, record] : windows_)
        if (label.starts_with(prefix)) doomed.push_back(record->window);
    for (GtkWidget* window : doomed) gtk_widget_destroy(window);
}

bool GtkShell::install_no_keymenu(std::string_view label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    g_signal_connect(it->second->window, "key-press-event", G_CALLBACK(on_window_key), nullptr);
    return true;
}

void GtkShell::on_window_destroyed(WindowRecord* record) {
    const std::string label = record->label;
    // The page's process ends with its window, even one that no longer answers (stopped, or busy
    // for ever), which would outlive a view that waits for it to close its page.
    if (page_process(label)) {
        record->renewing = true;
        webkit_web_view_terminate_web_process(record->view);
    }
    if (GtkWidget* held = std::exchange(record->held, nullptr)) {
        // The view, taken out of the window while it said its page was lost, goes with it.
        gtk_widget_destroy(held);
        g_object_unref(held);
    }
    g_signal_handler_disconnect(record->content, record->message_handler);
    g_object_unref(record->content);
    windows_.erase(label);
    {
        std::lock_guard guard(labels_lock_);
        labels_.erase(label);
        page_processes_.erase(label);
        pages_told_.erase(label);
    }
    schedule_page_look();
    asset_scope_->end(label);
    media_server_.forget(label);
    end_dropped_answers(label);
    if (handlers_.window_event) handlers_.window_event(label, WindowEvent::destroyed);
    if (windows_.empty()) carry_out_exit_request(std::nullopt);
}

void GtkShell::on_script_message(WindowRecord* record, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Checked on every message: the message comes from the top frame of one of our windows (the
    // channel exists only in the isolated world of that frame), that frame shows our own page,
    // and the message is one well-formed request.
    const gchar* uri = webkit_web_view_get_uri(record->view);
    if (uri == nullptr || !is_own_page_uri(uri) || !jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "refused: not a page of this program");
        return;
    }
    gchar* text = jsc_value_to_string(value);
    const auto request = parse_bridge_request(text);
    g_free(text);
    if (!request) {
        webkit_script_message_reply_return_error_message(reply, "refused: malformed request");
        return;
    }
    auto pending = released_on_main_loop(new PendingReply(reply, jsc_value_get_context(value), request->id));
    const std::string& label = record->label;

    if (request->kind == BridgeRequest::Kind::listen) {
        if (context_.permissions.allows(label, "event", "listen")) pending->settle(true, nullptr);
        else pending->settle(false, "event.listen not allowed on window " + label);
        return;
    }
    if (request->kind == BridgeRequest::Kind::set_theme) {
        if (!context_.permissions.allows(label, "window", "set_theme")) {
            pending->settle(false, "window.set_theme not allowed on window " + label);
            return;
        }
        apply_theme(request->theme);
        pending->settle(true, nullptr);
        return;
    }
    if (request->kind == BridgeRequest::Kind::destroy_window) {
        if (!context_.permissions.allows(label, "window", "destroy")) {
            pending->settle(false, "window.destroy not allowed on window " + label);
            return;
        }
        pending->settle(true, nullptr);
        // Later on the loop: the window goes away with the view that is sending this message.
        post([this, label] { destroy_window(label); });
        return;
    }

    // Replies may come from any thread: written there, handed to the main thread.
    auto settle_later = [this, pending](bool ok, OrderedJson value) {
        auto job = [pending, text = pending->reply_text(ok, std::move(value))] { pending->deliver(text); };
        if (g_main_context_is_owner(g_main_context_default())) job();
        else post(std::move(job));
    };
    Invocation invocation;
    invocation.command = request->command;
    invocation.args = request->args;
    invocation.window_label = label;
    invocation.resolve = [settle_later](OrderedJson value) { settle_later(true, std::move(value)); };
    invocation.reject = [settle_later](Json value) { settle_later(false, std::move(value)); };
    const std::string command = request->command;
    const bool handled = handlers_.invoke && handlers_.invoke(std::move(invocation));
    if (!handled) pending->settle(false, "command " + command + " not found");
}

void GtkShell::apply_theme(const std::optional<std::string>& theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    const bool dark = theme ? *theme == "dark" : initial_dark_.value_or(false);
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

Status GtkShell::admit_asset_path(const std::string& window, const std::filesystem::path& path) {
    return asset_scope_->admit(window, path);
}

Status GtkShell::admit_written_asset_path(const std::string& window, const std::filesystem::path& path) {
    return asset_scope_->admit_written(window, path);
}

Status GtkShell::admit_asset_path_once(const std::string& window, const std::filesystem::path& path) {
    return asset_scope_->admit_once(window, path);
}

std::optional<AdmittedFile> GtkShell::admitted_asset(const std::string& window, const std::filesystem::path& path) const {
    return asset_scope_->find(window, path);
}

void GtkShell::end_asset_admissions(const std::string& window) { asset_scope_->end(window); }

void GtkShell::end_dropped_answers(const std::string& window) {
    media_server_.end_dropped(window);
    post([this, window] {
        for (const AssetStream& stream : asset_streams_)
            if (stream.window == window && !asset_scope_->resolve(window, stream.path))
                if (const auto dropped = stream.dropped.lock()) *dropped = true;
    });
}

std::shared_ptr<bool> GtkShell::watch_asset_stream(const std::string& window, const std::string& path) {
    std::erase_if(asset_streams_, [](const AssetStream& stream) { return stream.dropped.expired(); });
    auto dropped = std::make_shared<bool>(false);
    asset_streams_.push_back({window, path, dropped});
    return dropped;
}

void GtkShell::on_outside_link(const std::string& uri) {
    if (handlers_.outside_link) handlers_.outside_link(uri);
}

}  // namespace brisklet::shell
