/*
 * Runs the pet on its own thread: run_pet builds a PetLoop and alternates tick() with a sleep that
 * a stop or a tick request cuts short. Window work (create, show, render, hide, destroy, screen
 * probes) is handed to the main thread through `env_.runner`. Most of these calls are
 * fire-and-forget; create and probe go through ask, which waits a bounded time for an answer.
 * Settings, form id, nap and alert come from PetShared and are read each tick under their locks.
 * The form, motion, screens, pointer state and last sent frame belong to the loop alone.
 * system_environment wires the real platform calls.
 */
#include "modules/pet/loop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <thread>

#include "core/disk/targets.h"
#include "core/usage.h"
#include "platform/clock.h"
#include "platform/pet_window.h"
#include "platform/power_request.h"

namespace brisklet::modules::pet {
namespace {

// kIdlePause is in seconds: used while the window is hidden or has no screens, and as the floor of
// an inactive pause. kRetryPause follows a failed frame strip or window creation.
constexpr double kIdlePause = 0.25;
constexpr double kRetryPause = 1.0;
// Without a window the loop only has a timed nap's end to keep; what else it follows (active, the
// form, a nap) wakes it through request_tick.
constexpr double kInactivePause = 60.0;

// A one-shot answer from the main thread.
template <class T>
struct Reply {
    // Held through a shared_ptr, so a job that answers after ask has given up still writes into
    // live memory.
    std::mutex lock;
    std::condition_variable ready;
    std::optional<T> value;
};

}  // namespace

// A nap of any tag but kAwake is active; "ends_at" carries the end only for a timed nap and is
// null otherwise.
void emit_nap(const EventSink& sink, std::string_view module_id, const PetNap& nap) {
    Json payload = Json::object();
    payload["active"] = nap.tag != kAwake;
    payload["ends_at"] = nap.tag == kNapUntil ? Json(nap.end) : Json(nullptr);
    emit_event(sink, module_id, "nap", std::move(payload));
}

void sleep_unless_stopped(double seconds, PetShared& shared) {
    using namespace std::chrono;
    // A negative pause counts as zero.
    auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(std::max(seconds, 0.0)));
    std::unique_lock guard(shared.stop_lock);
    // The exchange consumes a tick request, so one request shortens one sleep.
    shared.stop_signal.wait_until(guard, until,
                                  [&] { return shared.stop.load() || shared.tick_requested.exchange(false); });
}

PetLoop::PetLoop(std::filesystem::path lings_dir, std::string module_id, EventSink sink, PetEnvironment env,
                 std::shared_ptr<PetShared> shared, std::uint64_t seed)
    : lings_dir_(std::move(lings_dir)),
      module_id_(std::move(module_id)),
      sink_(std::move(sink)),
      env_(std::move(env)),
      shared_(std::move(shared)),
      rng_(seed) {}

template <class T>
std::optional<T> PetLoop::ask(std::function<T()> job, double timeout) {
    // The job's lambda holds its own reference to `reply`.
    auto reply = std::make_shared<Reply<T>>();
    (*env_.runner)([reply, job = std::move(job)] {
        T value = job();
        std::lock_guard guard(reply->lock);
        reply->value = std::move(value);
        reply->ready.notify_all();
    });
    using namespace std::chrono;
    auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(timeout));
    std::unique_lock guard(reply->lock);
    // Waits in steps of at most 20 ms, so a stop is noticed even without a notification. The
    // result is empty on timeout or stop.
    while (!reply->value && !shared_->stop.load()) {
        auto now = steady_clock::now();
        if (now >= until) break;
        reply->ready.wait_for(guard, std::min<steady_clock::duration>(until - now, milliseconds(20)));
    }
    return std::move(reply->value);
}

// When the chosen form cannot load, run_pet returns at once and the loop never ticks.
bool PetLoop::begin() {
    {
        std::lock_guard guard(shared_->form_lock);
        form_id_ = shared_->form_id;
    }
    auto form = load_form(lings_dir_, form_id_);
    if (!form) return false;
    form_ = form.take_value();
    t0_ = env_.monotonic();
    previous_tick_ = 0;
    minute_start_ = 0;
    return true;
}

void PetLoop::load(const std::string& id) {
    // The id is recorded even when loading fails, so follow_form does not retry a broken form
    // every tick; the old form stays in use.
    form_id_ = id;
    auto form = load_form(lings_dir_, id);
    if (!form) return;
    form_ = form.take_value();
    // The window holds the old form's frame strip, so it is destroyed here and follow_active
    // builds a new one on a later tick.
    if (window_) {
        auto destroy = env_.destroy;
        (*env_.runner)([destroy] { destroy(); });
        window_ = false;
        hidden_ = false;
    }
    screens_.reset();
    last_sent_.reset();
    // A placed pet keeps its position and screen but restarts standing for one second, with no
    // pending jump.
    if (motion_.placed) {
        motion_.state = PetState::Stand;
        motion_.time_left = 1;
        motion_.cycle = 0;
        motion_.pending_jump.reset();
    }
}

void PetLoop::sample_desktop(double t) {
    // Sampled at most every 2 s. A change in `busy` forces a screen probe.
    if (desktop_ && t < next_desktop_) return;
    next_desktop_ = t + 2;
    DesktopState state = env_.desktop();
    if (desktop_ && desktop_->busy != state.busy) force_probe_ = true;
    desktop_ = state;
}

void PetLoop::sample_mood(double t) {
    if (t >= next_five_) {
        next_five_ = t + 5;
        idle_ = env_.idle_seconds();
        auto cpu = env_.cpu_times();
        // The share comes from two successive samples and is smoothed: with a previous share of
        // 0.5 and a new one of 1.0, it becomes 0.7·0.5 + 0.3·1.0 = 0.65.
        if (cpu && cpu_before_) {
            double share = 0;
            if (cpu->total > cpu_before_->total) {
                // A busy counter that went backwards counts as no busy time.
                double busy = cpu->busy > cpu_before_->busy ? static_cast<double>(cpu->busy - cpu_before_->busy) : 0;
                share = busy / static_cast<double>(cpu->total - cpu_before_->total);
            }
            cpu_share_ = cpu_share_ ? 0.7 * *cpu_share_ + 0.3 * share : share;
        }
        cpu_before_ = cpu;
    }
    if (t >= next_hour_) {
        next_hour_ = t + 60;
        hour_ = env_.local_hour();
    }
    if (t >= next_disk_) {
        next_disk_ = t + 300;
        free_share_ = env_.free_share();
    }
    // The first matching mood wins, and each applies only when mapped: asleep after 180 s idle,
    // busy at 75 % CPU, disk_full under 10 % free space, night from 23:00 to 04:59.
    Mood mood = Mood::normal;
    if (shared_->map_away && idle_ && *idle_ >= 180) mood = Mood::asleep;
    else if (shared_->map_busy && cpu_share_ && *cpu_share_ >= 0.75) mood = Mood::busy;
    else if (shared_->map_disk && free_share_ && *free_share_ < 0.1) mood = Mood::disk_full;
    else if (shared_->map_night && hour_ && (*hour_ == 23 || *hour_ <= 4)) mood = Mood::night;
    mood_ = mood;
    shared_->mood = static_cast<std::uint8_t>(mood);
}

void PetLoop::apply_spans(std::vector<FloorSpan> spans) {
    // Without roaming only the first span is used. Spans not wider than the pet are dropped, and
    // when none remain the previous screens stay.
    if (!shared_->roam_screens && spans.size() > 1) spans.resize(1);
    std::erase_if(spans, [&](const FloorSpan& s) { return !(s.right - s.left > form_.width); });
    if (spans.empty()) return;
    if (screens_ && screens_->spans == spans && screens_->pet_width == form_.width) return;
    screens_ = ScreenSet{std::move(spans), form_.width, 0.5};
    if (!motion_.placed) return;
    const auto& all = screens_->spans;
    const double centre = motion_.x + form_.width / 2;
    auto holds = [&](std::size_t i) { return all[i].left <= centre && centre < all[i].right; };
    // The pet keeps its screen while that screen holds the pet's centre; otherwise it moves to the
    // first span that does, or to span 0.
    if (!(motion_.screen < all.size() && holds(motion_.screen))) {
        motion_.screen = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (holds(i)) {
                motion_.screen = i;
                break;
            }
    }
    const FloorSpan& span = all[motion_.screen];
    // For example, a span of 0 to 1000, a width of 100 and x = 950 clamp to 900. The pending jump
    // is dropped because its target may no longer exist.
    motion_.x = std::clamp(motion_.x, span.left, std::max(span.left, span.right - form_.width));
    motion_.pending_jump.reset();
}

void PetLoop::probe_screens(double t) {
    const bool roam = shared_->roam_screens;
    // A probe is due on the first call, every 10 s, when the roaming setting changes, or when
    // forced by a fullscreen or busy change.
    const bool due = !screens_ || t - last_probe_ >= 10 || !roam_before_ || *roam_before_ != roam || force_probe_;
    roam_before_ = roam;
    if (!due) return;
    force_probe_ = false;
    last_probe_ = t;
    auto probe = env_.probe;
    // Before any window exists, the probe is asked to take fullscreen into account.
    const bool flag = fullscreen_used_.value_or(true);
    auto spans = ask<std::vector<FloorSpan>>([probe, flag] { return probe(flag); }, env_.probe_timeout);
    // The interval counts from when the answer came or the wait timed out, not from when the probe
    // was asked.
    last_probe_ = now();
    if (spans) apply_spans(std::move(*spans));
}

void PetLoop::place() {
    const FloorSpan& span = screens_->spans[0];
    motion_ = PetMotion{};
    motion_.placed = true;
    motion_.screen = 0;
    // The pet starts 15 % of the span in from the right edge, facing left: a span of 0 to 1000
    // with a width of 100 gives x = 1000 − 150 − 100 = 750.
    motion_.x = span.right - 0.15 * (span.right - span.left) - form_.width;
    motion_.facing_right = false;
    motion_.state = PetState::Stand;
    motion_.time_left = 1;
}

void PetLoop::send_render(std::size_t frame, const std::optional<std::string>& bubble) {
    const FloorSpan& span = screens_->spans[motion_.screen];
    Sent sent{frame, motion_.facing_right, motion_.x, span, pointer_.opacity, bubble};
    // Nothing is sent when frame, facing, position, span, opacity and bubble all equal the last
    // render.
    if (last_sent_ && *last_sent_ == sent) return;
    RenderRequest request;
    // lower_bound needs `form_.strip` sorted. A frame in the strip is sent by its index there; any
    // other frame is decoded and sent whole.
    auto it = std::lower_bound(form_.strip.begin(), form_.strip.end(), frame);
    if (it != form_.strip.end() && *it == frame) {
        request.frame = RenderRequest::Strip{static_cast<std::size_t>(it - form_.strip.begin())};
    } else {
        // An out-of-range or undecodable frame sends nothing and leaves `last_sent_`, so the next
        // tick tries again.
        if (frame >= form_.sources.size()) return;
        auto decoded = decode_frame(form_.sources[frame]);
        if (!decoded) return;
        request.frame = decoded.take_value();
    }
    request.bubble = bubble;
    request.x = motion_.x;
    request.span_left = span.left;
    request.span_right = span.right;
    request.floor = span.floor;
    request.opacity = pointer_.opacity;
    request.faces_right = motion_.facing_right;
    auto render = env_.render;
    (*env_.runner)([render, request = std::move(request)]() mutable { render(std::move(request)); });
    last_sent_ = std::move(sent);
}

bool PetLoop::expire_nap() {
    std::lock_guard guard(shared_->nap_lock);
    // Only a timed nap expires here, compared in Unix seconds. The return value says whether the
    // pet still naps under any tag.
    if (shared_->nap.tag == kNapUntil && env_.unix_seconds() >= shared_->nap.end) {
        shared_->nap = PetNap{kAwake, 0};
        emit_nap(sink_, module_id_, shared_->nap);
    }
    return shared_->nap.tag != kAwake;
}

double PetLoop::inactive_pause() {
    std::lock_guard guard(shared_->nap_lock);
    if (shared_->nap.tag != kNapUntil) return kInactivePause;
    const std::uint64_t now = env_.unix_seconds();
    const double left = shared_->nap.end > now ? static_cast<double>(shared_->nap.end - now) : 0.0;
    // For a timed nap, the seconds left, clamped to 0.25–60: with 10 s left the loop sleeps 10 s;
    // a nap already past its end gives 0.25.
    return std::clamp(left, kIdlePause, kInactivePause);
}

void PetLoop::count_minutes(double t) {
    // Only whole minutes with a window count.
    if (!window_) {
        minute_start_ = t;
    } else if (t - minute_start_ >= 60) {
        env_.count("pet.minutes");
        minute_start_ = t;
    }
}

void PetLoop::follow_form() {
    std::string id;
    {
        std::lock_guard guard(shared_->form_lock);
        id = shared_->form_id;
    }
    // The reload flag is consumed, so a reload loads even an unchanged id exactly once.
    if (shared_->reload.exchange(false) || id != form_id_) load(id);
}

// Returns a pause that ends the tick early, or nullopt when the window is up and the tick should
// go on.
std::optional<double> PetLoop::follow_active(double& t) {
    const bool active = shared_->active;
    if (active && window_) return std::nullopt;
    if (!active) {
        if (window_) {
            auto destroy = env_.destroy;
            (*env_.runner)([destroy] { destroy(); });
            screens_.reset();
            window_ = false;
            hidden_ = false;
        }
        return inactive_pause();
    }
    auto frames = frame_strip(form_, form_.strip);
    if (!frames) return kRetryPause;
    auto create = env_.create;
    // The frames move into a shared_ptr so the job is copyable for ask; creation runs on the main
    // thread within `create_timeout`.
    auto shared_frames = std::make_shared<std::vector<FrameImage>>(frames.take_value());
    auto made =
        ask<bool>([create, shared_frames] { return create(std::move(*shared_frames)); }, env_.create_timeout);
    if (!made || !*made) return kRetryPause;
    auto show = env_.show;
    (*env_.runner)([show] { show(); });
    window_ = true;
    hidden_ = false;
    last_sent_.reset();
    fullscreen_used_ = shared_->in_fullscreen.load();
    force_probe_ = true;
    // The caller's time is refreshed after the wait, and the minute count starts from the new
    // window.
    t = now();
    minute_start_ = t;
    return std::nullopt;
}

bool PetLoop::follow_desktop(double t) {
    const bool in_fullscreen = shared_->in_fullscreen;
    if (!fullscreen_used_ || *fullscreen_used_ != in_fullscreen) {
        fullscreen_used_ = in_fullscreen;
        force_probe_ = true;
    }
    sample_desktop(t);
    const DesktopState desk = desktop_.value_or(DesktopState{});
    // The window hides during a presentation, or when the desktop is busy outside fullscreen or
    // busy while the display is kept on.
    const bool hide = desk.presentation || (desk.busy && (!in_fullscreen || desk.display_required));
    if (hide != hidden_) {
        auto set_hidden = env_.set_hidden;
        (*env_.runner)([set_hidden, hide] { set_hidden(hide); });
        hidden_ = hide;
        last_sent_.reset();
    }
    if (hidden_) {
        // A hidden pet stands frozen and forgets the pointer.
        pointer_.clear_reactions();
        pointer_.startle_until = 0;
    }
    return !hidden_;
}

PointerOutput PetLoop::react_to_pointer(const PointerInput& given) {
    PointerInput in = given;
    in.pet_x = motion_.x;
    in.width = form_.width;
    in.height = form_.height;
    in.span = screens_->spans[motion_.screen];
    // The pointer is only read when a pointer option is on. It counts as still when it read the
    // same position on two ticks in a row.
    if (in.react_pointer || in.fade_under_pointer) in.pointer = env_.pointer();
    pointer_still_ = in.pointer && in.pointer == pointer_before_;
    pointer_before_ = in.pointer;
    PointerOutput reaction = pointer_step(pointer_, in);
    if (reaction.count_startled) env_.count("pet.startled");
    if (reaction.count_petted) env_.count("pet.petted");
    return reaction;
}

double PetLoop::tick_length(const Shown& shown, const PointerInput& in, const PointerOutput& reaction) {
    const bool react = in.react_pointer;
    const bool fade = in.fade_under_pointer;
    // For example, a rate of 8 gives 0.125 s. With a pointer option on, that is cut to 0.1 unless
    // the pointer is still and motion can wake the loop. In the wide zone or during a fade it
    // drops to 0.033.
    double length = shown.rate > 0 ? 1.0 / shown.rate : kIdlePause;
    if (react && reaction.in_wide_zone) length = std::min(length, 0.033);
    else if ((react || fade) && length > 0.1 && !(pointer_still_ && wake_on_motion())) length = 0.1;
    if (pointer_.opacity != pointer_.target) length = std::min(length, 0.033);
    return length;
}

bool PetLoop::wake_on_motion() {
    if (!env_.wake_on_pointer_motion) return false;
    // Without a hook, motion cannot wake the loop. With one, motion calls request_tick, which ends
    // the sleep early.
    return env_.wake_on_pointer_motion([shared = shared_] { shared->request_tick(); });
}

double PetLoop::move_pet(bool napping) {
    const double t = now();
    // dt is clamped to 0–0.25 s, so a long pause or a clock going backwards never makes the pet
    // jump.
    const double dt = std::clamp(t - previous_tick_, 0.0, 0.25);
    previous_tick_ = t;
    if (!motion_.placed) place();
    // Guards a screen index left over from a larger screen set.
    if (motion_.screen >= screens_->spans.size()) motion_.screen = 0;

    PointerInput in;
    in.t = t;
    in.dt = dt;
    in.react_pointer = shared_->react_pointer;
    in.fade_under_pointer = shared_->fade_under_pointer;
    const bool focus = shared_->focus;
    const PetMode mode = pet_mode(napping, shared_->wander, focus);
    in.mode = mode;
    in.napping = napping;
    in.focus = focus;
    const PointerOutput reaction = react_to_pointer(in);
    StepContext ctx{form_.clips, form_.width, *screens_, mood_, mode, reaction.reaction};
    const Shown shown = step_behaviour(motion_, dt, ctx, rng_);

    std::optional<std::string> alert;
    {
        std::lock_guard guard(shared_->alert_lock);
        alert = shared_->alert;
    }
    send_render(shown.frame, bubble_text(alert, reaction.heart, napping || focus, motion_.state, mood_));
    return tick_length(shown, in, reaction);
}

// Every tick expires a timed nap, counts usage minutes and follows the chosen form. Without `active`
// the window goes (or never comes); the desktop may hide it; only a shown window with usable screens
// lets the pet move. Each early end answers its pause.
double PetLoop::tick() {
    double t = now();
    const bool napping = expire_nap();
    count_minutes(t);
    follow_form();
    if (auto pause = follow_active(t)) return *pause;
    if (!follow_desktop(t)) return kIdlePause;
    sample_mood(t);
    probe_screens(t);
    if (!screens_) return kIdlePause;
    return move_pet(napping);
}

void run_pet(std::filesystem::path lings_dir, std::string module_id, EventSink sink, PetEnvironment env,
             std::shared_ptr<PetShared> shared) {
    // The seed mixes the monotonic clock in nanoseconds with the process id.
    std::uint64_t nanoseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    PetLoop loop(std::move(lings_dir), std::move(module_id), std::move(sink), std::move(env), shared,
                 Rng::seed(nanoseconds, static_cast<std::uint64_t>(getpid())));
    if (!loop.begin()) return;
    while (!shared->stop.load()) {
        double pause = loop.tick();
        sleep_unless_stopped(pause, *shared);
    }
}

PetEnvironment system_environment(MainThreadRunner runner) {
    PetEnvironment env;
    env.runner = std::move(runner);
    env.monotonic = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    // The nap's end is compared in these Unix seconds; all other timing uses `monotonic`.
    env.unix_seconds = [] { return platform::now_unix_seconds(); };
    env.pointer = [] { return pet_window::cursor_position(); };
    env.wake_on_pointer_motion = [](std::function<void()> wake) {
        return platform::wake_on_pointer_motion(std::move(wake));
    };
    env.desktop = [] {
        DesktopState state;
        if (auto n = platform::notification_state()) {
            state.busy = n->busy;
            state.presentation = n->presentation;
        }
        if (state.busy) state.display_required = platform::display_kept_on();
        return state;
    };
    env.idle_seconds = [] { return platform::idle_seconds(); };
    env.cpu_times = [] { return platform::cpu_times(); };
    env.local_hour = []() -> std::optional<int> {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        // A failed conversion leaves the hour unknown, so the night mood is not chosen.
        if (!localtime_r(&now, &local)) return std::nullopt;
        return local.tm_hour;
    };
    env.free_share = []() -> std::optional<double> {
        // The startup disk is always the first place; a volume that does not answer in time is unknown.
        const auto space = disk::disk_free_space(disk::special_roots().front().volume_root);
        // A zero total is unknown rather than a division by zero.
        if (!space || space->total == 0) return std::nullopt;
        return static_cast<double>(space->available_for_user) / static_cast<double>(space->total);
    };
    env.count = [](std::string_view key) { usage::count(key); };
    env.create = [](std::vector<FrameImage> frames) { return pet_window::create(std::move(frames)); };
    env.render = [](RenderRequest request) { pet_window::render(request); };
    env.probe = [](bool look) { return pet_window::probe_screens(look); };
    env.show = [] { pet_window::show(); };
    env.set_hidden = [](bool hidden) { pet_window::set_hidden(hidden); };
    env.destroy = [] { pet_window::destroy(); };
    return env;
}

}  // namespace brisklet::modules::pet
