/*
 * Stands in for the display shell, the module host's modules and the platform, so the program's
 * own App runs against them. FakeShell records each shell call in public fields that tests read
 * back, and switches such as fail_create, fail_tray, shortcut_taken and failing_floating turn
 * certain calls into errors. Posted and timed jobs are only queued, and run when a test calls
 * run_posted or run_timed. FakeApp writes an optional config.toml, builds a ModuleHost over
 * FakeModules with a FakeProvider rooted in a temporary folder, and joins them with the shell into
 * an App. Call builds an invocation for window "main" whose answer can be read afterwards.
 */
#pragma once

// A fake shell and small fake modules, so that the program's logic runs without a display.
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/shell/shell.h"
#include "core/module_host.h"
#include "tests/support/temp_dir.h"

namespace brisklet::testing {

// Only some calls take lock: the job queues, emitted events, exits, admissions, targeted sends,
// probes and page processes. Window, tray, shortcut and note fields are read and written without
// it.
class FakeShell final : public shell::Shell {
public:
    // Every post is accepted and counted. Nothing runs until run_posted is called.
    bool post(shell::Job job) override {
        std::lock_guard guard(lock);
        jobs.push_back(std::move(job));
        ++posted;
        return true;
    }
    // Runs the posted jobs, also those they post, as the main loop would.
    void run_posted() {
        // The lock is held only while a job is taken off the queue and is released before the job
        // runs. That lets a job post more jobs without deadlocking on the non-recursive mutex. The
        // loop ends once the queue is found empty.
        while (true) {
            shell::Job job;
            {
                std::lock_guard guard(lock);
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
    void emit_all(const std::string& event, Json payload) override {
        std::lock_guard guard(lock);
        emitted.emplace_back(event, std::move(payload));
    }
    void request_exit(int code) override {
        std::lock_guard guard(lock);
        exit_codes.push_back(code);
    }
    bool window_exists(std::string_view label) const override { return windows.count(std::string(label)) != 0; }
    // Every label is logged, even one with no window. The return value tells whether the window
    // exists.
    bool show_window(std::string_view label) override {
        shown.push_back(std::string(label));
        return window_exists(label);
    }
    Status create_window(const config::WindowEntry& entry) override {
        // When fail_create is set, the error returns before anything is recorded.
        if (fail_create) return Message("error.window.create").with("detail", "refused");
        windows.insert(entry.label);
        created.push_back(entry.label);
        return {};
    }
    bool install_no_keymenu(std::string_view) override { return true; }
    Status create_tray(shell::TrayIconSpec spec) override {
        // A tray exists only once created here. set_tray_menu then refuses any id without one,
        // while set_tray_tooltip stores a tooltip for any id.
        if (fail_tray) return Message("error.tray.create").with("detail", "no watcher");
        trays[spec.id] = spec.menu;
        tooltips[spec.id] = spec.tooltip;
        return {};
    }
    bool set_tray_menu(std::string_view id, shell::TrayMenu menu) override {
        if (!trays.count(std::string(id))) return false;
        trays[std::string(id)] = std::move(menu);
        return true;
    }
    bool set_tray_tooltip(std::string_view id, const std::string& tooltip) override {
        tooltips[std::string(id)] = tooltip;
        return true;
    }
    Status register_shortcut(const std::string& accelerator) override {
        if (shortcut_taken) return Message("error.shortcut.register").with("detail", "taken");
        shortcuts.insert(accelerator);
        return {};
    }
    void unregister_shortcut(const std::string& accelerator) override { shortcuts.erase(accelerator); }
    // Each admission is kept twice: in order in admitted, and as the set in force for its window.
    Status admit_asset_path(const std::string& window, const std::filesystem::path& path) override {
        std::lock_guard guard(lock);
        admitted.push_back(path);
        admissions[window].insert(path);
        return {};
    }
    Status admit_written_asset_path(const std::string& window, const std::filesystem::path& path) override {
        {
            // The lock is released before admit_asset_path is called, because that method locks it
            // again.
            std::lock_guard guard(lock);
            written_admitted.insert(path);
        }
        return admit_asset_path(window, path);
    }
    std::optional<shell::AdmittedFile> admitted_asset(const std::string&, const std::filesystem::path& path) const override {
        // This answers only from admitted_files, which tests fill. It does not look at the
        // admissions made through the shell.
        std::lock_guard guard(lock);
        const auto it = admitted_files.find(path);
        if (it == admitted_files.end()) return std::nullopt;
        return it->second;
    }
    void end_asset_admissions(const std::string& window) override {
        std::lock_guard guard(lock);
        // Drops the window's admissions in force. The ordered admitted history stays.
        admissions.erase(window);
    }
    void end_dropped_answers(const std::string& window) override {
        std::lock_guard guard(lock);
        const auto it = admissions.find(window);
        // Stores a copy of the window's admissions at this moment, or an empty set if it has none.
        // Nothing is removed.
        dropped_answers.push_back({window, it == admissions.end() ? std::set<std::filesystem::path>{} : it->second});
    }

    // Windows shown and hidden on demand (visibility, activity, sizes and focus are recorded), and
    // the preview window's title, scale and child areas.
    bool emit_to(const std::string& label, const std::string& event, std::string payload_json) override {
        std::lock_guard guard(lock);
        // Every send is recorded, even to an unknown window, and the return value then is false.
        emitted_to.push_back({label, event, payload_json});
        return windows.count(label) != 0;
    }
    bool hide_window(const std::string& label) override {
        // Hiding clears both visible and active, and logs the label.
        visible.erase(label);
        active.erase(label);
        hidden.push_back(label);
        return windows.count(label) != 0;
    }
    bool destroy_window(const std::string& label) override {
        visible.erase(label);
        active.erase(label);
        // Answers false for a label that was never a window.
        return windows.erase(label) != 0;
    }
    bool is_window_visible(const std::string& label) const override { return visible.count(label) != 0; }
    bool is_window_active(const std::string& label) const override { return active.count(label) != 0; }
    bool present_window(const std::string& label) override {
        // Only a known window can be presented. Doing so marks it both visible and active.
        if (!windows.count(label)) return false;
        visible.insert(label);
        active.insert(label);
        return true;
    }
    bool move_window(const std::string& label, double x, double y) override {
        // Positions, sizes and keep-above are stored even for unknown labels, which then answer
        // false.
        positions[label] = {x, y};
        return windows.count(label) != 0;
    }
    bool resize_window(const std::string& label, double width, double height) override {
        sizes[label] = {width, height};
        return windows.count(label) != 0;
    }
    bool set_keep_above(const std::string& label, bool above) override {
        keep_above[label] = above;
        return windows.count(label) != 0;
    }
    bool focus_view(const std::string& label) override {
        focused.push_back(label);
        return windows.count(label) != 0;
    }
    // Gives the same monitor, set by the test, whatever the label.
    std::optional<shell::PointerMonitor> pointer_monitor(const std::string&) const override { return monitor; }
    bool set_window_title(std::string_view label, const std::string& title) override {
        titles[std::string(label)] = title;
        return window_exists(label);
    }
    bool cover_and_retitle(std::string_view label, const std::string& title) override {
        // The page is marked covered before the title changes. The answer is that of
        // set_window_title.
        covered.insert(std::string(label));
        return set_window_title(label, title);
    }
    void uncover_page(const std::string& label) override { covered.erase(label); }
    bool prefers_dark() const override { return dark; }
    std::optional<double> scale_factor(std::string_view label) const override {
        // Known windows share the one scale the test sets. An unknown window has no scale.
        if (!window_exists(label)) return std::nullopt;
        return scale;
    }
    // A child area that records where it was put.
    struct Child final : shell::NativeChild {
        // children_alive rises and falls with each Child's lifetime, so tests can see that a child
        // was destroyed. Each Child holds a reference to its FakeShell and so must not outlive it.
        explicit Child(FakeShell& owner) : shell(owner) { ++shell.children_alive; }
        ~Child() override { --shell.children_alive; }
        // Its own address serves as a handle that is distinct for each child and never null.
        void* handle() override { return this; }
        void move(int x, int y, int width, int height) override { shell.child_moves.push_back({x, y, width, height}); }
        FakeShell& shell;
    };
    Result<std::unique_ptr<shell::NativeChild>> create_native_child(std::string_view label, int x, int y, int width,
                                                                    int height) override {
        if (!window_exists(label)) return Message("error.window.create").with("detail", "no such window");
        ++children_made;
        // The first geometry goes into child_moves together with later moves, so child_moves[0] is
        // where the child was created.
        child_moves.push_back({x, y, width, height});
        return std::unique_ptr<shell::NativeChild>(std::make_unique<Child>(*this));
    }
    // Page renewals and the answer probes asked for, with the question each asks before it acts;
    // the page processes the windows' views know.
    void renew_if_unanswered(const std::string& label, std::chrono::milliseconds, std::function<bool()> still_wanted) override {
        // The delay is ignored. The check is stored so that a test can call still_wanted itself
        // and act on the answer.
        std::lock_guard guard(lock);
        probes.emplace_back(label, std::move(still_wanted));
    }
    std::optional<int> page_process(const std::string& label) const override {
        std::lock_guard guard(lock);
        const auto it = page_processes.find(label);
        if (it == page_processes.end()) return std::nullopt;
        return it->second;
    }
    // The events sent to one window under a name, payloads parsed.
    std::vector<std::pair<std::string, Json>> sent_to_named(const std::string& event) {
        std::lock_guard guard(lock);
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& e : emitted_to)
            if (e.event == event) out.emplace_back(e.label, Json::parse(e.payload));
        return out;
    }
    // Timed jobs are kept (and answered as taken) only when `keeps_timed` is set; run_timed runs
    // them as their times come, in order.
    bool post_after(std::chrono::milliseconds delay, shell::Job job) override {
        std::lock_guard guard(lock);
        // Without keeps_timed the job is dropped and the caller is told false.
        if (!keeps_timed) return false;
        timed.push_back({delay, std::move(job)});
        return true;
    }
    void run_timed() {
        std::vector<std::pair<std::chrono::milliseconds, shell::Job>> due;
        {
            std::lock_guard guard(lock);
            due.swap(timed);
        }
        // No time passes; jobs only run in order of delay, and equal delays keep their posting
        // order. Jobs posted at 50 ms A, 10 ms B and 50 ms C run as B, A, C.
        std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [delay, job] : due) job();
    }
    void renew_page(const std::string& label) override { renewed.push_back(label); }
    bool show_note(const std::string& label, shell::WindowNote note) override {
        notes[label] = std::move(note);
        return window_exists(label);
    }
    void hide_note(const std::string& label) override { notes.erase(label); }
    std::vector<shell::MonitorInfo> monitors() override { return monitor_list; }
    Status open_floating_window(const shell::FloatingWindow& window) override {
        // A label listed in failing_floating is refused before the window is recorded.
        if (failing_floating.count(window.label)) return Message("error.window.create").with("detail", "refused");
        windows.insert(window.label);
        floating.push_back(window);
        return {};
    }
    void close_windows_with_prefix(std::string_view prefix) override {
        for (auto it = windows.begin(); it != windows.end();) {
            if (it->starts_with(prefix)) {
                closed.push_back(*it);
                // erase returns the next iterator, which keeps the walk valid while entries are
                // removed. Each label removed is logged in closed.
                it = windows.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<std::pair<std::string, Json>> events_named(const std::string& name) {
        std::lock_guard guard(lock);
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& e : emitted)
            if (e.first == name) out.push_back(e);
        return out;
    }

    // Mutable so that const methods such as admitted_asset and page_process can lock it.
    mutable std::mutex lock;
    std::deque<shell::Job> jobs;
    bool keeps_timed = false;
    std::vector<std::pair<std::chrono::milliseconds, shell::Job>> timed;
    std::vector<std::string> renewed;
    std::map<std::string, shell::WindowNote> notes;
    std::vector<std::pair<std::string, Json>> emitted;
    std::vector<int> exit_codes;
    std::set<std::string> windows;
    std::vector<std::string> created, shown;
    std::map<std::string, shell::TrayMenu> trays;
    std::map<std::string, std::string> tooltips;
    std::set<std::string> shortcuts;
    std::vector<std::filesystem::path> admitted;  // every admission, in order
    std::set<std::filesystem::path> written_admitted;  // the ones of files the program wrote itself
    std::map<std::string, std::set<std::filesystem::path>> admissions;  // the ones in force, by window
    // What admitted_asset answers for the preview window's files; none unless a test puts one in.
    std::map<std::filesystem::path, shell::AdmittedFile> admitted_files;
    // Each call to end the answers of dropped files: the window and what it admitted then.
    std::vector<std::pair<std::string, std::set<std::filesystem::path>>> dropped_answers;
    bool fail_create = false;
    bool fail_tray = false;
    bool shortcut_taken = false;
    struct Targeted {
        std::string label, event, payload;
    };
    std::vector<Targeted> emitted_to;
    std::set<std::string> visible, active;
    std::map<std::string, std::pair<double, double>> positions, sizes;
    std::map<std::string, bool> keep_above;
    std::vector<std::string> focused;
    std::optional<shell::PointerMonitor> monitor;
    // The preview window's part.
    std::vector<std::string> hidden;
    std::map<std::string, std::string> titles;
    std::set<std::string> covered;  // windows whose page is covered
    bool dark = false;
    double scale = 1.0;
    int children_made = 0, children_alive = 0;
    std::vector<std::array<int, 4>> child_moves;
    // Floating windows: the monitors listed, the windows opened (in order) and closed.
    std::vector<shell::MonitorInfo> monitor_list;
    std::vector<shell::FloatingWindow> floating;
    std::vector<std::string> closed;
    std::set<std::string> failing_floating;
    // Filled by renew_if_unanswered: each label with its still-wanted check.
    std::vector<std::pair<std::string, std::function<bool()>>> probes;
    // Filled by tests; page_process answers nothing for a label that is absent here.
    std::map<std::string, int> page_processes;
    // Counts every accepted post, whether or not the job has run yet.
    std::size_t posted = 0;  // jobs posted so far
};

// A module that counts its starts and stops and echoes its arguments back.
class FakeModule final : public Module {
public:
    explicit FakeModule(ModuleManifest manifest) : manifest_(std::move(manifest)) {}
    const ModuleManifest& manifest() const override { return manifest_; }
    Status start(const ModuleContext&) override {
        ++starts;
        return {};
    }
    void stop() override { ++stops; }
    // on_call runs before the call is recorded. "fail" always errors, then methods in fail_with
    // return their error. Any other call echoes back: call("ping", [1]) gives
    // {"method":"ping","args":[1]}.
    Result<Json> call(const std::string& method, Json args) override {
        if (on_call) on_call(method);
        calls.push_back(method);
        last_args = args;
        if (method == "fail") return Message("error.fake.failed");
        if (const auto it = fail_with.find(method); it != fail_with.end()) return it->second;
        return Json{{"method", method}, {"args", args}};
    }
    CallAnswer begin_call(const std::string& method, Json args) override {
        // A method found in rest_of is logged in calls, but on_call does not run and last_args is
        // left alone. Any other method goes through call.
        const auto it = rest_of.find(method);
        if (it == rest_of.end()) return call(method, std::move(args));
        calls.push_back(method);
        return CallAnswer::later(it->second);
    }

    int starts = 0, stops = 0;
    // method -> the rest its call gives back to run after the host is unlocked
    std::map<std::string, CallAnswer::Rest> rest_of;
    std::vector<std::string> calls;
    std::map<std::string, Message> fail_with;  // method -> its error
    std::function<void(const std::string& method)> on_call;  // runs first, on the calling thread
    // Stays "unset" until the first call that goes through call.
    Json last_args = "unset";

private:
    ModuleManifest manifest_;
};

class FakeProvider final : public PlatformProvider {
public:
    explicit FakeProvider(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // Windows here matches the platform every manifest from manifest() lists. Every permission
    // answers not_granted.
    Platform current_platform() const override { return Platform::windows; }
    std::filesystem::path data_dir() const override { return dir_; }
    PermissionState permission_state(Permission) const override { return PermissionState::not_granted; }

private:
    std::filesystem::path dir_;
};

// The keys follow the id: "nap" gives name_key "module.nap" and description_key
// "module.nap.description". The only platform listed is windows.
inline ModuleManifest manifest(std::string id, bool resident = false, bool default_enabled = true) {
    ModuleManifest m;
    m.id = std::move(id);
    m.name_key = "module." + m.id;
    m.description_key = m.name_key + ".description";
    m.platforms = {Platform::windows};
    m.default_enabled = default_enabled;
    m.resident = resident;
    return m;
}

// The program's handle over a fake shell and a host of fake modules in a temporary data folder.
class FakeApp {
public:
    explicit FakeApp(std::vector<ModuleManifest> manifests, const std::string& config_text = "") {
        // Empty text writes no config.toml at all.
        if (!config_text.empty()) {
            std::FILE* f = std::fopen((dir.path() / "config.toml").c_str(), "w");
            std::fputs(config_text.c_str(), f);
            std::fclose(f);
        }
        std::vector<std::unique_ptr<Module>> modules;
        for (auto& m : manifests) {
            auto module = std::make_unique<FakeModule>(std::move(m));
            // A raw pointer is kept before ownership moves into the host, so module() can still
            // reach each fake.
            fakes.push_back(module.get());
            modules.push_back(std::move(module));
        }
        state.platform = std::make_shared<FakeProvider>(dir.path());
        auto host = ModuleHost::create(state.platform, std::move(modules));
        // A failed host creation surfaces as an exception that carries the error's debug text.
        if (!host.ok()) throw std::runtime_error(host.error().debug());
        state.host = host.take_value();
        // Static, so one empty table is shared by every FakeApp and lasts as long as the program.
        static const config::AssetTable assets{std::vector<config::EmbeddedAsset>{}};
        context = config::build_context(assets).take_value();
        app = std::make_unique<app::App>(app::App{shell, state, context});
    }

    ~FakeApp() {
        // A preview's close leaves a check of its page's process working on the app: it ends first.
        auto check = state.preview_tasks->submit(std::string(app::kPeekPageCheck),
                                                 platform::BoundedWorkers::Admit::kAlways, [] {});
        // The wait is capped at one minute. If submit gives back nothing, nothing is awaited.
        if (check) check->wait_for(std::chrono::minutes(1));
    }
    // Not copyable: fakes and app refer to this object's own members.
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    // A linear search by manifest id that throws for an id it does not know.
    FakeModule& module(std::string_view id) {
        for (auto* m : fakes)
            if (m->manifest().id == id) return *m;
        throw std::runtime_error("no module " + std::string(id));
    }
    ModuleStatus::Kind status(std::string_view id) {
        // The host's lock is held while its entries are read.
        auto lock = app->lock_host();
        return state.host->entries()[state.host->find(id).value()].status.kind;
    }

    // Fields are destroyed in reverse order, so app goes first and the temporary folder goes last,
    // after everything that used it.
    TempDir dir;
    FakeShell shell;
    app::AppState state;
    config::AppContext context;
    std::unique_ptr<app::App> app;
    std::vector<FakeModule*> fakes;
};

// An invocation whose reply is kept.
struct Call {
    shell::Invocation invocation;
    // The lock and the reply are shared, so the resolve and reject copies keep them alive even if
    // the invocation outlives this Call or answers from another thread.
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<std::pair<bool, Json>>> reply = std::make_shared<std::optional<std::pair<bool, Json>>>();

    Call(std::string command, Json args) {
        invocation.command = std::move(command);
        invocation.args = std::move(args);
        invocation.window_label = "main";
        auto r = reply;
        auto l = lock;
        // emplace replaces any earlier answer, so the last one wins. The flag is true for resolve
        // and false for reject.
        invocation.resolve = [r, l](Json v) { std::lock_guard g(*l); r->emplace(true, std::move(v)); };
        invocation.reject = [r, l](Json v) { std::lock_guard g(*l); r->emplace(false, std::move(v)); };
    }
    std::optional<std::pair<bool, Json>> result() const {
        // Returns a copy taken under the lock. It is empty until the invocation has been answered.
        std::lock_guard g(*lock);
        return *reply;
    }
};

}  // namespace brisklet::testing
