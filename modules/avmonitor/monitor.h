#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/module.h"
#include "platform/registry.h"

// Who uses the camera and the microphone: a pass after each change the system reports keeps at
// most one open session per device, moves closed sessions into the usage history and reports each
// change as "state".
namespace brisklet::modules::avmonitor {

// One application seen using a device; ordered by name bytes, then system (false first).
struct App {
    std::string name;
    bool system = false;
    // False for a recorder whose process could not be confirmed: named as it calls itself.
    bool confirmed = true;
    auto operator<=>(const App&) const = default;
    bool operator==(const App&) const = default;
};

enum class SessionKind { camera, microphone };
std::string_view kind_name(SessionKind kind);

// One use of one device: from the pass that first saw it to the pass that no longer did.
struct Session {
    SessionKind kind = SessionKind::camera;
    std::uint64_t started = 0;
    std::optional<std::uint64_t> ended;
    std::vector<App> apps;  // sorted, each once
    bool operator==(const Session&) const = default;
};

// What one scan of one device found.
struct DeviceUse {
    std::vector<App> apps;  // sorted, each once
    bool in_use = false;
};

// What ended a scanner's wait.
enum class WaitEnd {
    due,      // the wait's limit (or a time the scanner keeps of its own) came
    changed,  // the scanner was told what it scans may have changed
    woken,    // `wake` was called
};

// Looks at one device per call; the monitor calls it for the camera, then the microphone, each
// pass, and waits on it between passes.
class DeviceScanner {
public:
    virtual ~DeviceScanner() = default;
    virtual DeviceUse scan(SessionKind kind) = 0;
    // Sleeps until what the scans read may have changed, `limit` passes, or `wake` is called
    // (during the wait or since the last one). This one is told of no change: it waits the limit.
    virtual WaitEnd wait(std::chrono::milliseconds limit);
    // Ends the wait in hand, or else the next one, at once. Any thread.
    virtual void wake();

private:
    std::mutex wait_mutex_;
    std::condition_variable waiting_;
    bool woken_ = false;
};

// The scanner of this machine: the camera through the processes that hold a "/dev/video*" node
// open, the microphone through the sound server's capture streams, and both through the consent
// store of the registry. It waits for the system to report a node opened or closed and for the
// sound server to report a recording come or go, and looks at the nodes every kNodePoll only
// where the system cannot report them.
inline constexpr std::chrono::milliseconds kNodePoll{2000};
std::unique_ptr<DeviceScanner> system_scanner(std::string video_prefix = "/dev/video");

// What the module, its calls and the monitor thread share.
struct MonitorState {
    std::string module_id;
    EventSink sink;
    std::filesystem::path history_path;

    std::mutex open_mutex;
    std::vector<Session> open;  // at most one per kind, in opening order

    std::mutex history_mutex;
    std::vector<Session> history;  // closed sessions, oldest first

    std::atomic<bool> history_on{true};
    std::atomic<bool> pet_alert{true};
};

inline constexpr std::size_t kHistoryLimit = 200;

// {camera, microphone, pet_alert}: the open sessions (or null) and the flag.
Json status_json(MonitorState& state);
Json session_json(const Session& session);

// One pass: scans both devices, then reads the clock (Unix seconds) for the pass time, opens,
// closes and widens sessions, keeps and writes the history, and emits "state" when anything changed.
void monitor_pass(MonitorState& state, DeviceScanner& scanner, const std::function<std::uint64_t()>& clock);

// The history file: one compact array, members in the order kind, started, ended, apps.
std::string history_file_text(const std::vector<Session>& history);

// Reads a history file's text strictly; any fault gives an error.
Result<std::vector<Session>> read_history_text(std::string_view text);

// The applications a scan found: the live list when it is not empty, else the consent store's.
// `unconfirmed` names recorders whose process is not known for certain: the device is in use
// with them whatever their pids.
DeviceUse scan_camera_microphone_use(SessionKind kind, const std::vector<std::uint32_t>& pids,
                                     const std::vector<std::string>& unconfirmed = {});

// The consent store: apps whose last use started after `boot` (a FILETIME) and has not stopped.
bool in_use(const platform::winreg::Key& key, std::string_view subkey, std::uint64_t boot);
std::vector<App> packaged_apps_in_use(const platform::winreg::Key& key, const std::vector<std::string>& names,
                                      std::uint64_t boot);
std::vector<App> non_packaged_apps_in_use(const platform::winreg::Key& key, const std::vector<std::string>& names,
                                          std::uint64_t boot);
std::vector<App> consent_store_apps(SessionKind kind, std::uint64_t boot);

}  // namespace brisklet::modules::avmonitor
