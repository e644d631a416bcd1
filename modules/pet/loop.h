#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/module.h"
#include "modules/pet/behaviour.h"
#include "modules/pet/form.h"
#include "modules/pet/window.h"
#include "platform/system_state.h"

namespace brisklet::modules::pet {

// The nap state: tag 0 napping until `end`, 1 napping until woken, 2 awake.
struct PetNap {
    std::uint64_t tag = 2;
    std::uint64_t end = 0;
};
inline constexpr std::uint64_t kNapUntil = 0;
inline constexpr std::uint64_t kNapOpen = 1;
inline constexpr std::uint64_t kAwake = 2;

// The handles `pet.desktop` shares with its thread.
struct PetShared {
    std::atomic<bool> stop{false};
    // Set `stop` through request_stop, so that a loop sleeping between ticks wakes at once.
    std::mutex stop_lock;
    std::condition_variable stop_signal;
    void request_stop() {
        {
            std::lock_guard guard(stop_lock);
            stop = true;
        }
        stop_signal.notify_all();
    }
    // Ends the current pause between ticks early, as pointer motion does.
    std::atomic<bool> tick_requested{false};
    void request_tick() {
        {
            std::lock_guard guard(stop_lock);
            tick_requested = true;
        }
        stop_signal.notify_all();
    }
    std::atomic<bool> active{false};
    std::atomic<bool> wander{true};
    std::atomic<bool> roam_screens{true};
    std::atomic<bool> in_fullscreen{true};
    std::atomic<bool> react_pointer{true};
    std::atomic<bool> fade_under_pointer{true};
    std::atomic<bool> map_away{true};
    std::atomic<bool> map_busy{true};
    std::atomic<bool> map_disk{true};
    std::atomic<bool> map_night{true};
    std::atomic<bool> focus{false};
    std::atomic<bool> reload{false};
    std::atomic<std::uint8_t> mood{0};

    std::mutex nap_lock;
    PetNap nap;
    std::mutex alert_lock;
    std::optional<std::string> alert;
    std::mutex form_lock;
    std::string form_id;
};

// Emits "nap" {active, ends_at} for a nap state.
void emit_nap(const EventSink& sink, std::string_view module_id, const PetNap& nap);

// One sample of the desktop's state.
struct DesktopState {
    bool busy = false;
    bool presentation = false;
    bool display_required = false;
};

// Everything the loop asks of the world; the system's own answers come from system_environment.
struct PetEnvironment {
    MainThreadRunner runner;
    std::function<double()> monotonic;  // seconds
    std::function<std::uint64_t()> unix_seconds;
    std::function<std::optional<std::pair<double, double>>()> pointer;
    // Calls the function given at the next pointer motion; false (or empty) when motion cannot be
    // followed, and the pointer is then read at least every 100 ms.
    std::function<bool(std::function<void()>)> wake_on_pointer_motion;
    std::function<DesktopState()> desktop;
    std::function<std::optional<double>()> idle_seconds;
    std::function<std::optional<platform::CpuTimes>()> cpu_times;
    std::function<std::optional<int>()> local_hour;
    std::function<std::optional<double>()> free_share;
    std::function<void(std::string_view)> count;
    // The window jobs, run on the main thread through the runner.
    std::function<bool(std::vector<FrameImage>)> create;
    std::function<void(RenderRequest)> render;
    std::function<std::vector<FloorSpan>(bool)> probe;
    std::function<void()> show;
    std::function<void(bool)> set_hidden;
    std::function<void()> destroy;
    double create_timeout = 5;
    double probe_timeout = 2;
};

// The system's samplers and the real window jobs, posted through `runner`.
PetEnvironment system_environment(MainThreadRunner runner);

// The state of the thread "pet"; `tick` runs one pass and answers how long to sleep.
class PetLoop {
public:
    PetLoop(std::filesystem::path lings_dir, std::string module_id, EventSink sink, PetEnvironment env,
            std::shared_ptr<PetShared> shared, std::uint64_t seed);

    // Loads the chosen form; false when it does not load (the thread then ends).
    bool begin();
    double tick();

    const PetMotion& motion() const { return motion_; }
    const PointerState& pointer() const { return pointer_; }
    bool window_present() const { return window_; }
    bool window_hidden() const { return hidden_; }
    const std::optional<ScreenSet>& screens() const { return screens_; }
    const PetForm& form() const { return form_; }
    Mood mood() const { return mood_; }

private:
    double now() const { return env_.monotonic() - t0_; }
    // Posts a job that answers, and waits for the answer at most `timeout` seconds (or until stop).
    template <class T>
    std::optional<T> ask(std::function<T()> job, double timeout);
    void load(const std::string& id);
    void sample_desktop(double t);
    void sample_mood(double t);
    void probe_screens(double t);
    void apply_spans(std::vector<FloorSpan> spans);
    void place();
    void send_render(std::size_t frame, const std::optional<std::string>& bubble);

    // The stages of a tick, in order; see tick().
    bool expire_nap();  // true while napping
    double inactive_pause();  // until a timed nap ends, at most a minute
    void count_minutes(double t);
    void follow_form();
    // Makes or destroys the window as `active` asks; a pause when the tick ends here.
    std::optional<double> follow_active(double& t);
    // Hides or shows the window for the desktop's state; false while hidden.
    bool follow_desktop(double t);
    double move_pet(bool napping);
    // Reads the pointer into `in` (which holds the times, toggles and mode) and runs the reactions.
    PointerOutput react_to_pointer(const PointerInput& in);
    // Asks for a tick at the next pointer motion; false when motion cannot be followed.
    bool wake_on_motion();
    double tick_length(const Shown& shown, const PointerInput& in, const PointerOutput& reaction);

    std::filesystem::path lings_dir_;
    std::string module_id_;
    EventSink sink_;
    PetEnvironment env_;
    std::shared_ptr<PetShared> shared_;
    Rng rng_;
    double t0_ = 0;

    std::string form_id_;
    PetForm form_;
    bool window_ = false;
    bool hidden_ = false;
    std::optional<ScreenSet> screens_;
    double last_probe_ = 0;
    bool force_probe_ = false;
    std::optional<bool> roam_before_;
    std::optional<bool> fullscreen_used_;

    double next_desktop_ = 0;
    double next_five_ = 0;
    double next_hour_ = 0;
    double next_disk_ = 0;
    std::optional<DesktopState> desktop_;
    std::optional<double> idle_;
    std::optional<platform::CpuTimes> cpu_before_;
    std::optional<double> cpu_share_;
    std::optional<int> hour_;
    std::optional<double> free_share_;
    Mood mood_ = Mood::normal;

    PetMotion motion_;
    PointerState pointer_;
    struct Sent {
        std::size_t frame = 0;
        bool faces_right = false;
        double x = 0;
        FloorSpan span;
        double opacity = 0;
        std::optional<std::string> bubble;
        bool operator==(const Sent&) const = default;
    };
    std::optional<Sent> last_sent_;
    std::optional<std::pair<double, double>> pointer_before_;
    bool pointer_still_ = false;  // known and where it was on the previous tick
    double previous_tick_ = 0;
    double minute_start_ = 0;
};

// The body of the thread "pet": runs ticks until the stop flag is seen.
void run_pet(std::filesystem::path lings_dir, std::string module_id, EventSink sink, PetEnvironment env,
             std::shared_ptr<PetShared> shared);

// Sleeps up to `seconds`, waking early once `stop` is set or a tick is requested.
void sleep_unless_stopped(double seconds, PetShared& shared);

}  // namespace brisklet::modules::pet
