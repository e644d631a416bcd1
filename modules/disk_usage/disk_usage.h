#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/disk/folder_picker.h"
#include "modules/disk_usage/scan.h"
#include "modules/disk_usage/shared.h"
#include "modules/module_base.h"

namespace brisklet::modules {

// The `disk.usage` module: scans a target into the size tree and serves its views and snapshots.
class DiskUsage final : public ModuleBase {
public:
    explicit DiskUsage(std::filesystem::path data_dir);
    // Tests give a fake fast-mode seam, a thread starter, scan options and a folder picker
    // (without one, the program's installed picker is taken when a dialog opens).
    DiskUsage(std::filesystem::path data_dir, std::shared_ptr<fast::FastSeam> fast,
              platform::ThreadStarter start_thread, disk_usage::ScanOptions options,
              std::shared_ptr<disk::FolderPicker> picker = nullptr);

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_toggle(const std::string& toggle_id, bool value) override;
    void on_choice(const std::string& choice_id, const std::string& value) override;
    Result<Json> call(const std::string& method, Json args) override;
    // open, reveal, trash and preview give their rest, which waits on the node's drive; targets,
    // start_scan and ask_access give theirs, which asks the targets' drives; children, node,
    // large_files, treemap, find_duplicates and duplicates give theirs, which asks the drives of
    // the user's folders.
    CallAnswer begin_call(const std::string& method, Json args) override;

    const std::filesystem::path& data_dir() const { return data_dir_; }
    // Present from start to stop.
    const std::shared_ptr<disk_usage::DiskUsageShared>& shared() const { return shared_; }

private:
    Result<std::shared_ptr<disk_usage::DiskUsageShared>> running() const;
    CallAnswer begin_target_call(const std::string& method, const Json& args);
    CallAnswer begin_view_call(const std::string& method, const Json& args);
    // Methods.
    Result<Json> fast_status(const std::string& method, const Json& args);
    Result<Json> summary(const std::string& method, const Json& args);
    Result<Json> targets(const std::string& method, const Json& args);
    Result<Json> start_scan(const std::string& method, const Json& args);
    Result<Json> cancel_scan(const std::string& method, const Json& args);
    Result<Json> node_view(const std::string& method, const Json& args);
    Result<Json> view_with_rest(const std::string& method, const Json& args);
    Result<Json> snapshots(const std::string& method, const Json& args);
    Result<Json> compare(const std::string& method, const Json& args);
    Result<Json> clear_snapshots(const std::string& method, const Json& args);
    Result<Json> choose_folder(const std::string& method, const Json& args);
    Result<Json> forget_folder(const std::string& method, const Json& args);
    Result<Json> ask_access(const std::string& method, const Json& args);
    Result<Json> enable_fast(const std::string& method, const Json& args);
    Result<Json> disable_fast(const std::string& method, const Json& args);
    Result<Json> node_action(const std::string& method, const Json& args);
    Result<Json> check_shown(const std::string& method, const Json& args);
    Result<Json> cancel_duplicates(const std::string& method, const Json& args);
    Result<Json> cancel_trash(const std::string& method, const Json& args);

    std::filesystem::path data_dir_;
    std::shared_ptr<fast::FastSeam> fast_;
    platform::ThreadStarter start_thread_;
    disk_usage::ScanOptions options_;
    std::shared_ptr<disk::FolderPicker> picker_;
    std::shared_ptr<disk_usage::DiskUsageShared> shared_;
};

namespace disk_usage {

// A keep count: decimal digits after at most one "+"; anything else, or an overflow, gives 10.
std::uint64_t parse_keep_count(std::optional<std::string_view> text);

}  // namespace disk_usage

}  // namespace brisklet::modules
