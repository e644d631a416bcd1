/*
 * Runs the camera and microphone monitor. start builds a fresh MonitorState from the context's
 * toggles and any saved history, then creates a scanner. Unless the options leave the thread out,
 * it runs loop on a thread that alternates monitor passes with waits on the scanner. stop wakes
 * both waits, joins the thread and reports both devices as null. Toggles and the status and
 * clear_history calls read or change the running state; while stopped, calls answer
 * error.module.not_running and toggles and tick do nothing.
 */
#include "modules/avmonitor/avmonitor.h"

#include <algorithm>

#include "modules/avmonitor/manifest.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace brisklet::modules {

namespace av = avmonitor;

AvmonitorModule::AvmonitorModule(std::filesystem::path data_dir, AvmonitorOptions options)
    : ModuleBase(read_embedded_manifest(av::kManifest, av::kStopText)),
      data_dir_(std::move(data_dir)),
      options_(std::move(options)) {
    if (!options_.scanner) options_.scanner = [] { return av::system_scanner(); };
    if (!options_.clock) options_.clock = [] { return platform::now_unix_seconds(); };
}

AvmonitorModule::~AvmonitorModule() {
    if (running_) stop();
}

std::filesystem::path AvmonitorModule::history_path() const { return data_dir_ / "camera_mic_history.json"; }

void AvmonitorModule::remove_history_file() const {
    std::error_code ec;
    std::filesystem::remove(history_path(), ec);
}

Status AvmonitorModule::start(const ModuleContext& context) {
    auto state = std::make_shared<av::MonitorState>();
    state->module_id = context.module_id;
    state->sink = context.sink;
    state->history_path = history_path();
    // A toggle missing from the context counts as off.
    auto toggle = [&](const char* id) {
        auto it = context.toggles.find(id);
        return it != context.toggles.end() && it->second;
    };
    state->history_on = toggle("history");
    state->pet_alert = toggle("pet_alert");
    if (state->history_on) {
        // Any fault leaves the history empty and the file as it is, until the next session closes.
        if (auto text = platform::read_file(state->history_path)) {
            if (auto read = av::read_history_text(*text); read.ok()) state->history = read.take_value();
        }
    }

    auto running = std::make_unique<Running>();
    running->state = std::move(state);
    running->scanner = options_.scanner();
    // The thread gets a raw pointer to Running. It stays valid because stop joins the thread
    // before the unique_ptr that owns it goes.
    if (options_.thread) {
        auto thread = platform::start_thread("camera-mic", [this, r = running.get()] { loop(*r); });
        if (!thread.ok()) return Message("error.avmonitor.thread").with("detail", thread.error().text);
        running->thread = thread.take_value();
    }
    // A previous run is stopped only after the new thread has started. A failed start returns
    // above and leaves the old run as it was.
    if (running_) stop();
    running_ = std::move(running);
    return {};
}

// Sleeps on the scanner, which `stop` wakes, so a stop never waits out the period and the thread
// is joined before a new start reads the history.
void AvmonitorModule::loop(Running& running) {
    std::unique_lock lock(running.mutex);
    while (!running.stopping) {
        lock.unlock();
        av::monitor_pass(*running.state, *running.scanner, options_.clock);
        const av::WaitEnd end = running.scanner->wait(options_.period);
        lock.lock();
        // After a reported change the next pass waits kCameraMicSettle, ending early if stop sets
        // stopping; a woken or due wait goes straight to the next pass.
        if (end == av::WaitEnd::changed) running.wake.wait_for(lock, kCameraMicSettle, [&] { return running.stopping; });
    }
}

void AvmonitorModule::tick() {
    if (!running_) return;
    av::monitor_pass(*running_->state, *running_->scanner, options_.clock);
}

// Taking running_ first makes the module read as stopped while the join runs. Stopping is set
// under the mutex, and both the condition variable and the scanner are woken, so the loop leaves
// whichever wait it is in.
void AvmonitorModule::stop() {
    auto running = std::move(running_);
    if (!running) return;
    {
        std::lock_guard lock(running->mutex);
        running->stopping = true;
    }
    running->wake.notify_all();
    running->scanner->wake();
    running->thread.join();
    emit_event(running->state->sink, running->state->module_id, "state",
               Json{{"camera", nullptr}, {"microphone", nullptr}});
}

// Turning history on only sets the flag. Turning it off also empties the history under its lock
// and deletes the file; monitor_pass reads the flag under that same lock. A pet_alert change is
// sent at once as a state event.
void AvmonitorModule::on_toggle(const std::string& toggle_id, bool value) {
    if (!running_) return;
    auto& state = *running_->state;
    if (toggle_id == "history") {
        state.history_on = value;
        if (value) return;
        {
            std::lock_guard lock(state.history_mutex);
            state.history.clear();
        }
        remove_history_file();
    } else if (toggle_id == "pet_alert") {
        state.pet_alert = value;
        emit_event(state.sink, state.module_id, "state", av::status_json(state));
    }
}

Result<Json> AvmonitorModule::call(const std::string& method, Json args) {
    // This check comes first so that status and clear_history can dereference running_ without
    // testing it.
    if (!running_) return Message("error.module.not_running").with("id", manifest().id);
    static constexpr MethodOf<AvmonitorModule> kMethods[] = {
        {"status", &AvmonitorModule::status},
        {"clear_history", &AvmonitorModule::clear_history},
    };
    return call_method(kMethods, method, args);
}

// Copies the history under its lock and lists it newest first; "devices" is always an empty array.
Result<Json> AvmonitorModule::status(const std::string&, const Json&) {
    auto& state = *running_->state;
    std::vector<av::Session> history;
    {
        std::lock_guard lock(state.history_mutex);
        history = state.history;
    }
    Json list = Json::array();
    for (auto it = history.rbegin(); it != history.rend(); ++it) list.push_back(av::session_json(*it));
    return Json{{"now", av::status_json(state)}, {"devices", Json::array()}, {"history", std::move(list)}};
}

Result<Json> AvmonitorModule::clear_history(const std::string&, const Json&) {
    auto& state = *running_->state;
    {
        std::lock_guard lock(state.history_mutex);
        state.history.clear();
    }
    remove_history_file();
    return Json::object();
}

}  // namespace brisklet::modules
