#pragma once

#include <filesystem>

#include "modules/module_base.h"

namespace brisklet::modules {

// The `disk.usage` module. For now it holds only its manifest: start and stop do nothing, and
// every method is answered as unknown.
class DiskUsage final : public ModuleBase {
public:
    explicit DiskUsage(std::filesystem::path data_dir);

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;

    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
};

}  // namespace brisklet::modules
