/*
 * Keeps the computer awake in sessions. AwakeModule takes a power request from its Services, holds
 * sleep off (and, with keep_display, the screen on), publishes the status in the SharedStatus and
 * hands the request to a Session that runs on a thread of its own. Each tick ends the session at
 * the age limit or at the end of its minutes. In downloads and idle modes it also ends once the
 * load has been busy and then quiet long enough, or has never been busy. Ending releases the
 * request, marks the shared status inactive and emits "state"; end_session stops and joins the
 * thread before it finishes the session.
 */
#include "modules/awake/awake.h"

#include "modules/awake/manifest.h"
#include "platform/net_counters.h"

namespace brisklet::modules {

namespace awake {
namespace {

std::string_view mode_name(AwakeMode::Kind kind) {
    switch (kind) {
    case AwakeMode::Kind::minutes: return "minutes";
    case AwakeMode::Kind::forever: return "forever";
    case AwakeMode::Kind::downloads: return "downloads";
    case AwakeMode::Kind::idle: return "idle";
    }
    return "forever";
}

std::string_view ended_name(Ended ended) {
    switch (ended) {
    case Ended::stopped: return "stopped";
    case Ended::limit: return "limit";
    case Ended::done: return "done";
    }
    return "stopped";
}

// Subtraction that stops at zero, so a clock that steps back or a counter that restarts gives 0
// instead of wrapping: minus_or_zero(5, 9) is 0 and minus_or_zero(9, 5) is 4.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// Only fields that are set become keys. "minutes" appears only in minutes mode, because an empty
// mode compares unequal to it. "ends_at" appears only with an end, and "display_only" only when it
// is true.
Json AwakeStatus::to_json() const {
    Json out = Json::object();
    out["active"] = active;
    if (mode) out["mode"] = mode_name(*mode);
    if (mode == AwakeMode::Kind::minutes) out["minutes"] = minutes;
    if (has_end) out["ends_at"] = ends_at;
    if (ended) out["ended"] = ended_name(*ended);
    if (display_only) out["display_only"] = true;
    return out;
}

Services Services::system() {
    return {platform::create_power_request, system_clock(), platform::interface_bytes, platform::cpu_times,
            platform::system_thread_starter(), {}};
}

Session::Session(AwakeMode mode, const AwakeStatus& planned, std::unique_ptr<platform::PowerRequest> request,
                 bool keep_display, std::shared_ptr<SharedStatus> shared, std::uint64_t started, EventHandle events,
                 const Services& services)
    : mode_(mode.kind),
      has_end_(planned.has_end),
      ends_at_(planned.ends_at),
      request_(std::move(request)),
      keep_display_(keep_display),
      shared_(std::move(shared)),
      started_(started),
      last_(started),
      events_(std::move(events)),
      services_(services) {
    bytes_ = services_.received_bytes();
    cpu_ = services_.cpu_times();
}

// Each call replaces the kept sample with the new one and rates the change over dt seconds. For
// downloads, 1,500,000 bytes in 5 s is 300,000 per second, which is busy; 100,000 per second is
// neither busy nor quiet. Idle mode does the same with the busy share of CPU time: 0.35 is busy,
// 0.2 is neither and 0.05 is quiet.
std::pair<bool, bool> Session::sample_load(std::uint64_t dt) {
    if (mode_ == AwakeMode::Kind::downloads) {
        std::optional<std::uint64_t> now = services_.received_bytes();
        std::optional<std::uint64_t> before = bytes_;
        bytes_ = now;
        if (!now || !before) return {false, true};
        std::uint64_t rate = minus_or_zero(*now, *before) / dt;
        return {rate >= kBusyBytesPerSecond, rate < kQuietBytesPerSecond};
    }
    std::optional<platform::CpuTimes> now = services_.cpu_times();
    std::optional<platform::CpuTimes> before = cpu_;
    cpu_ = now;
    if (!now || !before || now->total <= before->total) return {false, true};
    double share = static_cast<double>(minus_or_zero(now->busy, before->busy)) /
                   static_cast<double>(now->total - before->total);
    return {share >= kBusyShare, share < kQuietShare};
}

std::optional<Ended> Session::step() {
    std::uint64_t now = services_.now();
    std::uint64_t elapsed = minus_or_zero(now, started_);
    // The limit is checked first, for every mode, and the session ends once more than
    // kLimitSeconds have passed: at 43,200 s it ends with limit.
    if (elapsed > kLimitSeconds) return Ended::limit;
    std::uint64_t dt = std::max<std::uint64_t>(minus_or_zero(now, last_), 1);
    last_ = now;
    switch (mode_) {
    case AwakeMode::Kind::minutes:
        if (has_end_ && now >= ends_at_) return Ended::done;
        return std::nullopt;
    case AwakeMode::Kind::forever: return std::nullopt;
    case AwakeMode::Kind::downloads:
    case AwakeMode::Kind::idle: break;
    }
    // Before any busy sample, the session ends after kNeverBusySeconds whatever the load. After
    // one busy sample, a quiet sample starts the quiet clock, and a busy or middling sample resets
    // it. Quiet that lasts kQuietSeconds ends the session: busy at 30 s and quiet from 100 s ends
    // it at the first tick at 220 s or later.
    auto [busy, quiet] = sample_load(dt);
    if (busy) {
        been_busy_ = true;
        quiet_since_.reset();
    } else if (!been_busy_) {
        if (elapsed >= kNeverBusySeconds) return Ended::done;
    } else if (!quiet) {
        quiet_since_.reset();
    } else if (!quiet_since_) {
        quiet_since_ = now;
    } else if (now - *quiet_since_ >= kQuietSeconds) {
        return Ended::done;
    }
    return std::nullopt;
}

// finished_ is tested first, so a session already ended by finish or abandon reports true without
// taking another sample.
bool Session::tick() {
    if (finished_) return true;
    std::optional<Ended> ended = step();
    if (!ended) return false;
    finish(*ended);
    return true;
}

void Session::release_request() {
    if (!request_) return;
    if (keep_display_) request_->clear(platform::PowerKind::display);
    request_->clear(platform::PowerKind::system);
    request_.reset();
}

void Session::finish(Ended reason) { end(reason); }

void Session::abandon() { end(std::nullopt); }

// end_session joins the thread before it finishes the session, so finished_ is touched by one
// thread at a time. The first end reports, and later ones emit nothing.
void Session::end(std::optional<Ended> reason) {
    if (finished_) return;
    finished_ = true;
    release_request();
    Json payload;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->status.active = false;
        shared_->status.has_end = false;
        shared_->status.display_only = false;
        if (reason) shared_->status.ended = reason;
        // The payload is built under the lock and emitted after the lock is released, so the event
        // sink never runs with the status mutex held.
        payload = shared_->status.to_json();
    }
    events_.emit("state", std::move(payload));
}

// Twenty looks 250 ms apart make the five-second tick. A stop seen during them ends the session as
// stopped before another tick.
void run_session(const std::shared_ptr<Session>& session, const Pause& pause) {
    using namespace std::chrono_literals;
    for (;;) {
        if (!sleep_unless_stopped(session->stop, 20, 250ms, pause)) {
            session->finish(Ended::stopped);
            return;
        }
        if (session->tick()) return;
    }
}

}  // namespace awake

AwakeModule::AwakeModule() : AwakeModule(awake::Services::system()) {}

AwakeModule::AwakeModule(awake::Services services)
    : ModuleBase(read_embedded_manifest(awake::kManifest, awake::kStopText)), services_(std::move(services)) {}

AwakeModule::~AwakeModule() { end_session(); }

Status AwakeModule::start(const ModuleContext& context) {
    events_ = EventHandle{context.module_id, context.sink};
    auto toggle = context.toggles.find("keep_display");
    keep_display_ = toggle != context.toggles.end() && toggle->second;
    return {};
}

// The session ends before the event handle is dropped, so its end is still reported and a later
// start_session fails as not running.
void AwakeModule::stop() {
    end_session();
    events_.reset();
}

awake::AwakeStatus AwakeModule::status() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

// An active session is restarted so that the new display choice applies. Minutes mode keeps only
// the time left, rounded up and at least one minute: 61 s left gives (61 + 59) / 60 = 2 minutes,
// and 0 s gives 1. The restart starts the age limit again, and a failure is dropped, leaving no
// session.
void AwakeModule::on_toggle(const std::string& toggle_id, bool value) {
    if (toggle_id != "keep_display") return;
    keep_display_ = value;
    awake::AwakeStatus now = status();
    if (!now.active || !now.mode) return;
    AwakeMode mode{*now.mode, now.minutes};
    if (*now.mode == AwakeMode::Kind::minutes && now.has_end) {
        std::uint64_t left = now.ends_at > services_.now() ? now.ends_at - services_.now() : 0;
        mode.minutes = static_cast<std::uint32_t>(std::max<std::uint64_t>((left + 59) / 60, 1));
    }
    (void)start_session(mode);
}

Result<Json> AwakeModule::start_session(AwakeMode mode) {
    end_session();
    if (!events_) return Message("error.module.not_running").with("id", manifest().id);

    auto failed = [](std::string detail) { return Message("error.awake.failed").with("detail", detail); };
    std::unique_ptr<platform::PowerRequest> request = services_.power_request(awake::kReason);
    if (!request) return failed("the power request could not be created");
    // The display is held whether or not sleep is: a session runs while either holds.
    const std::optional<platform::PowerFailure> no_sleep_hold = request->set(platform::PowerKind::system);
    // Sleep could not be held and the display was not asked for, so nothing is held and the start
    // fails.
    if (no_sleep_hold && !keep_display_) return failed(no_sleep_hold->text);
    // Every failure to hold the display clears the sleep hold before returning, whichever of the
    // three errors follows.
    if (keep_display_) {
        if (auto error = request->set(platform::PowerKind::display)) {
            request->clear(platform::PowerKind::system);
            if (no_sleep_hold)
                return Message("error.awake.nothing_held").with("detail", no_sleep_hold->text + "; " + error->text);
            // The person can still keep the computer awake, with the screen setting off.
            if (error->no_display_hold) return Message("error.awake.no_display").with("detail", error->text);
            return failed(error->text);
        }
    }

    std::uint64_t now = services_.now();
    awake::AwakeStatus status;
    status.active = true;
    status.mode = mode.kind;
    status.minutes = mode.minutes;
    status.display_only = no_sleep_hold.has_value();
    if (mode.kind == AwakeMode::Kind::minutes) {
        // A value of 0 minutes becomes 1, and anything above kMaxMinutes becomes 1440. For
        // example, 90 minutes gives ends_at = now + 5400.
        std::uint64_t minutes = mode.minutes == 0 ? 1 : std::min(mode.minutes, awake::kMaxMinutes);
        status.has_end = true;
        status.ends_at = now + minutes * 60;
    }
    // The reply is taken before the notice is added, so the emitted "state" never carries the
    // notice. The status is published before the thread starts.
    Json reply = status.to_json();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->status = status;
    }
    events_->emit("state", reply);

    auto session = std::make_shared<awake::Session>(mode, status, std::move(request), keep_display_, shared_, now,
                                                    *events_, services_);
    auto started = services_.threads("awake", [session, pause = services_.pause] { awake::run_session(session, pause); });
    if (!started.ok()) {
        // No thread will tick this session, so abandon releases the request and marks the status
        // inactive, emitting "state" once more.
        session->abandon();
        return failed(started.error().text);
    }
    session_ = std::move(session);
    thread_ = started.take_value();
    if (no_sleep_hold) reply["notice"] = Message("awake.display_only").with("detail", no_sleep_hold->text).to_json();
    return reply;
}

// session_ is emptied before the join, so a second call returns at once. The final finish reports
// stopped only if the thread had not already ended the session with another reason.
void AwakeModule::end_session() {
    if (!session_) return;
    std::shared_ptr<awake::Session> session = std::move(session_);
    session_.reset();
    session->stop = true;
    thread_.join();
    session->finish(awake::Ended::stopped);  // nothing when its thread has already ended it
}

Result<Json> AwakeModule::call(const std::string& method, Json args) {
    static constexpr MethodOf<AwakeModule> kMethods[] = {
        {"start", &AwakeModule::start_method},
        {"stop", &AwakeModule::stop_method},
        {"status", &AwakeModule::status_method},
    };
    return call_method(kMethods, method, args);
}

Result<Json> AwakeModule::start_method(const std::string& method, const Json& args) {
    AwakeMode mode = TRY(read_args<AwakeMode>(method, args));
    return start_session(mode);
}

Result<Json> AwakeModule::stop_method(const std::string&, const Json&) {
    end_session();
    return status().to_json();
}

Result<Json> AwakeModule::status_method(const std::string&, const Json&) { return status().to_json(); }

}  // namespace brisklet::modules
