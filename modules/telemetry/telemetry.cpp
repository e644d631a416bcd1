/*
 * Runs the daily usage ping. start builds a PingLoop that shares an enabled flag and a ProcessStop
 * with the module, and runs it on a thread sleeping on a StopFlag. While enabled, the loop saves
 * the ping state every 600 s of a cycle. At a cycle's end it posts a PingBody through the injected
 * fetch unless this day number was already sent. stop wakes the thread, cuts any fetch, joins and
 * saves once more.
 */
#include "modules/telemetry/telemetry.h"

#include <algorithm>

#include "core/external/https.h"
#include "core/product.h"
#include "modules/telemetry/manifest.h"
#include "platform/system_state.h"

namespace brisklet::modules {

namespace telemetry {
namespace {

template <class Map>
nlohmann::ordered_json ordered_map(const Map& map) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : map) out[key] = value;
    return out;
}

}  // namespace

PingBody PingBody::make(std::string id, std::uint64_t since, std::uint64_t now, usage::Snapshot snapshot,
                        std::string os) {
    // Counts day boundaries crossed, not elapsed time: instants seconds apart on consecutive days
    // give 1, and a since later than now gives 0.
    std::uint64_t today = now / usage::kDaySeconds;
    std::uint64_t first = since / usage::kDaySeconds;
    return {std::move(id),
            std::string(product::kVersion),
            std::move(os),
            std::string(product::kChannel),
            today > first ? today - first : 0,
            std::move(snapshot.counters),
            std::move(snapshot.settings)};
}

std::string PingBody::to_compact_text() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = id;
    out["version"] = version;
    out["os"] = os;
    out["channel"] = channel;
    out["days"] = days;
    out["counts"] = ordered_map(counts);
    out["state"] = ordered_map(state);
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Json PingBody::to_json() const {
    return Json{{"id", id},     {"version", version}, {"os", os},       {"channel", channel},
                {"days", days}, {"counts", counts},   {"state", state}};
}

Services Services::system() {
    return {system_clock(),       system_fetch(), platform::system_thread_starter(), usage::ping_file(),
            std::string(product::ping_url()), platform::os_label};
}

void PingLoop::tick() {
    // second_ counts within the cycle, so saves fall at seconds 600, 1200 … of each hour cycle and
    // the first 300 s cycle has none.
    ++second_;
    if (second_ % kSaveEverySeconds == 0 && enabled_->load()) {
        usage::State state = usage::load_ping_state(services_.state_file, services_.now());
        usage::save_ping_state(services_.state_file, state);
    }
    if (second_ < cycle_) return;
    second_ = 0;
    cycle_ = kCycleSeconds;
    end_of_cycle();
}

// Relies on second_ staying below cycle_, which tick keeps. Example: second_ 250 in the first
// cycle: to_save 350, to end 50, so 49 idle ticks and the 50th ends the cycle.
std::uint64_t PingLoop::idle_ticks() const {
    const std::uint64_t to_save = kSaveEverySeconds - second_ % kSaveEverySeconds;
    return std::min(to_save, cycle_ - second_) - 1;
}

void PingLoop::end_of_cycle() {
    if (!enabled_->load()) return;
    std::uint64_t now = services_.now();
    usage::State state = usage::load_ping_state(services_.state_file, now);
    std::uint64_t day = now / usage::kDaySeconds;
    if (state.last_day == day) {
        usage::save_ping_state(services_.state_file, state);
        return;
    }
    PingBody body = PingBody::make(*state.id, *state.since, now, usage::snapshot(), services_.os_label());
    bool sent = false;
    // A URL that fails require_https is never fetched, and the cycle counts as unsent.
    if (net::require_https(services_.ping_url).ok()) {
        Result<std::string> answer =
            services_.fetch({"--header", "Content-Type: application/json", "--data-binary", "@-", services_.ping_url},
                            body.to_compact_text(), kTimeLimitSeconds, kSizeCap, requests_.get());
        sent = answer.ok();
    }
    // Only a successful answer subtracts the sent counts and records the day; otherwise last_day
    // stays, so the next cycle tries again.
    if (sent) {
        usage::subtract_sent(body.counts);
        state.last_day = day;
    }
    usage::save_ping_state(services_.state_file, state);
}

// Builds the body without sending or saving: stored unsent counts fill only keys the snapshot
// lacks, and a missing id or start falls back to kPlaceholderId and now, giving 0 days.
Json preview(const Services& services) {
    usage::State stored = usage::State::read(services.state_file);
    std::uint64_t now = services.now();
    usage::Snapshot snapshot = usage::snapshot();
    for (const auto& [key, n] : stored.unsent) snapshot.counters.emplace(key, n);  // live values win
    PingBody body = PingBody::make(stored.id.value_or(std::string(kPlaceholderId)), stored.since.value_or(now), now,
                                   std::move(snapshot), services.os_label());
    return Json{{"endpoint", services.ping_url}, {"body", body.to_json()}};
}

}  // namespace telemetry

TelemetryModule::TelemetryModule() : TelemetryModule(telemetry::Services::system()) {}

TelemetryModule::TelemetryModule(telemetry::Services services)
    : ModuleBase(read_embedded_manifest(telemetry::kManifest, telemetry::kStopText)), services_(std::move(services)) {}

TelemetryModule::~TelemetryModule() { stop(); }

Status TelemetryModule::start(const ModuleContext& context) {
    // Everything for the new run is built first; a previous run is stopped only once the new
    // thread started, so a failed start leaves it going.
    auto toggle = context.toggles.find("daily_ping");
    auto enabled = std::make_shared<std::atomic<bool>>(toggle != context.toggles.end() && toggle->second);
    if (enabled->load()) usage::set_enabled(true, services_.state_file);

    auto stop_flag = std::make_shared<StopFlag>();
    auto requests = std::make_shared<platform::ProcessStop>();
    auto loop = std::make_shared<telemetry::PingLoop>(services_, enabled, requests);
    auto started = services_.threads("ping", [stop_flag, loop] {
        // One tick a second, but the seconds that only count are ticked together, at the end
        // of one wait.
        for (;;) {
            // The idle ticks plus the one that may act: a stop during the single sleep returns
            // before any of them is ticked.
            const std::uint64_t ticks = loop->idle_ticks() + 1;
            if (!stop_flag->sleep(static_cast<double>(ticks))) return;
            for (std::uint64_t i = 0; i < ticks; ++i) loop->tick();
        }
    });
    if (!started.ok()) return Message("error.telemetry.thread").with("detail", started.error().text);
    stop();  // a previous run, if any, is released
    enabled_ = std::move(enabled);
    stop_ = std::move(stop_flag);
    requests_ = std::move(requests);
    loop_ = std::move(loop);
    thread_ = started.take_value();
    return {};
}

void TelemetryModule::stop() {
    // The flag wakes the sleeping thread and the stopped requests end a fetch it may wait in; only
    // then can join return, and the final save runs after the thread is gone.
    if (!stop_) return;
    stop_->set();
    // A ping under way ends now: its curl must not outlive the program, which ends soon after.
    requests_->stop();
    thread_.join();
    if (enabled_->load()) {
        usage::State state = usage::load_ping_state(services_.state_file, services_.now());
        usage::save_ping_state(services_.state_file, state);
    }
    stop_.reset();
    requests_.reset();
    enabled_.reset();
    loop_.reset();
}

void TelemetryModule::on_toggle(const std::string& toggle_id, bool value) {
    // Ignored before start and after stop, when enabled_ is null; while running, the loop reads
    // the shared flag at its next save or cycle end.
    if (toggle_id != "daily_ping" || !enabled_) return;
    *enabled_ = value;
    usage::set_enabled(value, services_.state_file);
}

Result<Json> TelemetryModule::call(const std::string& method, Json args) {
    static constexpr MethodOf<TelemetryModule> kMethods[] = {
        {"preview", &TelemetryModule::preview},
    };
    return call_method(kMethods, method, args);
}

Result<Json> TelemetryModule::preview(const std::string&, const Json&) { return telemetry::preview(services_); }

}  // namespace brisklet::modules
