/*
 * Reads facts about the desktop and the system: whether the active window is fullscreen, the idle
 * time from the X screen-saver extension, the pointer position, CPU times from /proc/stat and a
 * label built from /etc/os-release. X calls go through the function table from x_functions() on
 * one display connection that is opened on first use, shared by all callers and serialized by its
 * mutex. A MotionWatch with its own connection and a detached thread learns of raw pointer motion
 * through XInput 2. followed_pointer_position uses it to reuse the last position until motion is
 * seen or a second passes, and wake_on_pointer_motion uses it to register a callback for the next
 * motion.
 */
#include "platform/system_state.h"

#include "base/text.h"
#include "platform/file_io.h"
#include "platform/linux/x_functions.h"
#include "platform/pet_window.h"
#include "platform/thread_name.h"
#include "platform/worker_thread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brisklet::platform {
namespace {

// The X calls with the one connection to the display, opened on first use.
struct XLibrary : XFunctions {
    // Stays nullptr unless open_display succeeded.
    Display* display = nullptr;
    // Guards every use of display, since these functions may be called from several threads.
    std::mutex lock;
};

// The shared connection; nullptr when there is none.
XLibrary* x_library() {
    // A function-local static is initialized once, safely across threads. Its result, nullptr
    // included, then holds for the life of the process, so a display that was missing at first is
    // never tried again.
    static XLibrary* lib = [] {
        const char* display_name = std::getenv("DISPLAY");
        // With no DISPLAY set, no X library is loaded and every X reading returns nothing.
        if (display_name == nullptr || display_name[0] == '\0') return static_cast<XLibrary*>(nullptr);
        auto* l = new XLibrary;
        // Copies the loaded function table into the XFunctions part of this object.
        static_cast<XFunctions&>(*l) = x_functions();
        // The display is opened only when the four functions every property read needs were found.
        if (l->open_display && l->intern_atom && l->get_window_property && l->free)
            l->display = l->open_display(nullptr);
        if (l->display == nullptr) {
            delete l;
            return static_cast<XLibrary*>(nullptr);
        }
        return l;
    }();
    return lib;
}

// The atoms or windows of a 32-bit list property; empty when it is absent.
std::vector<unsigned long> list_property(XLibrary& x, Window window, const char* name, Atom type) {
    // With only_if_exists set to True, an atom the server does not know comes back as None, so an
    // absent property returns empty without creating the atom.
    const Atom property = x.intern_atom(x.display, name, True);
    if (property == None) return {};
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for at most 1024 items; the length is counted in 32-bit units.
    const int status = x.get_window_property(x.display, window, property, 0, 1024, False, type,
                                             &actual_type, &format, &count, &after, &data);
    std::vector<unsigned long> values;
    // For format 32, Xlib returns each item as a long even on 64-bit systems, so the data is read
    // as an array of unsigned long.
    if (status == Success && data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    // Xlib's buffer is freed whether or not its format was accepted.
    if (data) x.free(data);
    return values;
}

}  // namespace

std::optional<NotificationState> notification_state() {
    XLibrary* x = x_library();
    if (x == nullptr) return std::nullopt;
    std::lock_guard guard(x->lock);
    NotificationState state;
    const Window root = DefaultRootWindow(x->display);
    const auto active = list_property(*x, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // No active window is a valid answer: a state with busy false, not nullopt.
    if (active.empty() || active[0] == 0) return state;
    const Atom fullscreen = x->intern_atom(x->display, "_NET_WM_STATE_FULLSCREEN", True);
    for (const unsigned long atom : list_property(*x, active[0], "_NET_WM_STATE", XA_ATOM))
        if (fullscreen != None && atom == fullscreen) state.busy = true;
    return state;
}

std::optional<double> idle_seconds() {
    XLibrary* x = x_library();
    // The screen-saver functions are optional in the table; without them, the idle time is
    // unknown.
    if (x == nullptr || !x->ss_query_extension || !x->ss_alloc_info || !x->ss_query_info)
        return std::nullopt;
    std::lock_guard guard(x->lock);
    int event_base = 0, error_base = 0;
    if (!x->ss_query_extension(x->display, &event_base, &error_base)) return std::nullopt;
    XScreenSaverInfo* info = x->ss_alloc_info();
    if (info == nullptr) return std::nullopt;
    std::optional<double> seconds;
    if (x->ss_query_info(x->display, DefaultRootWindow(x->display), info))
        seconds = static_cast<double>(info->idle) / 1000.0;
    x->free(info);
    return seconds;
}

std::optional<CpuTimes> cpu_times() {
    const auto text = read_file("/proc/stat");
    if (!text) return std::nullopt;
    // Only the first line is parsed, the one with the totals for all CPUs.
    const auto ticks = parse_proc_stat_cpu(std::string_view(*text).substr(0, text->find('\n')));
    const long hz = sysconf(_SC_CLK_TCK);
    if (!ticks || hz <= 0) return std::nullopt;
    // Converts clock ticks to units of 100 ns (10,000,000 per second): at hz 100, each tick is
    // 100000 units. The division is integer, so an hz that does not divide 10,000,000 evenly
    // rounds down.
    const std::uint64_t per_tick = 10'000'000u / static_cast<std::uint64_t>(hz);
    return cpu_times_from(ticks->idle * per_tick, ticks->total * per_tick);
}

std::optional<std::pair<double, double>> pointer_position() {
    XLibrary* x = x_library();
    if (x == nullptr || !x->query_pointer) return std::nullopt;
    std::lock_guard guard(x->lock);
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    // XQueryPointer returns False when the pointer is on another screen than the root given; the
    // root coordinates are the answer.
    if (!x->query_pointer(x->display, DefaultRootWindow(x->display), &root_return, &child, &root_x, &root_y, &win_x,
                          &win_y, &mask))
        return std::nullopt;
    return std::pair<double, double>(root_x, root_y);
}

namespace {

// Follows the pointer through XInput 2 raw motion on the root window, which the server sends
// whatever window the pointer is over. The events are selected only until the first one comes,
// so a moving pointer wakes the watch once per reading, not once per event. The watch has its
// own connection and thread, which waits in poll() while nothing moves.
class MotionWatch {
public:
    // The watch, or nullptr when the display has no XInput 2.1 (raw events for every client).
    static MotionWatch* get() {
        // Built once. If opening the connection or starting the thread fails, get returns nullptr
        // for the rest of the process.
        static MotionWatch* watch = [] {
            auto* w = new MotionWatch;
            if (!w->open()) {
                delete w;
                return static_cast<MotionWatch*>(nullptr);
            }
            // The thread holds the raw pointer w, which is never deleted once the thread runs.
            auto thread = start_thread("pointer-watch", [w] { w->run(); });
            if (!thread.ok()) {
                delete w;
                return static_cast<MotionWatch*>(nullptr);
            }
            thread->detach();  // lives as long as the process, blocked in poll(); never joined
            return w;
        }();
        // After run has stopped, callers get nullptr and fall back to asking the display every
        // time.
        return watch && !watch->dead_ ? watch : nullptr;
    }

    // Whether the pointer may have moved since the last call; selects motion again for the next.
    bool take_moved() {
        std::lock_guard guard(lock_);
        // Motion is selected again before the flag is taken, so any motion after this point sets
        // the flag for the next call.
        arm_locked();
        return std::exchange(moved_, false);
    }

    void set_wake(std::function<void()> wake) {
        std::function<void()> now;
        {
            std::lock_guard guard(lock_);
            // If motion was already seen, the callback runs at once and is not stored. Otherwise
            // it replaces any callback stored earlier.
            if (moved_) now = std::move(wake);
            else wake_ = std::move(wake);
        }
        // The callback runs outside the lock, so it can call back into the watch.
        if (now) now();
    }

    bool dead() const { return dead_; }

private:
    bool open() {
        x_ = x_library();
        void* xi = dlopen("libXi.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x_ == nullptr || xi == nullptr) return false;
        bind_symbol(xi, "XIQueryVersion", query_version_);
        bind_symbol(xi, "XISelectEvents", select_events_);
        // These are the Xlib calls the watch's own connection and thread need; without any of them
        // there is no watch.
        if (!x_->query_extension || !x_->pending || !x_->next_event || !x_->flush || !query_version_ ||
            !select_events_)
            return false;
        // Its own connection: the watch's thread reads its events.
        display_ = x_->open_display(nullptr);
        if (display_ == nullptr) return false;
        int opcode = 0, event = 0, error = 0;
        // Asks for version 2.1; the server replies with its own version, and anything below 2.1 is
        // refused.
        int major = 2, minor = 1;
        if (!x_->query_extension(display_, "XInputExtension", &opcode, &event, &error) ||
            query_version_(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
            return false;
        std::lock_guard guard(lock_);
        // Motion is selected from the start, so the first movement is seen.
        arm_locked();
        return true;
    }

    void select_locked(bool motion) {
        // The mask is sized to hold the XI_RawMotion bit; left all zero, it deselects the event.
        unsigned char mask[XIMaskLen(XI_RawMotion)] = {};
        if (motion) XISetMask(mask, XI_RawMotion);
        XIEventMask events{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
        select_events_(display_, DefaultRootWindow(display_), &events, 1);
        // Flushing sends the selection to the server now instead of leaving it queued on the
        // connection.
        x_->flush(display_);
    }

    void arm_locked() {
        if (armed_) return;
        select_locked(true);
        armed_ = true;
    }

    void run() {
        // poll waits on the connection's socket, so the thread sleeps while the server sends
        // nothing.
        const int fd = ConnectionNumber(display_);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            std::function<void()> wake;
            {
                std::lock_guard guard(lock_);
                XEvent event;
                bool any = false;
                // Every queued event is drained and only counted; its content does not matter.
                while (x_->pending(display_) > 0) {
                    x_->next_event(display_, &event);
                    any = true;
                }
                // A wakeup with no event keeps motion selected and nothing is flagged.
                if (!any) continue;
                if (armed_) {
                    // Motion is deselected after the first batch, so later movement does not wake
                    // this thread until take_moved selects it again.
                    select_locked(false);
                    armed_ = false;
                }
                moved_ = true;
                // The callback runs once: it is taken out of wake_ before it is called.
                wake = std::exchange(wake_, nullptr);
            }
            if (wake) wake();
        }
        // Without the connection motion cannot be followed; readers ask the display every time.
        dead_ = true;
        std::function<void()> wake;
        {
            std::lock_guard guard(lock_);
            // Readers waiting for motion are woken once more, so they see dead and stop waiting.
            wake = std::exchange(wake_, nullptr);
        }
        if (wake) wake();
    }

    XLibrary* x_ = nullptr;
    decltype(&XIQueryVersion) query_version_ = nullptr;
    decltype(&XISelectEvents) select_events_ = nullptr;
    Display* display_ = nullptr;
    std::mutex lock_;
    bool armed_ = false;
    // Starts true so that the first reading asks the display.
    bool moved_ = true;  // nothing read yet
    std::function<void()> wake_;
    std::atomic<bool> dead_{false};
};

// One cache shared by every caller, guarded by its own mutex.
struct FollowedPointer {
    std::mutex lock;
    std::optional<std::pair<double, double>> last;
    std::chrono::steady_clock::time_point read_at;
};

}  // namespace

std::optional<std::pair<double, double>> followed_pointer_position() {
    static FollowedPointer followed;
    MotionWatch* watch = MotionWatch::get();
    if (watch == nullptr) return pointer_position();
    std::lock_guard guard(followed.lock);
    const auto now = std::chrono::steady_clock::now();
    // Motion taken before the query: motion during it is seen at the next reading.
    const bool moved = watch->take_moved();
    // The position is read again when motion was seen, when nothing is cached, including a failed
    // earlier read, or when the cached value is a second old. For example, after a read at t=0
    // with no motion, a call at 0.4 s gets the cached value and a call at 1.0 s asks the display.
    if (moved || !followed.last || now - followed.read_at >= std::chrono::seconds(1)) {
        followed.last = pointer_position();
        followed.read_at = now;
    }
    return followed.last;
}

bool wake_on_pointer_motion(std::function<void()> wake) {
    MotionWatch* watch = MotionWatch::get();
    // False tells the caller that no wake will come, so it has to poll the position itself.
    if (watch == nullptr) return false;
    watch->set_wake(std::move(wake));
    return true;
}

ReadExact read_exact(int fd, std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {false, done};
        // End of file stops early: ok stays true and done tells how many bytes came. A read error
        // returns false with the bytes read before it.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return {true, done};
}

std::string os_label() {
    auto text = read_file("/etc/os-release");
    if (!text) return "linux-unknown";
    std::string id, version;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        // A last line with no newline is still read, since npos is replaced by the text's size.
        start = end + 1;
        auto eq = line.find('=');
        // Lines without '=' are skipped, blanks and comments included.
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq), value;
        // Values are lowercased and keep only a-z, 0-9, '.', '_' and '-', which drops quotes:
        // ID="Demo" with VERSION_ID="1.2" gives "linux-demo-1.2".
        for (char c : ascii_lower(line.substr(eq + 1))) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') value += c;
        }
        // A later line with the same name replaces the value of an earlier one.
        if (name == "ID") id = value;
        if (name == "VERSION_ID") version = value;
    }
    if (id.empty()) return "linux-unknown";
    return version.empty() ? "linux-" + id : "linux-" + id + "-" + version;
}

}  // namespace brisklet::platform
