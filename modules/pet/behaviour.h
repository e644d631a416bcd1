#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "modules/pet/form.h"

namespace brisklet::modules::pet {

// The pet's mood, as `status` names it.
enum class Mood : std::uint8_t { normal = 0, night = 1, disk_full = 2, busy = 3, asleep = 4 };
const char* mood_name(Mood mood);

enum class PetState : std::uint8_t {
    Start, Walk, Speedup, Run, Slowdown, Stop, Stand, SitDown, Sitting, Idle, LieDown, Sleep, Wake, StandUp
};

enum class PetMode : std::uint8_t { Wander, Corner, InPlace, InPlaceRest };
PetMode pet_mode(bool napping, bool wander, bool focus);

enum class PointerReaction : std::uint8_t { StartleLeft, StartleRight, None, Attention };

// One monitor as the pet sees it, in logical pixels: the floor line and its ends.
struct FloorSpan {
    double left = 0;
    double right = 0;
    double floor = 0;
    bool operator==(const FloorSpan&) const = default;
};

// The spans in use and the pet's width.
struct ScreenSet {
    std::vector<FloorSpan> spans;
    double pet_width = 0;
    double jump_chance = 0.5;
};

// The loop's one random generator: xorshift64, uniform numbers in [0, 1).
class Rng {
public:
    explicit Rng(std::uint64_t state) : state_(state) {}
    // ((n XOR p) AND NOT 1) XOR 0x9e3779b97f4a7c15 from a nanosecond clock reading and the process id.
    static std::uint64_t seed(std::uint64_t nanoseconds, std::uint64_t pid);
    double next();
    std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_;
};

inline constexpr double kInfinity = __builtin_huge_val();

// Where the pet is and what it does. Distances are logical pixels, times seconds, clip positions frames.
struct PetMotion {
    PetState state = PetState::Stand;
    // Frames played of the current clip, in the states that play a clip through: Start, Speedup,
    // Slowdown, Stop, SitDown, Idle, LieDown, Sleep, Wake and StandUp.
    double frame = 0;
    // Seconds left in Walk, Run, Stand and Sitting; +infinity while the state lasts until something changes.
    double time_left = 1;
    // Seconds, the resting states' second timer: in Sitting the time until the next idle move, in Idle
    // the sitting time left, in LieDown and Sleep the sleep left, in Wake the sitting time that follows.
    double rest_time = 0;
    // Frame position in the walk or run cycle, carried across states.
    double cycle = 0;
    // Seconds of flight left after a startle, lowered by each step down to 0.
    double hurry = 0;
    double x = 0;  // the pet's left edge
    std::size_t screen = 0;  // index into the ScreenSet's spans
    std::optional<std::size_t> pending_jump;  // the screen to reappear on after walking off this one
    bool facing_right = false;
    bool placed = false;
};

// What one step shows: the frame's index in the form's sources and the clip's rate.
struct Shown {
    std::size_t frame = 0;
    double rate = 0;  // frames per second; 0 for the still states (their tick is 0.25 s)
};

// Everything a behaviour step reads besides the motion.
struct StepContext {
    const ClipTable& clips;
    double width = 0;
    const ScreenSet& screens;
    Mood mood = Mood::normal;
    PetMode mode = PetMode::Wander;
    PointerReaction reaction = PointerReaction::None;
};

// One tick of behaviour: moves the pet and returns the frame to show.
Shown step_behaviour(PetMotion& m, double dt, const StepContext& ctx, Rng& rng);
// The frame and rate of the current state without moving.
Shown frame_and_rate(const PetMotion& m, const ClipTable& clips, Mood mood);

double room_ahead(const PetMotion& m, const FloorSpan& span, double width);
bool fits_on_screen(double x, const FloorSpan& span, double width);
std::optional<std::size_t> pick_other_screen(std::size_t n, std::size_t current, Rng& rng);
void begin_walk(PetMotion& m, bool heading, const StepContext& ctx, Rng& rng);
void cross_screens(PetMotion& m, const StepContext& ctx, Rng& rng);

// ---- pointer reactions ----

struct PointerSample {
    double t = 0;
    double x = 0;
    double y = 0;  // height above the floor
};

// The pointer state of the pet thread.
struct PointerState {
    std::deque<PointerSample> track;
    double startle_until = 0;
    double petted_until = 0;
    std::optional<double> near_since;
    std::optional<double> away_since;
    bool attention = false;
    double opacity = 1.0;
    double target = 1.0;
    bool heart_before = false;

    // Forgets the track, timers and reactions; the startle pause and the opacity stay.
    void clear_reactions();
};

struct PointerInput {
    double t = 0;
    double dt = 0;
    double pet_x = 0;
    double width = 0;
    double height = 0;
    FloorSpan span;
    bool react_pointer = true;
    bool fade_under_pointer = true;
    std::optional<std::pair<double, double>> pointer;  // logical pixels, or unknown
    PetMode mode = PetMode::Wander;
    bool napping = false;
    bool focus = false;
};

struct PointerOutput {
    PointerReaction reaction = PointerReaction::None;
    bool heart = false;
    bool in_wide_zone = false;
    bool count_startled = false;
    bool count_petted = false;
};

PointerOutput pointer_step(PointerState& s, const PointerInput& in);

// The operations over the track.
std::vector<PointerSample> recent_crossing_run(const std::deque<PointerSample>& track, double t, double height);
std::vector<double> stroke_xs(const std::deque<PointerSample>& track, double t, double pet_x, double width,
                              double height);
std::vector<PointerSample> samples_within(const std::deque<PointerSample>& track, double t, double seconds);
double path_length(const std::vector<PointerSample>& samples);
int reversals(const std::vector<double>& xs);

// The emoji above the pet, or none.
std::optional<std::string> bubble_text(const std::optional<std::string>& alert, bool heart, bool resting,
                                       PetState state, Mood mood);

}  // namespace brisklet::modules::pet
