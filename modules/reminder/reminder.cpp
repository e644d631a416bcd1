/*
 * Runs a break reminder on its own thread: a sitting timer that calls for a break after the chosen
 * interval, focus periods that end in a break, and a countdown while a break lasts. The phase
 * lives in Shared under state_lock with a change counter. Each tick reads a snapshot, computes the
 * next phase and writes it only if no method changed the phase in between. Module methods change
 * the same phase directly and emit events through the Run, while on_choice updates the choices
 * that every tick reads again.
 */
#include "modules/reminder/reminder.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/usage.h"
#include "modules/args.h"
#include "modules/reminder/manifest.h"
#include "platform/clock.h"

namespace brisklet::modules {

namespace reminder {
namespace {

// The text as a decimal number, or nothing when it is missing, not all a number, or not finite.
std::optional<double> choice_number(const Choices& choices, const std::string& id) {
    auto it = choices.find(id);
    if (it == choices.end()) return std::nullopt;
    const std::string& text = it->second;
    double value = 0;
    // General format takes "30" or "1e2"; a leading space or plus sign fails, and "30m" leaves
    // text behind, so both give nothing.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::uint32_t clamp_u32(double value) {
    // NaN and values at or below zero give 0, values at or above the 32-bit maximum saturate, and
    // the rest truncate, so 179.9 gives 179.
    if (!(value > 0)) return 0;
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    return value >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(value);
}

// Rounded minutes give 1 for 89 s and 2 for 90 s; minutes_left rounds up instead, so 61 s still
// shows 2.
std::uint32_t minutes_rounded(double seconds) { return clamp_u32(std::round(seconds / 60)); }
std::uint32_t minutes_left(double seconds) { return clamp_u32(std::ceil(seconds / 60)); }

// A whole number of seconds as the replies carry it; null when not finite.
Json whole_seconds(double seconds) {
    if (!std::isfinite(seconds)) return nullptr;
    return std::round(seconds);
}

}  // namespace

std::string_view intensity_name(Intensity intensity) {
    switch (intensity) {
    case Intensity::light: return "light";
    case Intensity::medium: return "medium";
    case Intensity::strong: return "strong";
    }
    return "medium";
}

ReminderSettings read_settings(const Choices& choices) {
    ReminderSettings s;
    // Interval and focus length stay unclamped doubles in seconds, while both break lengths become
    // whole seconds; "45" gives 2700. A missing or unreadable choice keeps its default.
    if (auto v = choice_number(choices, "interval")) s.interval = *v * 60;
    if (auto v = choice_number(choices, "duration")) s.duration = clamp_u32(*v * 60);
    if (auto v = choice_number(choices, "focus_length")) s.focus_length = *v * 60;
    if (auto v = choice_number(choices, "focus_break")) s.focus_break = clamp_u32(*v * 60);
    auto intensity = choices.find("intensity");
    if (intensity != choices.end() && intensity->second == "light") s.intensity = Intensity::light;
    if (intensity != choices.end() && intensity->second == "strong") s.intensity = Intensity::strong;
    return s;
}

Json BreakPayload::to_json() const {
    return Json{{"reason", reason == BreakReason::focus ? "focus" : "sitting"},
                {"intensity", intensity_name(intensity)},
                {"seconds", seconds},
                {"skip_after", skip_after},
                {"sat_minutes", sat_minutes}};
}

Json focus_payload(const std::optional<Focus>& focus) {
    if (!focus) return Json{{"active", false}};
    // A 1500 s focus period with 61 s left reports minutes_left 2 and minutes 25.
    return Json{{"active", true}, {"minutes_left", minutes_left(focus->left)}, {"minutes", minutes_rounded(focus->length)}};
}


Services Services::system() {
    return {platform::boot_seconds, platform::idle_seconds, platform::notification_state,
            [](StopFlag& stop) { return stop.sleep(kTickSeconds); }, platform::system_thread_starter()};
}

ReminderSettings Shared::settings() {
    std::lock_guard lock(choices_lock);
    return read_settings(choices);
}

ReminderState Shared::phase() {
    std::lock_guard lock(state_lock);
    return state;
}

void Shared::set_phase(ReminderState next) {
    std::lock_guard lock(state_lock);
    state = next;
    // Every write through set_phase bumps changes, which is how tick learns that a method moved
    // the phase.
    ++changes;
}

Run::Run(std::shared_ptr<Shared> shared, std::shared_ptr<StopFlag> stop, Services services)
    : shared_(std::move(shared)), stop_(std::move(stop)), services_(std::move(services)) {}

void Run::emit(std::string_view name, Json payload) const {
    // Once stop is set no event leaves through here, which is why ReminderModule::stop sends its
    // closing focus event through the shared handle directly.
    if (stop_->is_set()) return;
    shared_->events.emit(name, std::move(payload));
}

platform::NotificationState Run::ask_busy() const {
    // When the notification state cannot be read, a default NotificationState is used.
    return services_.notification_state().value_or(platform::NotificationState{});
}

BreakPayload Run::make_break(BreakReason reason, std::uint32_t seconds, double sat_seconds,
                             const ReminderSettings& settings, bool busy) const {
    BreakPayload p;
    p.reason = reason;
    // A busy user always gets the light intensity, whatever was chosen; only strong breaks carry a
    // skip delay.
    p.intensity = busy ? Intensity::light : settings.intensity;
    p.seconds = seconds;
    p.skip_after = p.intensity == Intensity::strong ? kStrongSkipAfter : 0;
    p.sat_minutes = minutes_rounded(sat_seconds);
    return p;
}

void Run::start_break(BreakPayload payload) {
    // The break phase outlasts the announced length by kUnfinishedGrace before the countdown
    // returns to sitting.
    shared_->set_phase(OnBreak{static_cast<double>(payload.seconds) + kUnfinishedGrace});
    emit("break", payload.to_json());
}

bool Run::begin() {
    if (stop_->is_set()) return false;
    previous_ = services_.clock();
    return true;
}

bool Run::step() {
    // A stop during the sleep wakes it, and nothing of the tick runs afterwards.
    if (!services_.sleep(*stop_) || stop_->is_set()) return false;
    tick();
    return !stop_->is_set();
}

ReminderState Run::next_sitting(const Sitting& now, double gap, const ReminderSettings& settings, bool& stored) {
    // A gap above kMaxActiveGap, or idle time at or over kIdleAway, resets sitting to zero; an
    // idle time the platform cannot report counts as active.
    bool active = gap <= kMaxActiveGap;
    if (active) {
        std::optional<double> idle = services_.idle_seconds();
        active = !idle || *idle < kIdleAway;
    }
    if (!active) return Sitting{0};
    double sat = now.seconds + gap;
    // With an interval of 7200 s, 7190 s sat plus a 5 s gap keeps sitting at 7195; a tick that
    // reaches 7200 calls the break.
    if (settings.interval > sat) return Sitting{sat};
    platform::NotificationState state = ask_busy();
    // During a presentation sitting is set kPresentationDelay short of the interval, so the break
    // is tried again after that much more sitting.
    if (state.presentation) return Sitting{settings.interval - kPresentationDelay};
    usage::count("reminder.break_shown");
    start_break(make_break(BreakReason::sitting, settings.duration, sat, settings, state.busy));
    // start_break has already written the phase, so stored tells tick to skip its own checked
    // write.
    stored = true;
    return OnBreak{static_cast<double>(settings.duration) + kUnfinishedGrace};
}

ReminderState Run::next_focus(const Focus& now, double gap, const ReminderSettings& settings, bool& stored) {
    double left = now.left - gap;
    if (left > 0) return Focus{left, now.length};
    platform::NotificationState state = ask_busy();
    // A presentation postpones the focus break by kPresentationDelay instead of ending the period.
    if (state.presentation) return Focus{kPresentationDelay, now.length};
    usage::count("reminder.focus_completed");
    start_break(make_break(BreakReason::focus, settings.focus_break, now.length, settings, state.busy));
    stored = true;
    emit("focus", focus_payload(std::nullopt));
    return OnBreak{static_cast<double>(settings.focus_break) + kUnfinishedGrace};
}

void Run::tick() {
    double now = services_.clock();
    // A clock that stalls or steps back gives a zero gap instead of a negative one.
    double gap = now > previous_ ? now - previous_ : 0;
    previous_ = now;
    if (stop_->is_set()) return;

    // Settings are read before state_lock is taken, so this path never holds both locks at once.
    ReminderSettings settings = shared_->settings();
    ReminderState before;
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(shared_->state_lock);
        before = shared_->state;
        seen = shared_->changes;
    }
    bool stored = false;
    ReminderState next = before;
    if (const auto* sitting = std::get_if<Sitting>(&before)) next = next_sitting(*sitting, gap, settings, stored);
    else if (const auto* focus = std::get_if<Focus>(&before)) next = next_focus(*focus, gap, settings, stored);
    else if (std::get<OnBreak>(before).left - gap > 0) next = OnBreak{std::get<OnBreak>(before).left - gap};
    else next = Sitting{0};
    if (!stored) {
        // A method that changed the phase since it was read wins over this tick.
        std::lock_guard lock(shared_->state_lock);
        // A method wrote the phase after the snapshot, so this tick drops its result and its
        // events, and the next tick starts from the method's phase.
        if (shared_->changes != seen) return;
        shared_->state = next;
        ++shared_->changes;
    }

    // A break that ran out, rather than one ended by finish, closes here with an empty break_end.
    if (std::holds_alternative<OnBreak>(before) && std::holds_alternative<Sitting>(next)) {
        emit("break_end", Json::object());
        return;
    }
    const auto* was = std::get_if<Focus>(&before);
    const auto* is = std::get_if<Focus>(&next);
    // Focus events go out only when the whole minutes left change: 120.5 s dropping to 119.5 s
    // moves the rounded-up count from 3 to 2 and emits.
    if (was && is && minutes_left(was->left) != minutes_left(is->left)) emit("focus", focus_payload(*is));
}

void run_reminder(const std::shared_ptr<Run>& run) {
    if (!run->begin()) return;
    while (run->step()) {
    }
}

}  // namespace reminder

using namespace reminder;

ReminderModule::ReminderModule() : ReminderModule(Services::system()) {}

ReminderModule::ReminderModule(Services services)
    : ModuleBase(read_embedded_manifest(reminder::kManifest, reminder::kStopText)), services_(std::move(services)) {}

ReminderModule::~ReminderModule() { stop(); }

Status ReminderModule::start(const ModuleContext& context) {
    // Each start builds a fresh Shared and StopFlag, so nothing from an earlier run carries over.
    auto shared = std::make_shared<Shared>();
    shared->events = EventHandle{context.module_id, context.sink};
    shared->choices = context.choices;
    auto run = std::make_shared<Run>(std::move(shared), std::make_shared<StopFlag>(), services_);
    auto started = services_.threads("break-reminder", [run] { run_reminder(run); });
    if (!started.ok()) return Message("error.reminder.thread").with("detail", started.error().text);
    // run_ is set only after the thread has started, so a failed start leaves call answering
    // not_running.
    run_ = std::move(run);
    thread_ = started.take_value();
    return {};
}

void ReminderModule::stop() {
    if (!run_) return;
    // run_ is cleared before the join, so any call from now on is answered not_running.
    std::shared_ptr<Run> run = std::move(run_);
    run_.reset();
    // The thread is waited for, so that nothing it does can follow the stop.
    run->stop().set();
    thread_.join();
    // After the join the phase is final; a focus period still open is announced as ended.
    if (std::holds_alternative<Focus>(run->shared().phase()))
        run->shared().events.emit("focus", focus_payload(std::nullopt));
}

void ReminderModule::on_choice(const std::string& choice_id, const std::string& value) {
    if (!run_) return;
    std::lock_guard lock(run_->shared().choices_lock);
    // The worker picks up the new value at its next tick through Shared::settings.
    run_->shared().choices[choice_id] = value;
}

Result<Json> ReminderModule::status(const std::string&, const Json&) {
    Shared& shared = run_->shared();
    std::lock_guard lock(shared.state_lock);
    // Lock order here is state_lock, then choices_lock inside settings; tick takes them one at a
    // time.
    ReminderSettings settings = shared.settings();
    // The time to the next break is clamped at zero: with an interval of 7200 s, 7300 s sat
    // reports 0 and 7000 s reports 200.
    if (const auto* sitting = std::get_if<Sitting>(&shared.state))
        return Json{{"sitting_seconds", whole_seconds(sitting->seconds)},
                    {"next_break_in_seconds", whole_seconds(std::max(settings.interval - sitting->seconds, 0.0))},
                    {"on_break", false},
                    {"focus_left_seconds", nullptr}};
    if (const auto* focus = std::get_if<Focus>(&shared.state))
        return Json{{"on_break", false}, {"focus_left_seconds", whole_seconds(focus->left)}};
    return Json{{"on_break", true}, {"focus_left_seconds", nullptr}};
}

Result<Json> ReminderModule::finish(const std::string& method, const Json& args) {
    const std::string outcome = TRY(read_args<FinishArgs>(method, args)).outcome;
    // Only these three outcomes are counted, but any outcome text still ends the current phase.
    if (outcome == "done" || outcome == "snoozed" || outcome == "skipped") usage::count("reminder.break_" + outcome);

    Shared& shared = run_->shared();
    ReminderSettings settings = shared.settings();
    // A snooze sets sitting kSnoozeSeconds short of the interval, so the next break comes after
    // that much more sitting; an interval shorter than the snooze gives 0.
    double sat = outcome == "snoozed" ? std::max(settings.interval - kSnoozeSeconds, 0.0) : 0.0;
    bool ended_focus = false;
    {
        std::lock_guard lock(shared.state_lock);
        ended_focus = std::holds_alternative<Focus>(shared.state);
        // This ends any phase, a running focus period included.
        shared.state = Sitting{sat};
        ++shared.changes;
    }
    run_->emit("break_end", Json{{"outcome", outcome}});
    // The tray and the pet leave the focus session too.
    if (ended_focus) run_->emit("focus", focus_payload(std::nullopt));
    return Json::object();
}

Result<Json> ReminderModule::call(const std::string& method, Json args) {
    if (!run_) return Message("error.module.not_running").with("id", manifest().id);
    static constexpr MethodOf<ReminderModule> kMethods[] = {
        {"status", &ReminderModule::status},
        {"preview", &ReminderModule::preview},
        {"start_focus", &ReminderModule::start_focus},
        {"stop_focus", &ReminderModule::stop_focus},
        {"finish", &ReminderModule::finish},
    };
    return call_method(kMethods, method, args);
}

Result<Json> ReminderModule::preview(const std::string&, const Json&) {
    Shared& shared = run_->shared();
    ReminderSettings settings = shared.settings();
    // The break says how long the person has actually sat: in a focus period, its time so far.
    double sat = 0;
    {
        std::lock_guard lock(shared.state_lock);
        // During a break sat stays 0; a focus period counts the time it has run so far.
        if (const auto* sitting = std::get_if<Sitting>(&shared.state)) sat = sitting->seconds;
        else if (const auto* focus = std::get_if<Focus>(&shared.state)) sat = std::max(focus->length - focus->left, 0.0);
    }
    bool busy = run_->ask_busy().busy;
    // The preview starts a real break phase that replaces whatever phase was running, but it is
    // not counted in usage.
    run_->start_break(run_->make_break(BreakReason::sitting, settings.duration, sat, settings, busy));
    return Json::object();
}

Result<Json> ReminderModule::start_focus(const std::string&, const Json&) {
    Shared& shared = run_->shared();
    ReminderSettings settings = shared.settings();
    // A focus period replaces any phase, a running break included.
    Focus focus{settings.focus_length, settings.focus_length};
    shared.set_phase(focus);
    usage::count("reminder.focus_started");
    run_->emit("focus", focus_payload(focus));
    return Json::object();
}

Result<Json> ReminderModule::stop_focus(const std::string&, const Json&) {
    Shared& shared = run_->shared();
    bool was_focus = false;
    {
        std::lock_guard lock(shared.state_lock);
        was_focus = std::holds_alternative<Focus>(shared.state);
        // Only a running focus period is ended; any other phase and the counter stay untouched.
        if (was_focus) {
            shared.state = Sitting{0};
            ++shared.changes;
        }
    }
    if (was_focus) run_->emit("focus", focus_payload(std::nullopt));
    return Json::object();
}

}  // namespace brisklet::modules
