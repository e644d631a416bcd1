#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "modules/module_base.h"
#include "modules/services.h"
#include "platform/system_state.h"

namespace brisklet::modules {

namespace reminder {

inline constexpr double kTickSeconds = 5;
inline constexpr double kMaxActiveGap = 60;    // a longer gap means the user was away
inline constexpr double kIdleAway = 300;       // idle seconds that mean the user was away
inline constexpr double kPresentationDelay = 300;
inline constexpr double kSnoozeSeconds = 300;
inline constexpr double kUnfinishedGrace = 60;  // a break nobody finishes ends this much later
inline constexpr std::uint32_t kStrongSkipAfter = 30;

enum class Intensity : std::uint8_t { light = 0, medium = 1, strong = 2 };
std::string_view intensity_name(Intensity intensity);

using Choices = std::map<std::string, std::string>;

// The choices as numbers, read afresh on every use; unreadable texts give the defaults.
struct ReminderSettings {
    double interval = 7200;
    double focus_length = 1500;
    std::uint32_t duration = 180;
    std::uint32_t focus_break = 300;
    Intensity intensity = Intensity::medium;
};
ReminderSettings read_settings(const Choices& choices);

// The phase: sitting for some seconds, in a focus session, or on a break.
struct Sitting {
    double seconds = 0;
};
struct Focus {
    double left = 0;
    double length = 0;
};
struct OnBreak {
    double left = 0;
};
using ReminderState = std::variant<Sitting, Focus, OnBreak>;

enum class BreakReason { sitting, focus };

// The payload of "break".
struct BreakPayload {
    BreakReason reason = BreakReason::sitting;
    Intensity intensity = Intensity::medium;
    std::uint32_t seconds = 0;
    std::uint32_t skip_after = 0;
    std::uint32_t sat_minutes = 0;
    Json to_json() const;
};

// The payload of "focus": {active} alone, or with the minutes left (rounded up) and the
// session's length in minutes (rounded to nearest).
Json focus_payload(const std::optional<Focus>& focus);

using modules::StopFlag;

struct Services {
    std::function<double()> clock;  // monotonic seconds, counting a suspended machine
    std::function<std::optional<double>()> idle_seconds;
    std::function<std::optional<platform::NotificationState>()> notification_state;
    // One sleep between ticks; false when the flag stopped it.
    std::function<bool(StopFlag&)> sleep;
    platform::ThreadStarter threads;

    static Services system();
};

// What the module and its thread share: the phase and the choices, each behind its own mutex.
struct Shared {
    EventHandle events;
    std::mutex state_lock;
    ReminderState state = Sitting{};
    std::uint64_t changes = 0;  // counts stores of `state`
    std::mutex choices_lock;
    Choices choices;

    ReminderSettings settings();
    ReminderState phase();
    void set_phase(ReminderState next);
};

// The module's side of one run: what the thread and the methods do with the shared record.
// Every event goes out only while the run's flag is unset.
class Run {
public:
    Run(std::shared_ptr<Shared> shared, std::shared_ptr<StopFlag> stop, Services services);

    // Remembers the clock; false when the run is already stopped.
    bool begin();
    // Sleeps, then ticks unless stopped meanwhile; false once the run is to end.
    bool step();
    // One tick: the time since the previous tick is the gap.
    void tick();

    // Starts a break now with the payload's reason and length.
    void start_break(BreakPayload payload);
    // The busy flag for a break's intensity and whether presentation mode holds.
    platform::NotificationState ask_busy() const;
    BreakPayload make_break(BreakReason reason, std::uint32_t seconds, double sat_seconds,
                            const ReminderSettings& settings, bool busy) const;

    void emit(std::string_view name, Json payload) const;
    Shared& shared() { return *shared_; }
    StopFlag& stop() { return *stop_; }

private:
    // The phase after a tick; `stored` when a started break has stored it already.
    ReminderState next_sitting(const Sitting& now, double gap, const ReminderSettings& settings, bool& stored);
    ReminderState next_focus(const Focus& now, double gap, const ReminderSettings& settings, bool& stored);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<StopFlag> stop_;
    Services services_;
    double previous_ = 0;
};

// The thread "break-reminder".
void run_reminder(const std::shared_ptr<Run>& run);

}  // namespace reminder

// The `reminder.break` module: counts how long the user sits at the machine and runs focus
// sessions on a thread of its own, and announces breaks, focus changes and break ends.
class ReminderModule final : public ModuleBase {
public:
    ReminderModule();
    explicit ReminderModule(reminder::Services services);
    ~ReminderModule() override;

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_choice(const std::string& choice_id, const std::string& value) override;
    Result<Json> call(const std::string& method, Json args) override;

    // The running run, for tests that drive its ticks.
    std::shared_ptr<reminder::Run> run() const { return run_; }

private:
    Result<Json> status(const std::string& method, const Json& args);
    Result<Json> preview(const std::string& method, const Json& args);
    Result<Json> start_focus(const std::string& method, const Json& args);
    Result<Json> stop_focus(const std::string& method, const Json& args);
    Result<Json> finish(const std::string& method, const Json& args);

    reminder::Services services_;
    std::shared_ptr<reminder::Run> run_;
    platform::WorkerThread thread_;
};

}  // namespace brisklet::modules
