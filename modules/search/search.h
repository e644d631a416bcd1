#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk/folder_picker.h"
#include "core/disk/targets.h"
#include "modules/module_base.h"
#include "modules/search/run.h"
#include "modules/search/state.h"
#include "modules/search/worker.h"
#include "platform/worker_thread.h"

namespace brisklet::modules {

namespace search {

// What the module reaches besides its run; tests give fakes.
struct SearchDeps {
    RunDeps run;
    // Null: the program's installed folder dialog.
    std::shared_ptr<disk::FolderPicker> picker;
    // Where searches run (search_run_workers).
    std::shared_ptr<platform::BoundedWorkers> runs;
    // Starts the module's other named threads, which it lets run on alone: one fast-mode check
    // at a time and the helper's warm-up.
    platform::ThreadStarter start_thread;
    // The place list (startup disk, drives, home, cloud folders).
    std::function<std::vector<disk::ScanTarget>()> places;
    std::function<std::optional<std::string>(std::string_view name)> env;
    // Whether the path is a folder; nothing when its file system does not answer in time.
    std::function<std::optional<bool>(const std::string& path)> is_directory;
    std::function<Status(const std::string& path)> open;
    std::function<Status(const std::string& path)> reveal;
};

// The program's own, around the fast-mode and content seams.
SearchDeps system_search_deps(std::shared_ptr<fast::FastSeam> fast = fast::standin_fast_seam(),
                              std::shared_ptr<ContentSearch> content = standin_content_search());

}  // namespace search

// The `search.files` module: finds files by name (and contents), remembers what it showed and
// acts only on those paths.
class SearchModule final : public ModuleBase {
public:
    SearchModule();
    explicit SearchModule(search::SearchDeps deps);

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;

    // Present from start to stop.
    const std::shared_ptr<search::SearchState>& state() const { return state_; }

private:
    Result<std::shared_ptr<search::SearchState>> running() const;
    Result<Json> search(const std::string& method, const Json& args);
    Result<std::optional<std::string>> resolve_scope(const std::optional<std::string>& scope);
    Result<Json> places(const std::string& method, const Json& args);
    // `open`, `reveal`, `preview` and `check_shown` of a path the module showed.
    Result<Json> shown_action(const std::string& method, const Json& args);
    Result<Json> stop_reading(const std::string& method, const Json& args);
    Result<Json> choose_folder(const std::string& method, const Json& args);
    Result<Json> fast_status(const std::string& method, const Json& args);
    Result<Json> enable_fast(const std::string& method, const Json& args);
    Result<Json> disable_fast(const std::string& method, const Json& args);
    std::optional<std::string> home() const;
    std::string app_data() const;
    // Starts the background check of a remembered fast mode unless one still runs.
    void check_fast_mode(const ModuleContext& context);

    search::SearchDeps deps_;
    std::shared_ptr<search::SearchState> state_;
    // One for the module's life, so that searches of a stopped and started module share it.
    std::shared_ptr<search::SearchWorker> worker_;
    std::shared_ptr<std::atomic<bool>> fast_checking_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace brisklet::modules
