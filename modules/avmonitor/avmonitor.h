#pragma once

#include <filesystem>

#include "modules/module_base.h"

namespace brisklet::modules {

// The `privacy.camera_mic` module. For now it holds only its manifest: start and stop do nothing, and
// every method is answered as unknown.
class AvmonitorModule final : public ModuleBase {
public:
    explicit AvmonitorModule(std::filesystem::path data_dir);

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;

    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
};

}  // namespace brisklet::modules
