#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/app_context.h"
#include "app/shell/asset_scope.h"
#include "core/message.h"
#include "core/result.h"

namespace brisklet {
// JSON whose objects keep their members in the order they were added.
using OrderedJson = nlohmann::ordered_json;
}  // namespace brisklet

// The desktop shell as the rest of the program sees it: windows made from declared entries,
// commands from the pages, events to the pages, the main-thread job runner, the tray and the
// global shortcut. Nothing here names GTK; the GTK implementation is gtk_shell.h and tests use
// a fake of this interface.
namespace brisklet::shell {

using Job = std::function<void()>;

// One command invoked by a page. Exactly one of resolve and reject is called, once, from any
// thread; the page's promise settles with the value.
struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window_label;
    // An OrderedJson object reaches the page with its members in order.
    std::function<void(OrderedJson)> resolve;
    std::function<void(Json)> reject;
};

// What happened to a window: destroyed; its close button was pressed (it closes anyway); it
// stopped being the active window; its web view gained or lost the keyboard focus.
enum class WindowEvent { destroyed, close_requested, deactivated, view_focus_in, view_focus_out };

// The monitor under the pointer: position and size in logical pixels and its scale factor.
// A note a window shows over its page (Shell::show_note).
struct WindowNote {
    std::string text;
    std::string button;
    bool dark = false;  // drawn in the dark theme's colours
    Job on_button;
};

struct PointerMonitor {
    double left = 0, top = 0, width = 0, height = 0;
    double scale = 1;
};

// The life of the event loop. For an exit request, `code` is absent when the shell asks only
// because no window is left; setting `prevent_exit` keeps the loop running.
struct RunEvent {
    enum class Kind { exit_requested, exit };
    Kind kind;
    std::optional<int> code;
    bool prevent_exit = false;
};

struct TrayItem {
    std::string id;
    std::string label;
    bool enabled = true;
    bool separator = false;
    std::vector<TrayItem> submenu;

    static TrayItem make_separator() {
        TrayItem item;
        item.separator = true;
        return item;
    }
    bool operator==(const TrayItem&) const = default;
};
using TrayMenu = std::vector<TrayItem>;

struct TrayIconSpec {
    std::string id;
    std::span<const unsigned char> png;
    std::string tooltip;
    TrayMenu menu;
    bool menu_on_left_click = false;
};

// A request to a custom scheme and the answer to it.
struct SchemeRequest {
    std::string uri;
    std::string path;  // as the engine gives it, still percent-encoded
    std::string window_label;
};
struct SchemeResponse {
    int status = 200;
    std::string mime_type;
    std::map<std::string, std::string> headers;
    std::string body;
};
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;
// What a request to a custom scheme reads: a path on the drive it reads from, or nothing when it
// is answered from memory (at once, on the main loop). Never touches a file.
using SchemeReads = std::function<std::optional<std::string>(const SchemeRequest&)>;

// A plain child area laid over a window's web view, for a native preview to draw into. Main
// thread only; it goes away with the object.
class NativeChild {
public:
    virtual ~NativeChild() = default;
    // What a native viewer is given to draw into.
    virtual void* handle() = 0;
    // Physical pixels from the web view's top-left corner.
    virtual void move(int x, int y, int width, int height) = 0;
};

// A rectangle: physical pixels for monitors, logical pixels (physical / scale) for windows.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// One monitor as the display lists it, in physical pixels.
struct MonitorInfo {
    Rect bounds;
    Rect work_area;
    double scale_factor = 1;
    bool primary = false;  // the display's own primary monitor
    bool operator==(const MonitorInfo&) const = default;
};

// A web-view window built at run time: no frame, fixed size, transparent window and page
// background, kept above the others, placed before it is shown, and shown without taking the
// focus; `focus` then gives it the keyboard focus.
struct FloatingWindow {
    std::string label;
    std::string page;  // address under the pages' origin, with its query
    std::string title;
    Rect rect;
    bool focus = false;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Runs the job later on the main thread; false (and the job dropped unrun) once the loop is
    // gone. Never runs the job before returning, also when called on the main thread.
    virtual bool post(Job job) = 0;
    // Sends an event to every page of every window, hidden ones included. Any thread.
    virtual void emit_all(const std::string& event, Json payload) = 0;
    // Asks the loop to end with an exit code. Any thread.
    virtual void request_exit(int code) = 0;

    // Main thread only from here on.
    virtual bool window_exists(std::string_view label) const = 0;
    // Unminimizes, shows and focuses the window (one built not to take the focus only comes to the
    // front); false when it does not exist.
    virtual bool show_window(std::string_view label) = 0;
    // Builds and shows a web-view window from a declared entry.
    virtual Status create_window(const config::WindowEntry& entry) = 0;
    // Keeps a bare Alt or F10 from reaching the window's own menu handling.
    virtual bool install_no_keymenu(std::string_view label) = 0;

    virtual Status create_tray(TrayIconSpec spec) = 0;
    // False when no tray icon has that id.
    virtual bool set_tray_menu(std::string_view tray_id, TrayMenu menu) = 0;
    virtual bool set_tray_tooltip(std::string_view tray_id, const std::string& tooltip) = 0;

    // Accelerators are written like "Control+Alt+Space".
    virtual Status register_shortcut(const std::string& accelerator) = 0;
    virtual void unregister_shortcut(const std::string& accelerator) = 0;

    // Lets the asset scheme serve this one file to the window's pages, until its admissions end.
    // Reads the file system: never on the main loop.
    virtual Status admit_asset_path(const std::string& window, const std::filesystem::path& path) = 0;
    // As admit_asset_path, but a file the window admitted already keeps that admission (the file
    // it was then, not what is at its path now).
    virtual Status admit_asset_path_once(const std::string& window, const std::filesystem::path& path) {
        return admit_asset_path(window, path);
    }
    // As admit_asset_path, for a file the program wrote whole and closed before admitting it, and
    // writes no more: served at once, not taken as still changing for its fresh change time.
    virtual Status admit_written_asset_path(const std::string& window, const std::filesystem::path& path) {
        return admit_asset_path(window, path);
    }
    // The window's admission of the path, if any. Touches no file.
    virtual std::optional<AdmittedFile> admitted_asset(const std::string& /*window*/,
                                                       const std::filesystem::path& /*path*/) const {
        return std::nullopt;
    }
    // Ends every admission of the window (its search or preview changed or ended). Any thread.
    virtual void end_asset_admissions(const std::string& window) = 0;
    // Ends the window's answers still going out for files it no longer admits, so that the web
    // view's load of a file its page dropped ends with an error instead of reading it to the end.
    // Call once the window's admissions have changed. Any thread.
    virtual void end_dropped_answers(const std::string& /*window*/) {}

    // ---- Windows shown and hidden on demand (the quick panel); defaults for shells without them.
    // Sends an event to the pages of one window only; answers whether that window exists. Any thread.
    virtual bool emit_to(const std::string& label, const std::string& event, std::string payload_json) {
        emit_all(event, Json::parse(payload_json, nullptr, false));
        return window_exists(label);
    }
    // Runs the job on the main thread once the delay has passed; false (the job dropped) where
    // the shell has no timers. Any thread.
    virtual bool post_after(std::chrono::milliseconds /*delay*/, Job /*job*/) { return false; }
    // Main thread only from here on; false when the window does not exist.
    virtual bool hide_window(const std::string& /*label*/) { return false; }
    virtual bool destroy_window(const std::string& /*label*/) { return false; }
    virtual bool is_window_visible(const std::string& /*label*/) const { return false; }
    // The window is the active (foreground) one.
    virtual bool is_window_active(const std::string& /*label*/) const { return false; }
    // Shows the window and brings it forward with the time of the last shortcut press, so that
    // focus-stealing rules let it take the focus.
    virtual bool present_window(const std::string& label) { return show_window(label); }
    virtual bool move_window(const std::string& /*label*/, double /*x*/, double /*y*/) { return false; }
    virtual bool resize_window(const std::string& /*label*/, double /*width*/, double /*height*/) { return false; }
    virtual bool set_keep_above(const std::string& /*label*/, bool /*above*/) { return false; }
    // Gives the keyboard focus to the window (a shown one, without raising it) and its web view.
    virtual bool focus_view(const std::string& /*label*/) { return false; }
    // Shows the window and asks for the focus for it with the time of the person's last key or
    // click, as a window that key or click opened.
    virtual bool activate_window(const std::string& label) { return show_window(label); }
    // Gives the focus back to the window that had it when a floating window that takes the focus
    // (a break screen) opened; nothing when none was kept.
    virtual void restore_focus() {}
    // The monitor under the pointer, else the one the window is on, else nothing.
    virtual std::optional<PointerMonitor> pointer_monitor(const std::string& /*label*/) const { return std::nullopt; }

    // ---- The preview window; defaults answer as for a window that does not exist.
    virtual bool set_window_title(std::string_view /*label*/, const std::string& /*title*/) { return false; }
    // Lays the window's own colour over its page, and sets the title once that is drawn: what the
    // page shows until uncover_page, another file's maybe, never shows under the new title. Main thread.
    virtual bool cover_and_retitle(std::string_view label, const std::string& title) { return set_window_title(label, title); }
    // Takes the cover off the window's page, once it shows what the title names. Main thread.
    virtual void uncover_page(const std::string& /*label*/) {}
    // Whether the windows follow a dark theme (the pages set it through setTheme).
    virtual bool prefers_dark() const { return false; }
    // Physical pixels per logical pixel of the window, or none.
    virtual std::optional<double> scale_factor(std::string_view /*label*/) const { return std::nullopt; }
    // Asks the window's page for an answer and, when none comes within `wait` (a page that lays
    // out or runs for ever) and `still_wanted` then says yes, ends the page's process and loads
    // the page afresh in a new one. Main thread.
    virtual void renew_if_unanswered(const std::string& /*label*/, std::chrono::milliseconds /*wait*/,
                                     std::function<bool()> /*still_wanted*/) {}
    // Ends the window's page process and loads the page afresh in a new one. Main thread.
    virtual void renew_page(const std::string& /*label*/) {}
    // Whether the window's page shows a file now (loads it, plays it): its process is then looked
    // at against its bounds often, else rarely. Main thread.
    virtual void set_page_shown(const std::string& /*label*/, bool /*shown*/) {}
    // The process that holds the window's page now, as its page process told the view; none before
    // it has told, or once it has ended. Any thread.
    virtual std::optional<int> page_process(const std::string& /*label*/) const { return std::nullopt; }
    // A note the window lays over its web view itself (only windows whose entry asks for an
    // overlay), so that it shows however busy the page is: the text, and one button that runs
    // `on_button` on the main thread. It replaces the window's note before it. Main thread.
    virtual bool show_note(const std::string& /*label*/, WindowNote /*note*/) { return false; }
    // Removes the window's note, if any. Main thread.
    virtual void hide_note(const std::string& /*label*/) {}
    // A child area over the window's web view (only windows whose entry asks for an overlay).
    virtual Result<std::unique_ptr<NativeChild>> create_native_child(std::string_view /*label*/, int /*x*/, int /*y*/,
                                                                     int /*width*/, int /*height*/) {
        return Message("error.window.create").with("detail", "no native area in this window");
    }

    // Break screens: the monitors, floating windows, and closing windows by label prefix.
    // Main thread. A shell without them lists no monitor and builds no window.
    virtual std::vector<MonitorInfo> monitors() { return {}; }
    virtual Status open_floating_window(const FloatingWindow& window) {
        return Message("error.window.create").with("label", window.label).with("detail", "not supported");
    }
    virtual void close_windows_with_prefix(std::string_view /*prefix*/) {}
};

// Why a window's page process ended: it crashed or was killed, it passed the memory limit
// (kWebMemoryLimitMiB) or the thread limit (page_thread_limit) and was ended for it, or another
// caller of the engine ended it.
enum class PageEnd { crashed, memory, ended, threads };

// What the program hands to the shell before its loop starts.
struct Handlers {
    // Runs once on the main thread when the loop is ready; an error, which the handler has
    // already reported, ends the program with exit code 1.
    std::function<Status()> setup;
    // Answers whether the command is known; unknown commands are refused by the shell.
    std::function<bool(Invocation&&)> invoke;
    std::function<void(const std::string& label, WindowEvent)> window_event;
    std::function<void(RunEvent&)> run_event;
    std::function<void(const std::string& tray_id, const std::string& item_id)> tray_menu;
    // A tray icon that the notification area on the bus never took, after the shell tried again.
    std::function<void(const std::string& tray_id, const Message& error)> tray_failed;
    // A press of a registered global shortcut.
    std::function<void(const std::string& accelerator)> shortcut;
    // A window's page process ended, not by renew_page: the shell loads the page again in a fresh
    // process once this returns.
    std::function<void(const std::string& label, PageEnd end)> page_ended;
    // What a window whose page kept ending its process says in its place, with a button that
    // loads the page again (the note's own job is not used). Main thread.
    std::function<WindowNote(const std::string& label)> page_lost;
    // What a window says in place of its page when the system had no room for a new page process
    // (kPageStartRoom tasks under every task limit), with a button that asks again. Main thread.
    std::function<WindowNote(const std::string& label)> page_no_room;
    // A close request of a window (its close button): true keeps the window.
    std::function<bool(const std::string& label)> close_requested;
    // Custom schemes besides the pages' own and the asset scheme; called on the answer workers,
    // or on the main loop for a request whose scheme_reads says it reads no file.
    std::map<std::string, SchemeHandler> schemes;
    std::map<std::string, SchemeReads> scheme_reads;
    // A link to an outside http or https address that a person followed in a window, which
    // stays on its own page: the address is opened elsewhere (the system browser).
    std::function<void(const std::string& uri)> outside_link;
};

// The memory a window's page process may hold (resident): past it the shell ends the process
// within about a second (page_bounds.h).
inline constexpr std::uint32_t kWebMemoryLimitMiB = 1024;
// The threads a window's page process may run at most: past it the shell ends the process. The
// bound in force may be lower, for the task limits the program runs under (page_thread_limit).
inline constexpr std::uint64_t kWebThreadLimit = 2000;

// The pages' own scheme and origin.
inline constexpr std::string_view kPageScheme = "brisklet";
inline constexpr std::string_view kPageOrigin = "brisklet://localhost";

}  // namespace brisklet::shell
