#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "modules/module_base.h"
#include "modules/services.h"

namespace brisklet::modules {

namespace update {

inline constexpr std::string_view kStateFileName = "update.json";
// The release line this build takes: a Linux build is offered Linux releases only.
inline constexpr std::string_view kSystem = "linux";
inline constexpr std::string_view kArchitecture = "x86_64";
inline constexpr std::uint64_t kCheckInterval = 86400;
inline constexpr std::uint64_t kWakeSeconds = 1800;
inline constexpr std::uint64_t kTimeLimitSeconds = 15;
inline constexpr std::uint64_t kSizeCap = 262144;

// One published release.
struct Release {
    std::string version;
    std::string url;
    std::map<std::string, std::string> notes;

    bool operator==(const Release&) const = default;
    Json to_json() const;
    // The whole text must be one release object (only white space may follow); its version must
    // pass is_version_text.
    static Result<Release> from_text(std::string_view text);
    static Result<Release> from_json(const JsonRecordReader& reader);
};

// The contents of "update.json".
struct State {
    std::uint64_t last_check = 0;
    std::optional<Release> latest;

    // A missing, unreadable or malformed file reads as never checked.
    static State load(const std::filesystem::path& path);
    // Two-space indentation, last_check then latest, no newline at the end.
    std::string to_file_text() const;
    // Through a temporary sibling and a rename; errors are ignored.
    void write(const std::filesystem::path& path) const;
};

// Whether the text is a version as releases are numbered: one to four pieces of one to nine
// digits joined by ".", then optionally "-" or "+" and letters, digits, ".", "-" or "+"; at most
// 64 characters in all.
bool is_version_text(std::string_view text);

// Version numbers: the text up to the first "-" or "+", split at "."; a piece that is not a
// plain decimal number (or overflows) counts as 0.
std::vector<std::uint64_t> parse_version(std::string_view text);
// Whether a version is newer than this program's.
bool is_newer_version(std::string_view version);

struct Services {
    Clock now;
    Fetch fetch;
    platform::ThreadStarter threads;
    std::filesystem::path state_file;
    std::string base_url;     // "https://" + update host + "/v1"
    std::string site_prefix;  // download pages must lie under it

    static Services system();
};

// base "/official/linux-x86_64.json"
std::string manifest_url(std::string_view base_url);

// The newer release the update host names, nothing when it names no newer one, or the failure.
// A `stop` that is stopped ends the request.
Result<std::optional<Release>> fetch_latest_release(const Services& services,
                                                    const platform::ProcessStop* stop = nullptr);

// What the module shares with its threads while it runs.
struct Running {
    EventHandle events;
    Services services;
    std::atomic<bool> enabled{false};
    StopFlag stop;
    platform::ProcessStop requests;  // stopped with the module: a request under way ends with it
    std::mutex mutex;
    std::optional<Release> held;  // under `mutex`

    void hold(std::optional<Release> release);
    std::optional<Release> held_release();
};

// The thread "update": a tick per second. The first tick announces a held release; it and every
// 1,800th tick after it checks when a day has passed since the last successful check.
class AutoCheck {
public:
    explicit AutoCheck(std::shared_ptr<Running> running) : running_(std::move(running)) {}
    void tick();
    // How many of the next ticks only count: the one after them is a wake-up.
    std::uint64_t idle_ticks() const;
    // One wake-up: fetch when due and allowed, then store and announce what was found.
    void pass();

private:
    std::shared_ptr<Running> running_;
    std::uint64_t second_ = 0;
};

// The thread "update-check": fetches now and reports the outcome as "result".
void check_now(const std::shared_ptr<Running>& running);

}  // namespace update

// The `app.update` module: looks for a newer release once a day and on request.
class UpdateModule final : public ModuleBase {
public:
    UpdateModule();
    explicit UpdateModule(update::Services services);
    ~UpdateModule() override;

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_toggle(const std::string& toggle_id, bool value) override;
    Result<Json> call(const std::string& method, Json args) override;

    // The running thread's loop, for tests that drive its ticks.
    std::shared_ptr<update::AutoCheck> auto_check() const { return auto_check_; }

private:
    Result<Json> status(const std::string& method, const Json& args);
    Result<Json> check_now(const std::string& method, const Json& args);

    update::Services services_;
    std::shared_ptr<update::Running> running_;
    std::shared_ptr<update::AutoCheck> auto_check_;
    platform::WorkerThread thread_;
};

}  // namespace brisklet::modules
