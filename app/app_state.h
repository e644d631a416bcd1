#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config/app_context.h"
#include "app/host_worker.h"
#include "app/peek.h"
#include "app/reactions/timing.h"
#include "app/shell/shell.h"
#include "core/module_host.h"
#include "platform/bounded_workers.h"

namespace brisklet::app {

inline constexpr std::string_view kInstanceName = "brisklet-official";

// Commands run as tasks, off the host worker: tasks under way at once, threads at most (those let
// go included), and how long one runs before it is let go and replaced.
inline constexpr std::size_t kTaskWorkers = 8;
inline constexpr std::size_t kTaskThreadCap = 32;
inline constexpr std::chrono::seconds kTaskStuckAfter{10};

// The main window's records: when it was opened (for its minutes of use) and the view a page
// is to show once it loads. Each behind its own mutex.
struct MainWindowRecords {
    std::mutex opened_lock;
    std::optional<std::chrono::steady_clock::time_point> opened_at;
    std::mutex pending_lock;
    std::optional<std::string> pending_view;
};

// Why the wanted quick shortcut could not be registered.
struct QuickShortcutFailure {
    std::string accelerator;
    Message reason;
};

// The quick shortcut's records: the accelerator registered now (or why the wanted one is not),
// whether a press is being handled, and whether the index warm-up has started.
struct QuickShortcutRecords {
    std::mutex registered_lock;
    std::optional<std::string> registered;
    std::optional<QuickShortcutFailure> failure;
    std::atomic<bool> busy{false};
    std::once_flag warm_up_started;
};

// The quick panel's records: the generation (one more at every showing and hiding), the focus
// and hold flags, the time of the last release of the hold, the focus recoveries of this
// showing, and the one pending teardown (the generation it belongs to and when it is due).
struct QuickPanelRecords {
    std::mutex generation_lock;
    std::uint64_t generation = 0;
    std::atomic<bool> focused{false};
    std::atomic<bool> held{false};
    std::mutex released_lock;
    std::optional<std::chrono::steady_clock::time_point> hold_released_at;
    std::atomic<std::uint32_t> refocus_count{0};
    std::mutex teardown_lock;
    std::optional<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> teardown;
    bool teardown_timer_armed = false;
};

// The record the program keeps for the whole run: the platform provider and the module host
// behind one mutex (locked only on the host worker, and once at set-up before it has work),
// the clocks and threads, and the main window's and quick shortcut's records.
struct AppState {
    std::shared_ptr<const PlatformProvider> platform;
    std::mutex host_lock;
    std::unique_ptr<ModuleHost> host;
    // Where work that locks the host runs when it starts on the main loop: the program's serial
    // worker thread (set at start-up), at once where nothing else runs (tests).
    std::shared_ptr<HostWorker> host_worker = inline_host_worker();
    // Where the reactions to module events run, one at a time in the order the events came: a
    // serial worker of their own (set at start-up), at once where nothing else runs (tests).
    // A reaction never locks the host itself; it posts that part to the host worker.
    std::shared_ptr<HostWorker> reaction_worker = inline_host_worker();
    std::shared_ptr<Timing> timing = system_timing();
    MainWindowRecords main_window;
    QuickShortcutRecords quick_shortcut;
    QuickPanelRecords quick_panel;
    // The preview window's current file and opening counter.
    PeekRecords peek;
    // Where the preview's tasks read its file.
    std::shared_ptr<platform::BoundedWorkers> preview_tasks = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{"preview-task", peek::kPreviewTaskWorkers, peek::kPreviewTaskThreadCap, peek::kPreviewTaskStuckAfter});
    // Where the other tasks run.
    std::shared_ptr<platform::BoundedWorkers> tasks = std::make_shared<platform::BoundedWorkers>(
        platform::BoundedWorkers::Limits{"task", kTaskWorkers, kTaskThreadCap, kTaskStuckAfter});
};

// The application handle that handlers, reactions and threads carry: the shell, the state and
// the compiled configuration. It lives until the process ends.
struct App {
    shell::Shell& shell;
    AppState& state;
    const config::AppContext& context;

    std::unique_lock<std::mutex> lock_host() { return std::unique_lock(state.host_lock); }
    ModuleHost& host() { return *state.host; }
    // Runs the job on the host worker, after the host work posted before it. The main loop uses
    // this instead of lock_host(), so that it never waits while a module works.
    void on_host_worker(HostJob job) { state.host_worker->post(std::move(job)); }
};

}  // namespace brisklet::app
