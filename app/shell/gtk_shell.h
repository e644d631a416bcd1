#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/shell/asset_scope.h"
#include "app/shell/answer_pool.h"
#include "app/shell/media_server.h"
#include "app/shell/bridge_protocol.h"
#include "app/shell/page_timer.h"
#include "app/shell/shell.h"
#include "platform/process_usage.h"
#include "platform/task_room.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _AppIndicator AppIndicator;
typedef struct _WebKitAutomationSession WebKitAutomationSession;
typedef struct _GdkFrameClock GdkFrameClock;

namespace brisklet::shell {

// Puts a window above the others and shows it without taking the focus; a null window does
// nothing. For windows that must not interrupt typing (the break screens).
void set_topmost_no_activate(GtkWidget* window);

// The shell on GTK 3 and WebKitGTK 4.1: one GtkWindow with one web view per window label, all
// views in one persistent web context; commands through a script message handler that lives in
// an isolated script world of the top frame of our own pages; the tray through an Ayatana
// indicator; global shortcuts through keybinder (X11).
class GtkShell final : public Shell {
public:
    GtkShell(const config::AppContext& context, Handlers handlers);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Initialises GTK and runs the loop until an exit request with a code is carried out;
    // answers that code. Calls the setup handler once the loop runs.
    int run();

    // Lets a WebDriver session drive the window `label` (its view is made for automation when the
    // window is built). Before run() only; without this call automation is refused.
    void allow_automation(std::string label);

    bool post(Job job) override;
    void emit_all(const std::string& event, Json payload) override;
    void request_exit(int code) override;

    bool window_exists(std::string_view label) const override;
    bool show_window(std::string_view label) override;
    Status create_window(const config::WindowEntry& entry) override;
    bool install_no_keymenu(std::string_view label) override;

    Status create_tray(TrayIconSpec spec) override;
    bool set_tray_menu(std::string_view tray_id, TrayMenu menu) override;
    bool set_tray_tooltip(std::string_view tray_id, const std::string& tooltip) override;

    Status register_shortcut(const std::string& accelerator) override;
    void unregister_shortcut(const std::string& accelerator) override;

    Status admit_asset_path(const std::string& window, const std::filesystem::path& path) override;
    Status admit_written_asset_path(const std::string& window, const std::filesystem::path& path) override;
    Status admit_asset_path_once(const std::string& window, const std::filesystem::path& path) override;
    std::optional<AdmittedFile> admitted_asset(const std::string& window, const std::filesystem::path& path) const override;
    void end_asset_admissions(const std::string& window) override;
    void end_dropped_answers(const std::string& window) override;

    // Windows shown and hidden on demand (gtk_windows.cpp).
    bool emit_to(const std::string& label, const std::string& event, std::string payload_json) override;
    bool post_after(std::chrono::milliseconds delay, Job job) override;
    bool hide_window(const std::string& label) override;
    bool destroy_window(const std::string& label) override;
    void renew_if_unanswered(const std::string& label, std::chrono::milliseconds wait,
                             std::function<bool()> still_wanted) override;
    void renew_page(const std::string& label) override;
    void set_page_shown(const std::string& label, bool shown) override;
    std::optional<int> page_process(const std::string& label) const override;
    bool is_window_visible(const std::string& label) const override;
    bool is_window_active(const std::string& label) const override;
    bool present_window(const std::string& label) override;
    bool move_window(const std::string& label, double x, double y) override;
    bool resize_window(const std::string& label, double width, double height) override;
    bool set_keep_above(const std::string& label, bool above) override;
    bool focus_view(const std::string& label) override;
    bool activate_window(const std::string& label) override;
    void restore_focus() override;
    std::optional<PointerMonitor> pointer_monitor(const std::string& label) const override;
    // The preview window (gtk_preview.cpp).
    bool set_window_title(std::string_view label, const std::string& title) override;
    bool cover_and_retitle(std::string_view label, const std::string& title) override;
    void uncover_page(const std::string& label) override;
    // Sets the title cover_and_retitle held, once `clock` has drawn the cover (main thread).
    void apply_covered_title(const std::string& label, GdkFrameClock* clock);
    bool prefers_dark() const override;
    std::optional<double> scale_factor(std::string_view label) const override;
    // The window's own note over its page (gtk_note.cpp).
    bool show_note(const std::string& label, WindowNote note) override;
    void hide_note(const std::string& label) override;
    Result<std::unique_ptr<NativeChild>> create_native_child(std::string_view label, int x, int y, int width,
                                                             int height) override;
    std::vector<MonitorInfo> monitors() override;
    Status open_floating_window(const FloatingWindow& window) override;
    void close_windows_with_prefix(std::string_view prefix) override;

    // The GTK window of a label, for dialogs that belong to it; null when there is none. Main
    // loop only.
    GtkWindow* gtk_window(std::string_view label) const;

    // The calls that GTK and WebKit make into the shell (public for the C callbacks only).
    struct WindowRecord;
    struct TrayRecord;
    void on_window_destroyed(WindowRecord* record);
    // Window events of a built window (focus, activation, close button) and its see-through
    // background when the entry asks for one; called by create_window.
    void prepare_window(WindowRecord* record, const config::WindowEntry& entry);
    void on_window_event(WindowRecord* record, WindowEvent event);
    bool on_close_request(WindowRecord* record);
    void on_page_ended(WindowRecord* record, PageEnd end);
    void on_page_process(WindowRecord* record, int pid);
    void on_page_loaded(WindowRecord* record);
    void on_page_loading(WindowRecord* record);
    // The page processes' sizes, read on a worker (gtk_page_watch.cpp).
    struct LookedPage {
        std::string label;
        int pid = 0;
        std::uint64_t resident_bytes = 0;
        std::uint64_t threads = 0;
        // The last size that reached the event loop for this process, if any.
        bool known = false;
        std::uint64_t known_bytes = 0;
        std::uint64_t known_threads = 0;
    };
    // Plans the looks at the page processes from their pages' activity: the next one sooner when
    // `soon` and the look set is later than that (main loop).
    void schedule_page_look(bool soon = false);
    // Reads the page processes' sizes and hands what matters to the event loop. The page timer's
    // thread.
    Looked look_at_pages();
    void on_pages_looked(const std::vector<LookedPage>& looked);
    // Loads the page of a window that had stopped loading it, in place of what says so.
    void bring_back(const std::string& label);
    void on_script_message(WindowRecord* record, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_page_request(WebKitURISchemeRequest* request);
    void on_asset_request(WebKitURISchemeRequest* request);
    void on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request);
    void on_outside_link(const std::string& uri);
    void on_tray_item(const std::string& tray_id, const std::string& item_id);
    void on_tray_failed(const std::string& tray_id, const Message& error);
    void on_shortcut(const std::string& accelerator);
    void on_automation_started(WebKitAutomationSession* session);
    WebKitWebView* automation_view() const;

private:
    // A web-view window for the page, hidden, in the window list; its geometry is the caller's.
    Result<WindowRecord*> build_web_window(const config::WindowEntry& entry);
    void register_schemes();
    void carry_out_exit_request(std::optional<int> code);
    std::string label_of_request(WebKitURISchemeRequest* request) const;
    // A flag the asset scheme's stream of the file checks before each piece it reads.
    std::shared_ptr<bool> watch_asset_stream(const std::string& window, const std::string& path);
    void apply_theme(const std::optional<std::string>& theme);
    // Keeps the window that has the focus now, for restore_focus, unless one is kept already.
    void keep_focus_before();
    // Ends the window's page process, which passed a bound, at once (main loop).
    void end_page_at_bound(WindowRecord& record, PageEnd end, const LookedPage& looked);
    // Shows `note` in place of the window's page, which is not loaded again until its button is pressed.
    void lose_page(WindowRecord& record, WindowNote note);
    // Loads `uri` in the window's view once a look at the task limits, on a worker, finds room for
    // a new page process; else the window says so in place of its page, with a way back (main loop).
    void load_page(WindowRecord& record, std::string uri);
    void on_room_looked(const std::string& label, std::uint64_t asked, const std::string& uri,
                        std::optional<platform::TaskLimit> tightest, bool known);

    const config::AppContext& context_;
    Handlers handlers_;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
    std::map<std::string, std::unique_ptr<TrayRecord>, std::less<>> trays_;
    std::map<std::string, std::string> shortcuts_;  // accelerator -> keybinder form
    std::uint32_t last_shortcut_time_ = 0;          // X server time of the last shortcut press
    unsigned long focus_before_ = 0;                // the X window that had the focus before a break screen
    mutable std::mutex labels_lock_;
    std::set<std::string, std::less<>> labels_;     // windows that exist, readable from any thread
    std::map<std::string, int, std::less<>> page_processes_;  // the process of each window's page (labels_lock_)
    // The last size of each window's page process that reached the event loop (labels_lock_).
    std::map<std::string, LookedPage, std::less<>> pages_told_;
    std::shared_ptr<AssetScope> asset_scope_ = std::make_shared<AssetScope>();
    // Whole files going out by the asset scheme, with the window and path asked; main loop only.
    struct AssetStream {
        std::string window;
        std::string path;
        std::weak_ptr<bool> dropped;
    };
    std::vector<AssetStream> asset_streams_;
    // Reads the files of asset, ling and media answers: a bounded number of threads.
    std::shared_ptr<AnswerPool> answer_pool_ =
        std::make_shared<AnswerPool>(kAnswerWorkers, platform::system_thread_starter(), kAnswerThreadCap, kAnswerStuckAfter,
                                     platform::system_deadline_waiter(), &platform::system_drive_answers());
    MediaServer media_server_{asset_scope_, answer_pool_};  // started with the first window that plays media
    // The page processes' records, read by the page timer's thread only.
    platform::ProcessRecords page_records_;
    std::shared_ptr<bool> page_looks_alive_ = std::make_shared<bool>(true);
    std::atomic<bool> loop_running_{false};
    std::atomic<bool> loop_gone_{false};
    int exit_code_ = 0;
    std::optional<bool> initial_dark_;
    std::optional<std::string> automation_window_;
    std::optional<BridgeScripts> bridge_scripts_;  // read from the asset table at start
    std::optional<Message> bridge_error_;
    // Last, so that its thread, which looks through the members above, ends first.
    PageTimer page_timer_{[this] { return look_at_pages(); }};
};

}  // namespace brisklet::shell
