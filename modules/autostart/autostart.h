#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/autostart/item.h"
#include "modules/module_base.h"
#include "platform/open_path.h"
#include "platform/worker_thread.h"

namespace brisklet::modules {

namespace core_autostart = ::brisklet::autostart;

// How the module reaches the machine; tests replace each part.
struct AutostartOptions {
    std::function<std::vector<core_autostart::AutostartItem>()> scan;  // default: this machine's scan
    std::function<std::vector<std::optional<signature::Signature>>(const std::vector<core_autostart::AutostartItem>&)>
        check;                                                     // default: the package database
    std::function<Status(std::string_view path)> reveal;          // default: the file manager
    platform::ProgramStarter starter;                              // default: start_detached
    std::function<std::filesystem::path()> settings_folder;        // default: $XDG_CONFIG_HOME/autostart
    platform::ThreadStarter spawn;                                 // default: system_thread_starter
};

// `autostart.items`: lists what starts on its own, sends the programs' signatures afterwards as
// "signatures", reveals an entry and opens the user's autostart folder.
class AutostartModule final : public ModuleBase {
public:
    explicit AutostartModule(AutostartOptions options = {});
    ~AutostartModule() override;

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;

private:
    struct ListState {
        std::mutex mutex;
        std::vector<core_autostart::AutostartItem> items;
        std::atomic<std::uint64_t> generation{0};
    };
    struct Worker {
        platform::WorkerThread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    Result<Json> list(const std::string& method, const Json& args);
    Result<Json> reveal(const std::string& method, const Json& args);
    Result<Json> open_settings(const std::string& method, const Json& args);
    void join_finished_workers(bool all);

    AutostartOptions options_;
    std::optional<ModuleContext> context_;
    std::shared_ptr<ListState> state_ = std::make_shared<ListState>();
    std::vector<Worker> workers_;
};

}  // namespace brisklet::modules
