/*
 * Advances a desktop pet one tick at a time and reacts to the pointer. step_behaviour computes
 * per-tick Flags from the mode, mood and pointer reaction, applies any startle, runs the current
 * state's step function on the shared PetMotion, and returns the picture and rate from
 * frame_and_rate. pointer_step keeps a two-second track of pointer samples in PointerState and
 * derives startles (fast crossings), petting (back-and-forth strokes), attention (lingering
 * nearby) and the fade opacity. Its PointerReaction values are the same kind step_behaviour reads
 * from StepContext. bubble_text picks the bubble from the alert, heart, rest state and mood. All
 * randomness comes from one Rng passed through every step.
 */
#include "modules/pet/behaviour.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// The pet's state machine. Each tick the loop calls step_behaviour once: it reads the tick's flags,
// lets a startle interrupt the current state, then runs the one step function of the current state,
// which moves the pet and may hand it to another state.
//
//   Stand --timer--> SitDown --clip end--> Sitting --idle timer--> Idle --clip end--> Sitting
//   Stand --timer--> begin_walk: Start --clip end--> Walk      (or Walk at once)
//   Walk --stop point, walk time over--> Stop --clip end--> Stand
//   Walk --busy, run point--> Speedup --clip end--> Run --cycle wrap, run over--> Slowdown --clip end--> Walk
//   SitDown --sleepy--> LieDown --clip end--> Sleep --sleep over--> Wake --clip end--> Sitting
//   Sitting --sitting time over--> StandUp --clip end--> begin_walk, or flight after a startle
//   Sitting --resting or asleep--> LieDown
//   startle: Start, Walk, Slowdown, Stop, Stand --> Speedup (Walk without run frames);
//            Run runs on; SitDown, Sitting, Idle --> StandUp; LieDown, Sleep, Wake ignore it.
//
// Clip states advance `frame` at their clip's rate and end when it reaches the clip's length; Walk,
// Run, Stand and Sitting count `time_left` down; the walk and run clips cycle through `cycle`.

namespace brisklet::modules::pet {
namespace {

std::size_t floor_index(double p) { return p <= 0 || !std::isfinite(p) ? 0 : static_cast<std::size_t>(p); }
// Returns 0 for an empty clip, so min(p, last_of(n)) still yields a valid offset of 0.
std::size_t last_of(std::size_t n) { return n == 0 ? 0 : n - 1; }
double sum_of(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// Scales stand and sitting durations: night and disk_full double them, busy cuts them to 0.3 of
// the base.
double mood_factor(Mood mood) {
    switch (mood) {
        case Mood::night:
        case Mood::disk_full: return 2;
        case Mood::busy: return 0.3;
        default: return 1;
    }
}

// Scales both walk speed and walk clip rate. The order matters: a hurried pet with no run frames
// walks at 1.8 even at night, while a busy pet with run frames stays at 1.0 because it will switch
// to running.
double walk_factor(const PetMotion& m, const ClipTable& clips, Mood mood) {
    const bool busy = mood == Mood::busy;
    if (m.hurry > 0 && clips.run_frames == 0) return 1.8;
    if (busy && clips.run_frames > 0) return 1.0;
    if (mood == Mood::night) return 0.7;
    if (busy) return 1.8;
    return 1.0;
}

// How many times the cycle position passed a value ≡ `mark` (mod `period`) going from `before`
// to `after`, and how far past the last one it went.
struct Crossing {
    bool crossed = false;
    double overflow = 0;
};
// Example with mark 5 and period 8, going from 3.5 to 6.2: a = floor(-0.1875) = -1 and b =
// floor(0.15) = 0, so it crossed with overflow 6.2 - 5 = 1.2.
Crossing crossing(double before, double after, double mark, double period) {
    double a = std::floor((before - mark) / period);
    double b = std::floor((after - mark) / period);
    if (b <= a) return {};
    return {true, after - (mark + b * period)};
}

// Per-tick flags of the behaviour step.
struct Flags {
    PointerReaction reaction = PointerReaction::None;
    bool at_corner = false;
    bool stay = false;
    bool heading = false;
    bool rest = false;
    bool sleepy = false;
    bool busy = false;
    bool asleep = false;
};

Flags flags_for(const PetMotion& m, const StepContext& ctx) {
    Flags f;
    const ClipTable& c = ctx.clips;
    const FloorSpan& span = ctx.screens.spans[m.screen];
    f.asleep = ctx.mood == Mood::asleep;
    f.busy = ctx.mood == Mood::busy;
    // Only Wander and InPlace see pointer reactions; the other modes behave as if nothing
    // happened.
    f.reaction = (ctx.mode == PetMode::Wander || ctx.mode == PetMode::InPlace) ? ctx.reaction : PointerReaction::None;
    if (ctx.mode == PetMode::Corner) {
        // Reach is one walk cycle's travel or the whole stop clip's, whichever is longer. Example:
        // 8 walk frames at speed 40 and 10 fps give 32; with a stop sum of 20 the pet is at the
        // corner once x - left <= 36.
        double reach = std::max(static_cast<double>(c.walk_frames) * c.walk_speed / c.fps, sum_of(c.stop_advance));
        f.at_corner = m.x - span.left <= reach + 4;
    }
    switch (ctx.mode) {
        case PetMode::InPlace:
        case PetMode::InPlaceRest: f.stay = true; break;
        case PetMode::Wander: f.stay = f.asleep || f.reaction == PointerReaction::Attention; break;
        case PetMode::Corner: f.stay = f.at_corner || f.asleep; break;
    }
    // Heading means walking left to the corner, and it pauses while a jump to another screen is
    // pending.
    f.heading = ctx.mode == PetMode::Corner && !f.at_corner && !f.asleep && !m.pending_jump;
    f.rest = f.stay && (ctx.mode == PetMode::Corner || ctx.mode == PetMode::InPlaceRest);
    // Sleepy allows lying down from SitDown; rest is the narrower case that also makes a sitting
    // pet lie down at once.
    f.sleepy = ctx.mood == Mood::night || f.asleep || f.rest;
    return f;
}

// A walk time in seconds from 12 up to, but not including, 40.
double new_time(Rng& rng) { return 12 + 28 * rng.next(); }

void turn(PetMotion& m) {
    m.facing_right = !m.facing_right;
    // A pending jump fires at the edge being faced, so a turn cancels it.
    m.pending_jump.reset();
}

// Moves by the advance list of a clip state; true when the clip has ended (overflow in `over`).
bool clip_move(PetMotion& m, double dt, const std::vector<double>& advance, double fps, double& over) {
    // Each advance entry is the travel for one frame, scaled by fps*dt per tick; frames past the
    // list move nothing. Example: 6 entries, frame 5.8, fps 10, dt 0.05 gives frame 6.3 and over
    // 0.3.
    const double s = m.facing_right ? 1 : -1;
    std::size_t i = floor_index(m.frame);
    double a = i < advance.size() ? advance[i] : 0;
    m.x += s * a * fps * dt;
    m.frame += fps * dt;
    double count = static_cast<double>(advance.size());
    if (m.frame >= count) {
        over = m.frame - count;
        return true;
    }
    return false;
}

void clamp_into(PetMotion& m, const FloorSpan& span, double width) {
    // The upper bound never drops below span.left, so std::clamp keeps a valid range even when the
    // pet is wider than the span.
    m.x = std::clamp(m.x, span.left, std::max(span.left, span.right - width));
}

void to_walk_after_run(PetMotion& m, const StepContext& ctx, const Flags& f, double over, Rng& rng) {
    m.state = PetState::Walk;
    // Walking resumes one frame past run_exit_to, plus the frames run beyond the run or slowdown
    // clip.
    m.cycle = static_cast<double>(ctx.clips.run_exit_to) + 1 + over;
    // A zero walk time when busy or staying blocks an immediate new speedup and lets the next stop
    // point end the walk.
    m.time_left = (f.busy || f.stay) ? 0 : new_time(rng);
}

void to_sitting(PetMotion& m, double sitting_time, const ClipTable& c, Rng& rng) {
    m.state = PetState::Sitting;
    m.time_left = sitting_time;
    // rest_time is the delay before the idle clip plays: 4 to 15 seconds, or never when there are
    // no idle frames.
    m.rest_time = c.idle_frames > 0 ? 4 + 11 * rng.next() : kInfinity;
}

void flee(PetMotion& m, const ClipTable& c) {
    // Without run frames a flight is a walk lasting the hurry time, which walk_factor then speeds
    // up by 1.8.
    if (c.run_frames > 0) {
        m.state = PetState::Speedup;
        m.frame = 0;
    } else {
        m.state = PetState::Walk;
        m.time_left = m.hurry;
    }
}

}  // namespace

const char* mood_name(Mood mood) {
    switch (mood) {
        case Mood::night: return "night";
        case Mood::disk_full: return "disk_full";
        case Mood::busy: return "busy";
        case Mood::asleep: return "asleep";
        default: return "normal";
    }
}

// Napping wins over everything; focus turns wandering into heading for the corner and staying in
// place into resting.
PetMode pet_mode(bool napping, bool wander, bool focus) {
    if (napping) return PetMode::Corner;
    if (wander) return focus ? PetMode::Corner : PetMode::Wander;
    return focus ? PetMode::InPlaceRest : PetMode::InPlace;
}

std::uint64_t Rng::seed(std::uint64_t nanoseconds, std::uint64_t pid) {
    // The constant is odd, so clearing the low bit first makes every seed odd and never zero,
    // which the shift-xor state needs.
    return ((nanoseconds ^ pid) & ~std::uint64_t{1}) ^ 0x9e3779b97f4a7c15ULL;
}

double Rng::next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // After the shift-xor step, the top 53 bits times 2^-53 give a double in [0, 1).
    return static_cast<double>(state_ >> 11) * 0x1.0p-53;
}

double room_ahead(const PetMotion& m, const FloorSpan& span, double width) {
    // Negative once the pet has moved past the edge it faces.
    return m.facing_right ? span.right - (m.x + width) : m.x - span.left;
}

bool fits_on_screen(double x, const FloorSpan& span, double width) { return span.left <= x && x + width <= span.right; }

// Picks uniformly among the n - 1 other screens. k runs from 0 to n - 2 and skips over `current`:
// with n = 3 and current = 1, k = 0 gives 0 and k = 1 gives 2. The min guards against rounding at
// the top end.
std::optional<std::size_t> pick_other_screen(std::size_t n, std::size_t current, Rng& rng) {
    if (n < 2) return std::nullopt;
    double scaled = static_cast<double>(n - 1) * rng.next();
    std::size_t c = scaled >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(scaled);
    std::size_t k = std::min(c, n - 2);
    return k < current ? k : k + 1;
}

void begin_walk(PetMotion& m, bool heading, const StepContext& ctx, Rng& rng) {
    const ClipTable& c = ctx.clips;
    const FloorSpan& span = ctx.screens.spans[m.screen];
    const double start_sum = sum_of(c.start_advance);
    bool walk_at_once;
    // While wandering there is a 30% chance to turn, then another turn if the start clip's travel
    // would pass the faced edge.
    if (!heading) {
        if (rng.next() < 0.3) turn(m);
        if (start_sum > room_ahead(m, span, ctx.width)) turn(m);
        walk_at_once = c.start_advance.empty();
    } else {
        m.facing_right = false;
        m.pending_jump.reset();
        // Heading always faces left, and skips the start clip when its travel would overshoot the
        // corner.
        walk_at_once = c.start_advance.empty() || start_sum > room_ahead(m, span, ctx.width);
    }
    if (walk_at_once) {
        m.state = PetState::Walk;
        // The walk cycle begins at start_from_stand, the walk frame Stand shows when there is no
        // stop clip.
        m.cycle = static_cast<double>(c.start_from_stand);
        m.time_left = new_time(rng);
    } else {
        m.state = PetState::Start;
        m.frame = 0;
    }
}

// Three cases. A pending jump moves the pet only once it is wholly past the edge, placing it just
// outside the new span. A neighbour whose edge lies within 2 px takes the pet once its centre
// passes. Otherwise, at the edge, the pet may schedule a jump, or else turns back.
void cross_screens(PetMotion& m, const StepContext& ctx, Rng& rng) {
    const auto& spans = ctx.screens.spans;
    const double w = ctx.width;
    const FloorSpan span = spans[m.screen];
    if (m.pending_jump) {
        std::size_t j = *m.pending_jump;
        // A jump index beyond the current screen list is dropped.
        if (j >= spans.size()) {
            m.pending_jump.reset();
        } else if (m.facing_right && m.x >= span.right) {
            m.screen = j;
            m.x = spans[j].left - w;
            m.pending_jump.reset();
        } else if (!m.facing_right && m.x + w <= span.left) {
            m.screen = j;
            m.x = spans[j].right;
            m.pending_jump.reset();
        }
        return;
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i == m.screen) continue;
        bool touching = m.facing_right ? std::abs(spans[i].left - span.right) <= 2
                                       : std::abs(spans[i].right - span.left) <= 2;
        if (!touching) continue;
        double centre = m.x + w / 2;
        if (m.facing_right ? centre > span.right : span.left > centre) m.screen = i;
        // Returning here means a pet facing a touching neighbour never bounces at that edge; it
        // walks through.
        return;
    }
    bool at_edge = m.facing_right ? m.x + w >= span.right : m.x <= span.left;
    if (!at_edge) return;
    auto other = pick_other_screen(spans.size(), m.screen, rng);
    if (other && rng.next() < ctx.screens.jump_chance) {
        m.pending_jump = other;
        return;
    }
    if (m.facing_right) {
        m.x = span.right - w;
        m.facing_right = false;
    } else {
        m.x = span.left;
        m.facing_right = true;
    }
}


// Returns the sheet frame and its playback rate, with rate 0 for held pictures. Walk frames start
// at sheet index 0. Wake without its own frames and StandUp play the lie and sit clips backwards:
// with 5 sit frames, p = 1 shows first(kSit) + 3.
Shown frame_and_rate(const PetMotion& m, const ClipTable& c, Mood mood) {
    const std::size_t W = c.walk_frames;
    const std::size_t S = c.stop_advance.size();
    const std::size_t sit = c.sit_frames;
    const std::size_t p = floor_index(m.frame);
    switch (m.state) {
        case PetState::Start:
            return {c.first(kStart) + std::min(p, last_of(c.start_advance.size())), c.fps};
        case PetState::Walk:
            return {floor_index(m.cycle) % std::max<std::size_t>(W, 1), c.fps * walk_factor(m, c, mood)};
        case PetState::Speedup:
            return {c.first(kSpeedup) + std::min(p, last_of(c.speedup_advance.size())), c.fps};
        case PetState::Run:
            return {c.first(kRun) + floor_index(m.cycle) % std::max<std::size_t>(c.run_frames, 1), c.fps};
        case PetState::Slowdown:
            return {c.first(kSlowdown) + std::min(p, last_of(c.slowdown_advance.size())), c.fps};
        case PetState::Stop: return {c.first(kStop) + std::min(p, last_of(S)), c.fps};
        case PetState::Stand:
            // Stand holds the last stop frame, or the walk frame the walk will start from when
            // there is no stop clip.
            return {S > 0 ? c.first(kStop) + S - 1 : c.start_from_stand, 0};
        case PetState::SitDown: return {c.first(kSit) + std::min(p, last_of(sit)), c.sit_fps};
        case PetState::Sitting: return {c.first(kSit) + last_of(sit), 0};
        case PetState::Idle: return {c.first(kIdle) + std::min(p, last_of(c.idle_frames)), c.idle_fps};
        case PetState::LieDown: return {c.first(kLie) + std::min(p, last_of(c.lie_frames)), c.lie_fps};
        case PetState::Sleep:
            return {c.first(kSleep) + p % std::max<std::size_t>(c.sleep_frames, 1), c.sleep_fps};
        case PetState::Wake:
            if (c.wake_frames > 0) return {c.first(kWake) + std::min(p, last_of(c.wake_frames)), c.wake_fps};
            return {c.first(kLie) + (last_of(c.lie_frames) > p ? last_of(c.lie_frames) - p : 0), c.lie_fps};
        case PetState::StandUp:
            return {c.first(kSit) + (last_of(sit) > p ? last_of(sit) - p : 0), c.sit_fps};
    }
    return {};
}

namespace {

// What a state's step reads and changes.
struct Step {
    PetMotion& m;
    double dt;
    const StepContext& ctx;
    const Flags& f;
    Rng& rng;

    const ClipTable& clips() const { return ctx.clips; }
    const FloorSpan& span() const { return ctx.screens.spans[m.screen]; }
    double direction() const { return m.facing_right ? 1 : -1; }
    // Moves through a clip that carries the pet along, then crosses screens; true at the clip's end.
    bool travel(const std::vector<double>& advance, double& over) {
        const bool ended = clip_move(m, dt, advance, clips().fps, over);
        cross_screens(m, ctx, rng);
        return ended;
    }
};

// A startle in Wander: the pet flees in the pointer's direction, or turns round to stand up first.
void react_to_startle(PetMotion& m, const StepContext& ctx, const Flags& f, Rng& rng) {
    const bool startle = f.reaction == PointerReaction::StartleLeft || f.reaction == PointerReaction::StartleRight;
    if (!startle || ctx.mode != PetMode::Wander) return;
    if (m.state == PetState::LieDown || m.state == PetState::Sleep || m.state == PetState::Wake) return;
    // Hurry lasts 4 to 7 seconds and decays in step_behaviour; a running pet only extends its run
    // to at least that.
    m.hurry = 4 + 3 * rng.next();
    const bool right = f.reaction == PointerReaction::StartleRight;
    if (right != m.facing_right) {
        m.facing_right = right;
        m.pending_jump.reset();
    }
    switch (m.state) {
        case PetState::Start:
        case PetState::Walk:
        case PetState::Slowdown:
        case PetState::Stop:
        case PetState::Stand: flee(m, ctx.clips); break;
        case PetState::Run: m.time_left = std::max(m.time_left, m.hurry); break;
        case PetState::SitDown:
            // The same picture, now played backwards.
            m.state = PetState::StandUp;
            // Maps the frame so the picture stays put. With 6 sit frames, SitDown at 2.5 becomes
            // StandUp at 3.5, which frame_and_rate shows as 5 - 3 = 2, the same picture.
            m.frame = std::max(static_cast<double>(ctx.clips.sit_frames) - m.frame, 0.0);
            break;
        case PetState::Sitting:
        case PetState::Idle:
            m.state = PetState::StandUp;
            m.frame = 0;
            break;
        default: break;
    }
}

void step_start(Step& s) {
    double over = 0;
    if (!s.travel(s.clips().start_advance, over)) return;
    s.m.state = PetState::Walk;
    // The overflow of the start clip carries into the walk cycle, so no frame is skipped or
    // repeated.
    s.m.cycle = over;
    s.m.time_left = new_time(s.rng);
}

void step_walk(Step& s) {
    PetMotion& m = s.m;
    const ClipTable& c = s.clips();
    const Flags& f = s.f;
    const double w = s.ctx.width;
    const double k = walk_factor(m, c, s.ctx.mood);
    // Travel and cycle both scale by k, so the feet keep pace with the movement.
    m.x += s.direction() * c.walk_speed * k * s.dt;
    const double before = m.cycle;
    m.cycle += k * c.fps * s.dt;
    // On the way to the corner the arrival test comes before any crossing to another screen.
    if (s.ctx.mode == PetMode::Corner && !m.pending_jump && room_ahead(m, s.span(), w) <= 0) {
        clamp_into(m, s.span(), w);
        m.state = PetState::Stand;
        // The one-second stand then flows into step_stand's staying branch, which sits within a
        // second.
        m.time_left = 1;
        return;
    }
    cross_screens(m, s.ctx, s.rng);
    double walk_time;
    // Staying gives 0, so the walk ends at the next stop point. Heading keeps walking while facing
    // left and stops facing right. Otherwise the time counts down, and an infinite time is
    // replaced by a fresh random one.
    if (f.stay) walk_time = 0;
    else if (f.heading) walk_time = m.facing_right ? 0 : kInfinity;
    else walk_time = std::isinf(m.time_left) ? new_time(s.rng) : std::max(m.time_left - s.dt, 0.0);
    const double W = static_cast<double>(c.walk_frames);
    const FloorSpan& here = s.span();
    Crossing up = crossing(before, m.cycle, static_cast<double>(c.run_enter_after) + 1, W);
    // Running starts only where the cycle passes frame run_enter_after + 1, with the overflow as
    // the speedup frame, and never in Corner mode.
    if (f.busy && c.run_frames > 0 && walk_time > 0 && s.ctx.mode != PetMode::Corner && up.crossed) {
        m.state = PetState::Speedup;
        m.frame = up.overflow;
        return;
    }
    if (!c.stop_advance.empty()) {
        Crossing stop = crossing(before, m.cycle, static_cast<double>(c.stop_enter_after) + 1, W);
        // Stopping needs the walk time over, no pending jump, the pet wholly on screen, room for
        // the stop clip's travel (or arrival at the corner), and the cycle at the stop point.
        if (walk_time == 0 && !m.pending_jump && fits_on_screen(m.x, here, w) &&
            (f.at_corner || room_ahead(m, here, w) >= sum_of(c.stop_advance)) && stop.crossed) {
            m.state = PetState::Stop;
            m.frame = stop.overflow;
            return;
        }
    } else {
        // Without a stop clip, a walk ends only by staying; an elapsed walk time just draws a new
        // one.
        if (f.stay && !m.pending_jump && fits_on_screen(m.x, here, w)) {
            m.state = PetState::Stand;
            m.time_left = kInfinity;
            return;
        }
        if (walk_time == 0) walk_time = new_time(s.rng);
    }
    m.time_left = walk_time;
}

void step_speedup(Step& s) {
    double over = 0;
    if (!s.travel(s.clips().speedup_advance, over)) return;
    s.m.state = PetState::Run;
    s.m.cycle = over;
    // A fleeing pet runs for its hurry time; otherwise the run lasts 12 to 40 seconds.
    s.m.time_left = s.m.hurry > 0 ? s.m.hurry : new_time(s.rng);
}

void step_run(Step& s) {
    PetMotion& m = s.m;
    const ClipTable& c = s.clips();
    const Flags& f = s.f;
    m.x += s.direction() * c.run_speed * s.dt;
    const double before = m.cycle;
    m.cycle += c.fps * s.dt;
    cross_screens(m, s.ctx, s.rng);
    m.time_left -= s.dt;
    const bool should_end =
        m.time_left <= 0 || s.ctx.mode == PetMode::Corner || f.stay || (!f.busy && m.hurry == 0);
    // A run ends only where its cycle wraps.
    Crossing wrap = crossing(before, m.cycle, 0, static_cast<double>(std::max<std::size_t>(c.run_frames, 1)));
    if (!should_end || !wrap.crossed) return;
    if (!c.slowdown_advance.empty()) {
        m.state = PetState::Slowdown;
        m.frame = wrap.overflow;
    } else {
        to_walk_after_run(m, s.ctx, f, wrap.overflow, s.rng);
    }
}

void step_slowdown(Step& s) {
    double over = 0;
    if (s.travel(s.clips().slowdown_advance, over)) to_walk_after_run(s.m, s.ctx, s.f, over, s.rng);
}

void step_stop(Step& s) {
    double over = 0;
    const FloorSpan& span = s.span();
    const bool ended = clip_move(s.m, s.dt, s.clips().stop_advance, s.clips().fps, over);
    // Clamping keeps the stop clip's travel inside the span.
    clamp_into(s.m, span, s.ctx.width);
    if (!ended) return;
    s.m.state = PetState::Stand;
    // Stands 4 to 12 seconds times the mood factor, for example 8 to 24 at night.
    s.m.time_left = (4 + 8 * s.rng.next()) * mood_factor(s.ctx.mood);
}

void step_stand(Step& s) {
    PetMotion& m = s.m;
    const Flags& f = s.f;
    if (f.stay) {
        // Without sit frames a staying pet stands for good.
        if (s.clips().sit_frames == 0) {
            m.time_left = kInfinity;
            return;
        }
        // A staying pet sits down within one second, whatever time was left.
        m.time_left = std::min(m.time_left, 1.0) - s.dt;
        if (m.time_left <= 0) {
            m.state = PetState::SitDown;
            m.frame = 0;
        }
        return;
    }
    // An infinite time left over from staying becomes one second once the pet may move again.
    if (std::isinf(m.time_left)) m.time_left = 1;
    else m.time_left = (f.heading ? std::min(m.time_left, 1.0) : m.time_left) - s.dt;
    if (m.time_left <= 0) {
        // Half the time the pet sits instead of walking, but never while heading for the corner.
        if (s.clips().sit_frames > 0 && !f.heading && s.rng.next() < 0.5) {
            m.state = PetState::SitDown;
            m.frame = 0;
        } else {
            begin_walk(m, f.heading, s.ctx, s.rng);
        }
    }
}

void step_sit_down(Step& s) {
    PetMotion& m = s.m;
    const ClipTable& c = s.clips();
    const Flags& f = s.f;
    m.frame += c.sit_fps * s.dt;
    if (m.frame < static_cast<double>(c.sit_frames)) return;
    if (f.sleepy && c.lie_frames > 0 && c.sleep_frames > 0) {
        m.state = PetState::LieDown;
        m.frame = 0;
        // Lying while staying lasts until staying ends; otherwise it lasts 60 to 180 seconds.
        m.rest_time = f.stay ? kInfinity : 60 + 120 * s.rng.next();
    } else {
        // Sits 10 to 40 seconds times the mood factor, or until staying ends.
        double sitting = f.stay ? kInfinity : (10 + 30 * s.rng.next()) * mood_factor(s.ctx.mood);
        to_sitting(m, sitting, c, s.rng);
    }
}

void step_sitting(Step& s) {
    PetMotion& m = s.m;
    const ClipTable& c = s.clips();
    const Flags& f = s.f;
    // Resting or asleep turns sitting into lying down at once, for as long as that lasts.
    if ((f.rest || f.asleep) && c.lie_frames > 0 && c.sleep_frames > 0) {
        m.state = PetState::LieDown;
        m.frame = 0;
        m.rest_time = kInfinity;
        return;
    }
    double sitting;
    if (f.stay) sitting = kInfinity;
    else if (f.heading) sitting = std::isinf(m.time_left) ? 1 : std::min(m.time_left - s.dt, 1.0);
    else sitting = std::isinf(m.time_left) ? 1 : m.time_left - s.dt;
    if (!f.asleep) {
        // Attention cuts the wait to at most 3 seconds, so the idle clip plays soon; while asleep
        // the wait is frozen.
        if (f.reaction == PointerReaction::Attention) m.rest_time = std::min(m.rest_time, 3.0);
        m.rest_time -= s.dt;
    }
    if (sitting <= 0) {
        m.state = PetState::StandUp;
        m.frame = 0;
    } else if (m.rest_time <= 0) {
        m.state = PetState::Idle;
        m.frame = 0;
        // The remaining sitting time is kept in rest_time during Idle and handed back by
        // to_sitting when the clip ends.
        m.rest_time = sitting;
    } else {
        m.time_left = sitting;
    }
}

void step_idle(Step& s) {
    PetMotion& m = s.m;
    const ClipTable& c = s.clips();
    if (s.f.stay) m.rest_time = kInfinity;
    else if (std::isinf(m.rest_time)) m.rest_time = 1;
    else m.rest_time -= s.dt;
    m.frame += c.idle_fps * s.dt;
    // The idle clip plays to its end even when its time runs out.
    if (m.frame >= static_cast<double>(c.idle_frames)) to_sitting(m, m.rest_time, c, s.rng);
}

void step_lie_down(Step& s) {
    s.m.frame += s.clips().lie_fps * s.dt;
    if (s.m.frame >= static_cast<double>(s.clips().lie_frames)) {
        s.m.state = PetState::Sleep;
        s.m.frame = 0;
    }
}

void step_sleep(Step& s) {
    PetMotion& m = s.m;
    const ClipTable& c = s.clips();
    const Flags& f = s.f;
    // An infinite sleep left over from staying becomes one second once staying ends.
    if (std::isfinite(m.rest_time)) m.rest_time -= s.dt;
    else if (!f.stay) m.rest_time = 1;
    m.frame += c.sleep_fps * s.dt;
    const double count = static_cast<double>(std::max<std::size_t>(c.sleep_frames, 1));
    if (m.frame < count) return;
    // The sleep clip loops while sleepy and time remains; the check only happens when a loop
    // finishes.
    if (f.sleepy && m.rest_time > 0) {
        m.frame = std::fmod(m.frame, count);
    } else {
        m.state = PetState::Wake;
        m.frame = 0;
        // This rest_time becomes the sitting time after waking: 2 to 6 seconds, or until staying
        // ends.
        m.rest_time = f.stay ? kInfinity : 2 + 4 * s.rng.next();
    }
}

void step_wake(Step& s) {
    const ClipTable& c = s.clips();
    // Without wake frames the lie clip plays backwards.
    const bool own = c.wake_frames > 0;
    s.m.frame += (own ? c.wake_fps : c.lie_fps) * s.dt;
    if (s.m.frame >= static_cast<double>(own ? c.wake_frames : c.lie_frames)) to_sitting(s.m, s.m.rest_time, c, s.rng);
}

void step_stand_up(Step& s) {
    const ClipTable& c = s.clips();
    s.m.frame += c.sit_fps * s.dt;
    if (s.m.frame >= static_cast<double>(c.sit_frames)) {
        // A pet startled while sitting still has hurry left here and flees instead of walking.
        if (s.m.hurry > 0) flee(s.m, c);
        else begin_walk(s.m, s.f.heading, s.ctx, s.rng);
    }
}

}  // namespace

Shown step_behaviour(PetMotion& m, double dt, const StepContext& ctx, Rng& rng) {
    // Hurry decays before anything reads it, so a startle's 4 to 7 seconds start counting on the
    // next tick.
    m.hurry = std::max(m.hurry - dt, 0.0);
    const Flags f = flags_for(m, ctx);
    // Without a stop clip, a right-facing pet cannot stop and turn on its own, so one heading for
    // the corner is turned left directly.
    if (ctx.mode == PetMode::Corner && f.heading && m.state == PetState::Walk && ctx.clips.stop_advance.empty())
        m.facing_right = false;
    // Flags are computed before the startle, so the state step sees this tick's reaction with the
    // state the startle chose.
    react_to_startle(m, ctx, f, rng);

    Step s{m, dt, ctx, f, rng};
    switch (m.state) {
        case PetState::Start: step_start(s); break;
        case PetState::Walk: step_walk(s); break;
        case PetState::Speedup: step_speedup(s); break;
        case PetState::Run: step_run(s); break;
        case PetState::Slowdown: step_slowdown(s); break;
        case PetState::Stop: step_stop(s); break;
        case PetState::Stand: step_stand(s); break;
        case PetState::SitDown: step_sit_down(s); break;
        case PetState::Sitting: step_sitting(s); break;
        case PetState::Idle: step_idle(s); break;
        case PetState::LieDown: step_lie_down(s); break;
        case PetState::Sleep: step_sleep(s); break;
        case PetState::Wake: step_wake(s); break;
        case PetState::StandUp: step_stand_up(s); break;
    }
    return frame_and_rate(m, ctx.clips, ctx.mood);
}

// ---- pointer reactions ----

void PointerState::clear_reactions() {
    // The startle cooldown, heart edge and opacity survive a clear.
    track.clear();
    near_since.reset();
    away_since.reset();
    attention = false;
    petted_until = 0;
}

// Walks back from the newest sample and stops at the first one older than 0.35 s or outside the
// vertical band (y is height above the floor), then returns the run oldest first.
std::vector<PointerSample> recent_crossing_run(const std::deque<PointerSample>& track, double t, double height) {
    std::vector<PointerSample> run;
    for (auto it = track.rbegin(); it != track.rend(); ++it) {
        if (t - it->t > 0.35) break;
        if (it->y < -20 || it->y > height + 30) break;
        run.push_back(*it);
    }
    std::reverse(run.begin(), run.end());
    return run;
}

// Collects newest-first x values while the pointer stays within 1.6 s, the pet's middle 70% of
// width and 10% to 95% of its height; reversal counting does not depend on the order.
std::vector<double> stroke_xs(const std::deque<PointerSample>& track, double t, double pet_x, double width,
                              double height) {
    std::vector<double> xs;
    const double lo = pet_x + 0.15 * width;
    const double hi = pet_x + width - 0.15 * width;
    for (auto it = track.rbegin(); it != track.rend(); ++it) {
        if (t - it->t > 1.6) break;
        if (it->x < lo || it->x > hi || it->y < 0.1 * height || it->y > 0.95 * height) break;
        xs.push_back(it->x);
    }
    return xs;
}

// Unlike the runs above, this keeps every sample in the window, oldest first, without requiring
// them to be consecutive.
std::vector<PointerSample> samples_within(const std::deque<PointerSample>& track, double t, double seconds) {
    std::vector<PointerSample> out;
    for (const PointerSample& s : track)
        if (t - s.t <= seconds) out.push_back(s);
    return out;
}

double path_length(const std::vector<PointerSample>& samples) {
    double sum = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        sum += std::hypot(samples[i].x - samples[i - 1].x, samples[i].y - samples[i - 1].y);
    return sum;
}

// Needs a 10 px move to set a direction and a 10 px move back from the furthest point to count.
// Example: 0, 15, 3, 20, 5 sets +1 at 15, then counts at 3, 20 and 5 for 3 reversals.
int reversals(const std::vector<double>& xs) {
    if (xs.empty()) return 0;
    double anchor = xs[0];
    int direction = 0;
    int count = 0;
    for (std::size_t i = 1; i < xs.size(); ++i) {
        double x = xs[i];
        if (direction == 0) {
            if (std::abs(x - anchor) >= 10) {
                direction = x > anchor ? 1 : -1;
                anchor = x;
            }
        } else if ((x - anchor) * direction > 0) {
            anchor = x;
        } else if (std::abs(x - anchor) >= 10) {
            ++count;
            direction = -direction;
            anchor = x;
        }
    }
    return count;
}

PointerOutput pointer_step(PointerState& s, const PointerInput& in) {
    PointerOutput out;
    const double px = in.pet_x;
    const double w = in.width;
    const double h = in.height;
    std::optional<PointerSample> now;
    if ((in.react_pointer || in.fade_under_pointer) && in.pointer)
        now = PointerSample{in.t, in.pointer->first, in.span.floor - in.pointer->second};

    bool reacting = in.react_pointer && now;
    if (reacting) {
        s.track.push_back(*now);
        while (!s.track.empty() && in.t - s.track.front().t > 2) s.track.pop_front();
    } else {
        // Any tick without reacting wipes the reaction state, so attention and petting restart
        // from scratch.
        s.clear_reactions();
    }

    bool startled = false;
    if (reacting && in.t >= s.startle_until) {
        auto run = recent_crossing_run(s.track, in.t, h);
        if (run.size() >= 2) {
            const PointerSample& first = run.front();
            const PointerSample& last = run.back();
            double d = last.t - first.t;
            bool right = first.x < px && last.x > px + w;
            bool left = first.x > px + w && last.x < px;
            // A startle needs a crossing from wholly one side to wholly the other at 900 px/s or
            // more. Example: with width 100, going from px - 50 to px + 150 in 0.2 s gives 1000
            // px/s.
            if (d > 0 && (right || left) && std::abs(last.x - first.x) / d >= 900) {
                // A startle blocks further startles for 6 seconds and clears the track.
                s.startle_until = in.t + 6;
                s.clear_reactions();
                out.count_startled = in.mode == PetMode::Wander;
                out.reaction = right ? PointerReaction::StartleRight : PointerReaction::StartleLeft;
                startled = true;
            }
        }
    }

    if (reacting && !startled) {
        // More than two reversals over the pet mean petting: a heart for 4 seconds plus attention.
        if (reversals(stroke_xs(s.track, in.t, px, w, h)) > 2) {
            s.petted_until = in.t + 4;
            s.attention = true;
        }
        bool near = px - 90 < now->x && now->x < px + w + 90 && -40 < now->y && now->y < h + 60;
        if (near) {
            s.away_since.reset();
            if (!s.near_since) s.near_since = in.t;
            // After 0.7 s nearby, attention comes when the pointer is slow: under 350 px/s over
            // the last 0.4 s, or only one timestamp in that window.
            if (in.t - *s.near_since >= 0.7) {
                auto recent = samples_within(s.track, in.t, 0.4);
                if (recent.empty() || recent.front().t == recent.back().t) {
                    s.attention = true;
                } else if (path_length(recent) / (recent.back().t - recent.front().t) < 350) {
                    s.attention = true;
                }
            }
        } else {
            s.near_since.reset();
            if (!s.away_since) s.away_since = in.t;
            // Attention ends only after 2.5 s away.
            if (in.t - *s.away_since >= 2.5) s.attention = false;
        }
        out.reaction = s.attention ? PointerReaction::Attention : PointerReaction::None;
    }

    out.heart = s.petted_until > in.t && !in.napping && !in.focus;
    // Counted only on the tick the heart appears, not for every tick it stays.
    out.count_petted = out.heart && !s.heart_before;
    s.heart_before = out.heart;

    bool under = in.fade_under_pointer && now && px <= now->x && now->x <= px + w && 0 <= now->y && now->y <= h;
    s.target = under ? 0.3 : 1.0;
    // Opacity moves 3.5 per second toward the target, so fading from 1 to 0.3 takes 0.2 s.
    double step = 3.5 * in.dt;
    if (s.opacity < s.target) s.opacity = std::min(s.opacity + step, s.target);
    else if (s.opacity > s.target) s.opacity = std::max(s.opacity - step, s.target);

    // With an empty track, in_wide_zone keeps its default.
    if (!s.track.empty()) {
        const PointerSample& newest = s.track.back();
        out.in_wide_zone = px - 320 < newest.x && newest.x < px + w + 320 && -80 < newest.y && newest.y < h + 200;
    }
    return out;
}

std::optional<std::string> bubble_text(const std::optional<std::string>& alert, bool heart, bool resting,
                                       PetState state, Mood mood) {
    if (alert) return alert;
    if (heart) return std::string("\xF0\x9F\x92\x95");
    const bool lying = state == PetState::LieDown || state == PetState::Sleep;
    // Relies on PetState's declaration order: Stand and every state after it count as still.
    const bool still = static_cast<int>(state) >= static_cast<int>(PetState::Stand);
    const std::string zzz = "\xF0\x9F\x92\xA4";
    // Priority runs alert, heart, lying while resting, then mood; disk_full shows only while
    // still, and night shows nothing while moving.
    if (resting && lying) return zzz;
    switch (mood) {
        case Mood::busy: return std::string("\xF0\x9F\x92\xA6");
        case Mood::asleep: return zzz;
        case Mood::disk_full:
            if (still) return std::string("\xF0\x9F\x93\xA6");
            return std::nullopt;
        case Mood::night:
            if (!still) return std::nullopt;
            return lying ? zzz : std::string("\xF0\x9F\xA5\xB1");
        default: return std::nullopt;
    }
}

}  // namespace brisklet::modules::pet
