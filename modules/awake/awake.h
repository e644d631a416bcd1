#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "modules/args.h"
#include "modules/module_base.h"
#include "modules/services.h"
#include "platform/power_request.h"
#include "platform/system_state.h"

namespace brisklet::modules {

namespace awake {

inline constexpr std::string_view kReason = "Brisklet: keep awake";
inline constexpr std::uint64_t kLimitSeconds = 43199;  // a session ends once it is older
inline constexpr std::uint32_t kMaxMinutes = 1440;
inline constexpr std::uint64_t kBusyBytesPerSecond = 200000;
inline constexpr std::uint64_t kQuietBytesPerSecond = 50000;
inline constexpr double kBusyShare = 0.3;
inline constexpr double kQuietShare = 0.1;
inline constexpr std::uint64_t kNeverBusySeconds = 600;
inline constexpr std::uint64_t kQuietSeconds = 120;

enum class Ended { stopped, limit, done };

// The keep-awake status the tray and the replies see.
struct AwakeStatus {
    bool has_end = false;
    std::uint64_t ends_at = 0;
    std::optional<AwakeMode::Kind> mode;
    std::uint32_t minutes = 0;
    std::optional<Ended> ended;
    bool active = false;
    // The screen is held but sleep is not: the system refused to hold off sleep.
    bool display_only = false;

    Json to_json() const;
};

struct SharedStatus {
    std::mutex mutex;
    AwakeStatus status;
};

struct Services {
    std::function<std::unique_ptr<platform::PowerRequest>(std::string_view reason)> power_request;
    Clock now;
    std::function<std::optional<std::uint64_t>()> received_bytes;
    std::function<std::optional<platform::CpuTimes>()> cpu_times;
    platform::ThreadStarter threads;
    // The session thread's pause between two looks at its stop flag; empty: it sleeps.
    Pause pause;

    static Services system();
};

// One session: what its thread owns. The thread is a loop around `tick`, once every five
// seconds; tests call `tick` themselves.
class Session {
public:
    Session(AwakeMode mode, const AwakeStatus& planned, std::unique_ptr<platform::PowerRequest> request,
            bool keep_display, std::shared_ptr<SharedStatus> shared, std::uint64_t started, EventHandle events,
            const Services& services);

    // One five-second step; true once the session has ended (and released its request).
    bool tick();
    // Releases the request and reports the end; later calls do nothing.
    void finish(Ended reason);
    // Releases the request and marks the status inactive without an end reason (no thread ran).
    void abandon();

    std::atomic<bool> stop{false};

private:
    std::optional<Ended> step();
    void end(std::optional<Ended> reason);
    void release_request();
    // busy / quiet of the load sample taken now.
    std::pair<bool, bool> sample_load(std::uint64_t dt);

    AwakeMode::Kind mode_;
    bool has_end_;
    std::uint64_t ends_at_;
    std::unique_ptr<platform::PowerRequest> request_;
    bool keep_display_;
    std::shared_ptr<SharedStatus> shared_;
    std::uint64_t started_;
    std::uint64_t last_;
    EventHandle events_;
    Services services_;
    std::optional<std::uint64_t> bytes_;
    std::optional<platform::CpuTimes> cpu_;
    bool been_busy_ = false;
    std::optional<std::uint64_t> quiet_since_;
    bool finished_ = false;
};

// The thread "awake": ticks every five seconds, noticing a stop within a quarter second.
void run_session(const std::shared_ptr<Session>& session, const Pause& pause = {});

}  // namespace awake

// The `power.awake` module: keeps the computer awake for a while, one session at a time, each
// on a thread of its own.
class AwakeModule final : public ModuleBase {
public:
    AwakeModule();
    explicit AwakeModule(awake::Services services);
    ~AwakeModule() override;

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_toggle(const std::string& toggle_id, bool value) override;
    Result<Json> call(const std::string& method, Json args) override;

    // The running session, for tests that drive its ticks.
    std::shared_ptr<awake::Session> session() const { return session_; }

private:
    // The methods `start`, `stop` and `status`.
    Result<Json> start_method(const std::string& method, const Json& args);
    Result<Json> stop_method(const std::string& method, const Json& args);
    Result<Json> status_method(const std::string& method, const Json& args);
    // Holds sleep off and, with keep_display, the display on; fails only when nothing asked for is
    // held. Answers the status, with `notice` (a message) when only the display is held.
    Result<Json> start_session(AwakeMode mode);
    void end_session();
    awake::AwakeStatus status() const;

    awake::Services services_;
    std::optional<EventHandle> events_;
    std::shared_ptr<awake::SharedStatus> shared_ = std::make_shared<awake::SharedStatus>();
    std::shared_ptr<awake::Session> session_;
    platform::WorkerThread thread_;
    bool keep_display_ = true;
};

}  // namespace brisklet::modules
