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
    // "list" reads the entries others left with no host lock held.
    CallAnswer begin_call(const std::string& method, Json args) override;

private:
    struct Worker {
        platform::WorkerThread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // What a list shares with the rest of its call and its signature thread. Once `closed` (the
    // module goes) no list starts a thread.
    struct ListState {
        std::mutex mutex;
        std::vector<core_autostart::AutostartItem> items;
        std::atomic<std::uint64_t> generation{0};
        std::vector<Worker> workers;
        bool closed = false;
        std::uint64_t runs = 0;  // starts and stops so far: a list begun before one sends nothing
    };
    // One list: the scan, the reply, and the signature thread that follows it.
    static Result<Json> run_list(const AutostartOptions& options, const std::shared_ptr<ListState>& state,
                                 const std::optional<ModuleContext>& context, std::uint64_t run);
    Result<Json> list(const std::string& method, const Json& args);
    std::uint64_t current_run() const;
    Result<Json> reveal(const std::string& method, const Json& args);
    Result<Json> open_settings(const std::string& method, const Json& args);
    static void join_finished_workers(ListState& state, bool all);

    AutostartOptions options_;
    std::optional<ModuleContext> context_;
    std::shared_ptr<ListState> state_ = std::make_shared<ListState>();
};

}  // namespace brisklet::modules
