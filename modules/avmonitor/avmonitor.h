#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "modules/avmonitor/monitor.h"
#include "modules/module_base.h"
#include "platform/worker_thread.h"

namespace brisklet::modules {

// A pass comes this long after the scanner reports a change, so that the reports of one change (a
// recording and its source, a node opened and closed again) are read in one pass...
inline constexpr std::chrono::milliseconds kCameraMicSettle{200};
// ...and at least this often, for what no report tells (a recorder's process renamed).
inline constexpr std::chrono::milliseconds kCameraMicQuietPass{60000};

// How the module looks at the machine; tests replace the scanner and the clock, and may leave the
// thread out to run passes themselves with `tick`.
struct AvmonitorOptions {
    std::function<std::unique_ptr<avmonitor::DeviceScanner>()> scanner;  // default: this machine's
    std::function<std::uint64_t()> clock;                                 // default: Unix seconds
    bool thread = true;
    std::chrono::milliseconds period = kCameraMicQuietPass;  // the longest wait between passes
};

// `privacy.camera_mic`: runs the monitor on its thread "camera-mic", which sleeps on the scanner
// between passes, and answers the pages from its state and usage history
// ("camera_mic_history.json" in the data folder).
class AvmonitorModule final : public ModuleBase {
public:
    explicit AvmonitorModule(std::filesystem::path data_dir, AvmonitorOptions options = {});
    ~AvmonitorModule() override;

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_toggle(const std::string& toggle_id, bool value) override;
    Result<Json> call(const std::string& method, Json args) override;

    // One monitor pass now, on the calling thread; nothing while stopped.
    void tick();

    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    struct Running {
        std::shared_ptr<avmonitor::MonitorState> state;
        std::unique_ptr<avmonitor::DeviceScanner> scanner;
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        platform::WorkerThread thread;
    };
    void loop(Running& running);
    Result<Json> status(const std::string& method, const Json& args);
    Result<Json> clear_history(const std::string& method, const Json& args);
    std::filesystem::path history_path() const;
    void remove_history_file() const;

    std::filesystem::path data_dir_;
    AvmonitorOptions options_;
    std::unique_ptr<Running> running_;
};

}  // namespace brisklet::modules
