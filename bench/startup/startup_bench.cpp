// Start-up of the real program on a virtual display: the time from exec to the first painted
// frame of the main window (the first frame in which the window shows more than one colour, i.e.
// the page has drawn), and the private memory of the program (Private_Clean + Private_Dirty of
// /proc/<pid>/smaps_rollup) once that window is closed and only the tray is left. The time the
// window is mapped, before the page has drawn, is shown beside it.
//
//   startup_bench [--accessibility-bus] [--beside <peer>] <program> [runs, default 10]
//
// With --beside, each run starts the program and then the peer, so both see the same state of a
// shared machine; the peer's figures follow the program's, with the median of the per-run
// differences of the first painted frame.
//
// Run under a virtual display and a session bus of its own (run.sh). Without the flag the program
// starts with NO_AT_BRIDGE=1; with it, GTK connects to the accessibility bus that run.sh started
// on that session bus, as in a desktop session. One unmeasured start first
// makes the data folder; every run then starts from it, as a person's second start would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(60);
constexpr auto kSettle = std::chrono::seconds(3);
constexpr const char* kTitle = "Brisklet";

struct Run {
    double map_ms = 0;  // the main window appears (still without the page)
    double paint_ms = 0;
    double private_mib = 0;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the next X event up to the deadline; false at the deadline.
bool next_event(Display* display, XEvent& event, Clock::time_point deadline) {
    while (XPending(display) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
    XNextEvent(display, &event);
    return true;
}

bool titled(Display* display, Window window) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
    const bool match = std::strcmp(name, kTitle) == 0;
    XFree(name);
    return match;
}

// Whether the window shows more than one colour (sampled every 4th pixel).
bool painted(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < attributes.height && !varied; y += 4)
        for (int x = 0; x < attributes.width && !varied; x += 4) varied = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return varied;
}

std::optional<double> private_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    double kib = 0;
    bool seen = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        double value = 0;
        fields >> name >> value;
        if (name == "Private_Clean:" || name == "Private_Dirty:") {
            kib += value;
            seen = true;
        }
    }
    if (!seen) return std::nullopt;
    return kib / 1024.0;
}

void close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::optional<Run> measure(Display* display, int damage_event, const std::string& program) {
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    Damage damage = 0;
    XSync(display, True);

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return std::nullopt;

    Run run;
    Window main = 0;
    bool done = false, closed = false;
    const Clock::time_point deadline = start + kLimit;
    XEvent event;
    while (!done && next_event(display, event, deadline)) {
        if (event.type == MapNotify && main == 0 && titled(display, event.xmap.window)) {
            main = event.xmap.window;
            run.map_ms = ms_since(start);
            XSelectInput(display, main, StructureNotifyMask);
            damage = XDamageCreate(display, main, XDamageReportNonEmpty);
        } else if (event.type == damage_event + XDamageNotify && damage != 0) {
            XDamageSubtract(display, damage, None, None);
            if (main != 0 && painted(display, main)) {
                run.paint_ms = ms_since(start);
                close_window(display, main);
                done = true;
            }
        }
    }
    while (done && !closed && next_event(display, event, deadline))
        closed = (event.type == DestroyNotify || event.type == UnmapNotify) && event.xany.window == main;
    if (damage != 0) XDamageDestroy(display, damage);
    XSelectInput(display, root, NoEventMask);
    if (!closed) {
        std::fprintf(stderr, "the main window did not %s\n", done ? "close" : "paint in time");
        stop(pid);
        return std::nullopt;
    }
    usleep(static_cast<useconds_t>(std::chrono::microseconds(kSettle).count()));
    const auto memory = private_mib(pid);
    stop(pid);
    if (!memory) return std::nullopt;
    run.private_mib = *memory;
    return run;
}

void report(const char* what, const char* unit, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("%-34s median %8.1f %s   range %.1f .. %.1f   (%zu runs)\n", what, median, unit, values.front(),
                values.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
    bool accessibility = false;
    std::string peer;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (std::strcmp(argv[arg], "--accessibility-bus") == 0) accessibility = true;
        else if (std::strcmp(argv[arg], "--beside") == 0 && arg + 1 < argc)
            peer = std::filesystem::absolute(argv[++arg]).string();
        else
            break;
    }
    if (arg >= argc || std::strncmp(argv[arg], "--", 2) == 0) {
        std::fprintf(stderr, "usage: %s [--accessibility-bus] [--beside <peer>] <program> [runs]\n", argv[0]);
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[arg]).string();
    const int runs = arg + 1 < argc ? std::atoi(argv[arg + 1]) : 10;
    Display* display = XOpenDisplay(nullptr);
    // A window may go away under any request; its damage object goes with it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int damage_event = 0, damage_error = 0;
    if (display == nullptr || !XDamageQueryExtension(display, &damage_event, &damage_error)) {
        std::fprintf(stderr, "needs an X display with the DAMAGE extension\n");
        return 2;
    }

    char home_template[] = "/tmp/brisklet-startup-XXXXXX";
    const char* home = mkdtemp(home_template);
    if (home == nullptr) return 1;
    const std::string root = home;
    std::filesystem::create_directories(root + "/run");
    chmod((root + "/run").c_str(), 0700);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    if (accessibility) unsetenv("NO_AT_BRIDGE");
    else setenv("NO_AT_BRIDGE", "1", 1);
    std::printf("%s\n", accessibility ? "with the accessibility bus" : "without the accessibility bus (NO_AT_BRIDGE=1)");

    struct Series {
        std::string program;
        std::vector<double> map, paint, memory;
    };
    std::vector<Series> series{{program, {}, {}, {}}};
    if (!peer.empty()) series.push_back({peer, {}, {}, {}});
    int status = 0;
    for (const auto& one : series)  // first start: makes the data folder
        if (!measure(display, damage_event, one.program)) status = 1;
    for (int i = 0; i < runs && status == 0; ++i) {
        for (auto& one : series) {
            const auto run = measure(display, damage_event, one.program);
            if (!run) {
                status = 1;
                break;
            }
            one.map.push_back(run->map_ms);
            one.paint.push_back(run->paint_ms);
            one.memory.push_back(run->private_mib);
        }
    }
    if (status == 0 && !series.front().paint.empty()) {
        for (const auto& one : series) {
            if (&one != &series.front())
                std::printf("beside it, %s:\n", std::filesystem::path(one.program).filename().c_str());
            report("exec to main window mapped", "ms ", one.map);
            report("exec to first painted frame", "ms ", one.paint);
            report("private memory, tray only", "MiB", one.memory);
        }
        if (series.size() == 2) {
            std::vector<double> difference;
            for (std::size_t i = 0; i < series[0].paint.size(); ++i)
                difference.push_back(series[0].paint[i] - series[1].paint[i]);
            report("first painted frame, minus peer", "ms ", difference);
        }
    }
    XCloseDisplay(display);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
