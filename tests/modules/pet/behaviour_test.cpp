/*
 * Tests the pet's rules: mode choice, screen picking with a seeded generator, reactions to the
 * pointer (startle, stroking, attention, fading), speech-bubble priority, and movement over
 * simulated ticks. Pointer tests drive pointer_step through Sweep, which turns a height above the
 * floor into a screen y. Movement tests drive step_behaviour through Sim at 24 ticks a second from
 * a fixed seed. A golden trace pins every state change of the first three minutes, so any change
 * to the clip table, the generator or the transitions shows up there.
 */
#include "modules/pet/behaviour.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>


namespace brisklet::modules::pet {
namespace {

const PetForm& tabby() {
    // The form is loaded once and shared. The folder does not exist, so the built-in id has to
    // load without any files. The EXPECT only runs inside whichever test first calls tabby().
    static const PetForm form = [] {
        auto loaded = load_form("/nonexistent", kBuiltinFormId);
        EXPECT_TRUE(loaded.ok());
        return loaded.take_value();
    }();
    return form;
}

TEST(PetRules, ModesScreensAndTheGenerator) {
    // The first flag gives Corner. Otherwise the second gives Wander, or Corner when the third is
    // also set. With neither, the third picks InPlaceRest over InPlace.
    EXPECT_EQ(pet_mode(true, false, false), PetMode::Corner);
    EXPECT_EQ(pet_mode(false, true, false), PetMode::Wander);
    EXPECT_EQ(pet_mode(false, true, true), PetMode::Corner);
    EXPECT_EQ(pet_mode(false, false, false), PetMode::InPlace);
    EXPECT_EQ(pet_mode(false, false, true), PetMode::InPlaceRest);

    Rng rng(1);
    EXPECT_EQ(pick_other_screen(1, 0, rng), std::nullopt);
    EXPECT_EQ(rng.state(), 1u);  // no draw for one screen
    // Two hundred draws among 3 screens never return the current screen 1 and never leave the
    // range.
    for (int i = 0; i < 200; ++i) {
        auto k = pick_other_screen(3, 1, rng);
        ASSERT_TRUE(k);
        EXPECT_NE(*k, 1u);
        EXPECT_LT(*k, 3u);
    }
    // The seed clears the lowest bit before mixing; the first draw of a known state.
    EXPECT_EQ(Rng::seed(0x10, 0x1), (0x10ull ^ 0x9e3779b97f4a7c15ull));
    // Generators with the same state give the same draw, and every draw is in [0, 1).
    Rng fixed(0x9e3779b97f4a7c15ull);
    double u = fixed.next();
    EXPECT_GE(u, 0);
    EXPECT_LT(u, 1);
    Rng again(0x9e3779b97f4a7c15ull);
    EXPECT_EQ(again.next(), u);
}

// Samples a pointer path at 30 ms steps; y is the height above the floor.
struct Sweep {
    PointerState state;
    PointerInput in;
    // The pet spans x 500 to 612.5. The floor is at y 760 of a 1280-wide span, and samples are
    // 0.03 s apart.
    Sweep() {
        in.pet_x = 500;
        in.width = 112.5;
        in.height = 77.5;
        in.span = {0, 1280, 760};
        in.dt = 0.03;
    }
    PointerOutput at(double t, double x, double height) {
        in.t = t;
        // Screen y grows downward, so a height of 40 gives y = 720.
        in.pointer = std::pair(x, in.span.floor - height);
        return pointer_step(state, in);
    }
};

TEST(PointerReactions, SweepsStartleOnlyWhenFastAndLowEnough) {
    struct Case {
        const char* what;
        double speed;
        double height;
        std::optional<PointerReaction> want;
    };
    const Case kCases[] = {
        {"fast, left to right", 1000, 40, PointerReaction::StartleRight},
        {"fast, right to left", -1000, 40, PointerReaction::StartleLeft},
        {"800 px/s", 800, 40, std::nullopt},
        {"31 px above the head", 1000, 77.5 + 31, std::nullopt},
    };
    for (const Case& c : kCases) {
        Sweep s;
        std::optional<PointerReaction> seen;
        bool counted = false;
        // Thirteen samples over 0.36 s cover 360 px at 1000 px/s, so 380 to 740 or 740 to 380
        // crosses the whole pet.
        double start = c.speed > 0 ? 380 : 740;
        for (int i = 0; i <= 12; ++i) {
            double t = 10 + i * 0.03;
            auto out = s.at(t, start + c.speed * i * 0.03, c.height);
            if (out.reaction == PointerReaction::StartleLeft || out.reaction == PointerReaction::StartleRight) {
                seen = out.reaction;
                counted = out.count_startled;
                break;
            }
        }
        EXPECT_EQ(seen, c.want) << c.what;
        if (c.want) {
            EXPECT_TRUE(counted) << c.what;
        }
    }

    // A second sweep within 6 s is ignored.
    Sweep s;
    int startles = 0;
    // The sweep at 13 s is 3 s after the first and is ignored. The one at 16.5 s is 6.5 s after
    // the first and startles again.
    for (double base : {10.0, 13.0, 16.5}) {
        for (int i = 0; i <= 12; ++i) {
            auto out = s.at(base + i * 0.03, 380 + 1000 * i * 0.03, 40);
            startles += out.reaction == PointerReaction::StartleRight;
        }
        // Between sweeps the pointer waits at x 1200, 300 px above the floor.
        for (int i = 0; i < 20; ++i) s.at(base + 0.5 + i * 0.1, 1200, 300);  // away between sweeps
    }
    EXPECT_EQ(startles, 2);  // the sweep at 13 s falls in the pause
}

TEST(PointerReactions, StrokingShowsTheHeartAndRestingGetsAttention) {
    // Strokes back and forth; the last output, with count_petted set when any tick counted.
    auto stroke = [](Sweep& s, double t0, int changes, double lo, double hi) {
        PointerOutput out;
        bool counted = false;
        double t = t0;
        for (int leg = 0; leg <= changes; ++leg) {
            for (int i = 0; i <= 4; ++i) {
                double f = i / 4.0;
                double x = (leg % 2 == 0) ? lo + (hi - lo) * f : hi - (hi - lo) * f;
                out = s.at(t, x, 40);
                counted |= out.count_petted;
                t += 0.03;
            }
        }
        out.count_petted = counted;
        return out;
    };
    {
        Sweep s;
        // 540 to 570 lies well inside the pet's 500 to 612.5.
        auto out = stroke(s, 5, 3, 540, 570);  // three reversals over the middle
        EXPECT_TRUE(out.heart);
        EXPECT_TRUE(out.count_petted);
        auto later = s.at(5 + 3.5, 560, 40);
        EXPECT_TRUE(later.heart);
        EXPECT_FALSE(later.count_petted);  // counted once
    }
    {
        Sweep s;
        EXPECT_FALSE(stroke(s, 5, 2, 540, 570).heart);  // two reversals
    }
    {
        Sweep s;
        // 15 % of 112.5 is 16.875, so 502 to 514 stays within the band 500 to 516.875.
        EXPECT_FALSE(stroke(s, 5, 4, 502, 514).heart);  // the outer 15 %
    }
    {
        Sweep s;
        // While napping, stroking neither shows the heart nor counts. Once the nap ends, the next
        // tick shows the heart and counts it.
        s.in.napping = true;
        auto out = stroke(s, 5, 3, 540, 570);
        EXPECT_FALSE(out.heart);
        EXPECT_FALSE(out.count_petted);
        s.in.napping = false;
        out = s.at(6.5, 560, 40);
        EXPECT_TRUE(out.heart);  // the nap ended while petted-until is ahead
        EXPECT_TRUE(out.count_petted);
    }
    {
        Sweep s;  // resting 50 px left of the pet
        PointerOutput out;
        // Thirty ticks, about 0.9 s, 50 px left of the pet's left edge give Attention. Four
        // seconds at x 100 clear it.
        for (int i = 0; i < 30; ++i) out = s.at(1 + i * 0.03, 450, 20);
        EXPECT_EQ(out.reaction, PointerReaction::Attention);
        for (int i = 0; i < 80; ++i) out = s.at(2 + i * 0.05, 100, 20);  // away for more than 2.5 s
        EXPECT_EQ(out.reaction, PointerReaction::None);
    }
    {
        Sweep s;  // fading only: no reactions, but the pet fades under the pointer
        // With reactions off, the pointer over the pet still drives the opacity to 0.3.
        s.in.react_pointer = false;
        PointerOutput out;
        for (int i = 0; i < 10; ++i) out = s.at(1 + i * 0.03, 550, 30);
        EXPECT_EQ(out.reaction, PointerReaction::None);
        EXPECT_NEAR(s.state.opacity, 0.3, 1e-9);
        EXPECT_FALSE(out.in_wide_zone);
        // Without a pointer the target is 1.0, and one 0.03 s tick raises the opacity by at most
        // 3.5 × 0.03 = 0.105, from 0.3 to 0.405.
        s.in.pointer.reset();
        s.in.t += 0.03;
        pointer_step(s.state, s.in);
        EXPECT_DOUBLE_EQ(s.state.target, 1.0);
        EXPECT_NEAR(s.state.opacity, 0.405, 1e-9);  // at most 3.5 per second
    }
}

TEST(SpeechBubble, FirstThatApplies) {
    const std::string heart = "\xF0\x9F\x92\x95", zzz = "\xF0\x9F\x92\xA4", box = "\xF0\x9F\x93\xA6";
    const std::string sweat = "\xF0\x9F\x92\xA6", yawn = "\xF0\x9F\xA5\xB1";
    struct Case {
        std::optional<std::string> alert;
        bool heart;
        bool resting;
        PetState state;
        Mood mood;
        std::optional<std::string> want;
    };
    // The order the cases prove: an alert beats everything, then `heart`, then resting, which
    // gives `zzz` in Sleep but nothing in Sitting. After that the mood decides, and only in some
    // states: disk_full shows `box` when standing but nothing when walking, and night shows
    // nothing while running.
    const Case kCases[] = {
        {"!", true, true, PetState::Sleep, Mood::busy, "!"},
        {std::nullopt, true, false, PetState::Walk, Mood::busy, heart},
        {std::nullopt, false, true, PetState::Sleep, Mood::normal, zzz},
        {std::nullopt, false, true, PetState::Sitting, Mood::normal, std::nullopt},
        {std::nullopt, false, false, PetState::Walk, Mood::busy, sweat},
        {std::nullopt, false, false, PetState::Walk, Mood::asleep, zzz},
        {std::nullopt, false, false, PetState::Walk, Mood::disk_full, std::nullopt},
        {std::nullopt, false, false, PetState::Stand, Mood::disk_full, box},
        {std::nullopt, false, false, PetState::Sitting, Mood::night, yawn},
        {std::nullopt, false, false, PetState::LieDown, Mood::night, zzz},
        {std::nullopt, false, false, PetState::Run, Mood::night, std::nullopt},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(bubble_text(c.alert, c.heart, c.resting, c.state, c.mood), c.want) << static_cast<int>(c.state);
}

// Runs the behaviour at 24 ticks a second.
struct Sim {
    const PetForm& form = tabby();
    ScreenSet screens;
    PetMotion m;
    Rng rng{0x1234567};
    Mood mood = Mood::normal;
    PetMode mode = PetMode::Wander;
    // The pet starts placed and standing at x = 1280 − 192 − 112.5 = 975.5, with 1 s left in that
    // state.
    Sim(std::vector<FloorSpan> spans = {{0, 1280, 760}}) {
        screens = {std::move(spans), form.width, 0.5};
        m.placed = true;
        m.x = 1280 - 0.15 * 1280 - form.width;
        m.state = PetState::Stand;
        m.time_left = 1;
    }
    Shown step(PointerReaction r = PointerReaction::None, double dt = 1.0 / 24) {
        // The context is rebuilt every tick, so changes to `mood` or `mode` between steps take
        // effect at once. A reaction lasts one tick.
        StepContext ctx{form.clips, form.width, screens, mood, mode, r};
        return step_behaviour(m, dt, ctx, rng);
    }
};

TEST(PetBehaviour, NappingSendsThePetToTheLeftEndToSleep) {
    Sim sim;
    // Within 240 simulated seconds the pet must walk left below x 100 and sleep, never walking
    // right past 1100. It then stays asleep for 60 s more.
    sim.mode = PetMode::Corner;  // napping, wander off or on
    bool slept = false;
    for (int i = 0; i < 24 * 240 && !slept; ++i) {
        sim.step();
        EXPECT_FALSE(sim.m.facing_right && sim.m.state == PetState::Walk && sim.m.x > 1100) << i;
        slept = sim.m.state == PetState::Sleep;
    }
    ASSERT_TRUE(slept);
    EXPECT_LT(sim.m.x, 100);
    EXPECT_TRUE(std::isinf(sim.m.rest_time));  // sleeps until the nap ends
    for (int i = 0; i < 24 * 60; ++i) sim.step();
    EXPECT_EQ(sim.m.state, PetState::Sleep);
}

TEST(PetBehaviour, StartlesFleeOrReverseAndAreIgnoredWhileLying) {
    Sim sim;
    sim.m.state = PetState::SitDown;
    sim.m.frame = 20;
    // A startle while sitting down turns into standing up toward the flight, with hurry at least
    // 4.
    sim.step(PointerReaction::StartleRight);
    EXPECT_EQ(sim.m.state, PetState::StandUp);
    EXPECT_TRUE(sim.m.facing_right);
    EXPECT_GE(sim.m.hurry, 4);
    // The same picture, now reversing: sit frame 20 was shown, stand-up starts at 65 - 20.
    EXPECT_EQ(frame_and_rate(sim.m, sim.form.clips, Mood::normal).frame, sim.form.clips.first(kSit) + 19);

    Sim lying;
    lying.m.state = PetState::Sleep;
    lying.m.frame = 0;
    lying.m.rest_time = 100;
    // A sleeping pet ignores a startle, and its hurry stays 0.
    lying.step(PointerReaction::StartleLeft);
    EXPECT_EQ(lying.m.state, PetState::Sleep);
    EXPECT_EQ(lying.m.hurry, 0);

    Sim standing;
    standing.step(PointerReaction::StartleLeft);
    EXPECT_EQ(standing.m.state, PetState::Speedup);
    EXPECT_FALSE(standing.m.facing_right);
}

// The flight lasts its 4 to 7 s: afterwards the run ends and the cat stands up from sitting without
// running off again.
TEST(PetBehaviour, AStartleWearsOff) {
    Sim sim;
    // After 8 s, longer than the longest flight, hurry is back to 0 and the pet is not running.
    sim.step(PointerReaction::StartleLeft);
    ASSERT_EQ(sim.m.state, PetState::Speedup);
    for (int i = 0; i < 24 * 8; ++i) sim.step();
    EXPECT_EQ(sim.m.hurry, 0);
    EXPECT_NE(sim.m.state, PetState::Speedup);
    EXPECT_NE(sim.m.state, PetState::Run);

    sim.m.state = PetState::StandUp;
    sim.m.frame = 0;
    // Standing up with no hurry left ends in Start or Walk, not in a new flight.
    for (int i = 0; i < 24 * 10 && sim.m.state == PetState::StandUp; ++i) sim.step();
    EXPECT_TRUE(sim.m.state == PetState::Start || sim.m.state == PetState::Walk) << static_cast<int>(sim.m.state);
}

TEST(PetBehaviour, OneScreenTurnsAtTheEdgesAndTwoScreensJump) {
    Sim one;
    double lo = 1e9, hi = -1e9;
    // Over 600 s on one screen, the whole pet stays within 0 to 1280, allowing 0.001 px.
    for (int i = 0; i < 24 * 600; ++i) {
        one.step();
        lo = std::min(lo, one.m.x);
        hi = std::max(hi, one.m.x + one.form.width);
    }
    EXPECT_GE(lo, -0.001);
    EXPECT_LE(hi, 1280.001);

    Sim two({{0, 1280, 760}, {2000, 3000, 900}});
    std::set<std::size_t> screens;
    // Over 1200 s with two spans, the pet must visit both.
    for (int i = 0; i < 24 * 1200; ++i) {
        two.step();
        screens.insert(two.m.screen);
    }
    EXPECT_EQ(screens.size(), 2u);
}

// The first minutes of the built-in cat from a fixed seed: every change of state with its tick.
TEST(PetBehaviour, GoldenTraceOfTheBuiltInCat) {
    Sim sim;
    std::ostringstream trace;
    PetState before = sim.m.state;
    for (int i = 0; i < 24 * 180; ++i) {
        Shown shown = sim.step();
        if (sim.m.state != before) {
            // Each entry is tick:state@frame, with the state as its enum number. Reordering
            // PetState alone changes the string.
            trace << i << ":" << static_cast<int>(sim.m.state) << "@" << shown.frame << " ";
            before = sim.m.state;
        }
    }
    // Stand, sit down, sit with idle moves, stand up, set out, walk, stop, stand, and again.
    EXPECT_EQ(trace.str(),
              "24:7@83 154:8@147 424:9@231 524:8@147 677:9@231 777:8@147 904:9@231 1004:8@147 1005:13@147 "
              "1135:0@148 1218:1@0 1594:5@35 1642:6@82 1800:0@148 1883:1@0 2819:5@35 2867:6@82 2994:0@148 "
              "3077:1@0 3733:5@35 3781:6@82 3890:0@148 3973:1@0 ");
}

}  // namespace
}  // namespace brisklet::modules::pet
