#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/ping_state.h"
#include "modules/module_base.h"
#include "modules/services.h"

namespace brisklet::modules {

namespace telemetry {

inline constexpr std::uint64_t kFirstCycleSeconds = 300;
inline constexpr std::uint64_t kCycleSeconds = 3600;
inline constexpr std::uint64_t kSaveEverySeconds = 600;
inline constexpr std::uint64_t kTimeLimitSeconds = 15;
inline constexpr std::uint64_t kSizeCap = 262144;
inline constexpr std::string_view kPlaceholderId = "00000000-0000-4000-8000-000000000000";

// The ping's request body.
struct PingBody {
    std::string id;
    std::string version;
    std::string os;
    std::string channel;
    std::uint64_t days = 0;
    usage::Counters counts;
    usage::SettingsPairs state;

    static PingBody make(std::string id, std::uint64_t since, std::uint64_t now, usage::Snapshot snapshot,
                         std::string os);
    // Compact, members in declared order, both maps in byte order.
    std::string to_compact_text() const;
    Json to_json() const;
};

struct Services {
    Clock now;
    Fetch fetch;
    platform::ThreadStarter threads;
    std::filesystem::path state_file;
    std::string ping_url;
    std::function<std::string()> os_label;

    static Services system();
};

// The thread "ping": a tick per second; a save at every 600th second of a cycle while counting
// is on, and the cycle's end (300 s for the first, an hour for the others) may send.
class PingLoop {
public:
    // A `requests` that is stopped ends a ping under way (the module stops it when it stops).
    PingLoop(Services services, std::shared_ptr<std::atomic<bool>> enabled,
             std::shared_ptr<const platform::ProcessStop> requests = nullptr)
        : services_(std::move(services)), enabled_(std::move(enabled)), requests_(std::move(requests)) {}
    void tick();
    // How many of the next ticks only count: the one after them may save or end the cycle.
    std::uint64_t idle_ticks() const;
    // The end of a cycle: sends when counting is on and no ping went out today.
    void end_of_cycle();

private:
    Services services_;
    std::shared_ptr<std::atomic<bool>> enabled_;
    std::shared_ptr<const platform::ProcessStop> requests_;
    std::uint64_t second_ = 0;
    std::uint64_t cycle_ = kFirstCycleSeconds;
};

// What `preview` answers: the endpoint and the body that would be sent now.
Json preview(const Services& services);

}  // namespace telemetry

// The `app.telemetry` module: the daily usage ping, only while the user allows it.
class TelemetryModule final : public ModuleBase {
public:
    TelemetryModule();
    explicit TelemetryModule(telemetry::Services services);
    ~TelemetryModule() override;

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_toggle(const std::string& toggle_id, bool value) override;
    Result<Json> call(const std::string& method, Json args) override;

    // The running thread's loop, for tests that drive its ticks.
    std::shared_ptr<telemetry::PingLoop> loop() const { return loop_; }

private:
    Result<Json> preview(const std::string& method, const Json& args);

    telemetry::Services services_;
    std::shared_ptr<std::atomic<bool>> enabled_;
    std::shared_ptr<StopFlag> stop_;
    std::shared_ptr<platform::ProcessStop> requests_;
    std::shared_ptr<telemetry::PingLoop> loop_;
    platform::WorkerThread thread_;
};

}  // namespace brisklet::modules
