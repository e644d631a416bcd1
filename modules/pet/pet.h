#pragma once

#include <filesystem>

#include "modules/module_base.h"

namespace brisklet::modules {

namespace pet {
// The folder of installed lings: the data folder joined with "lings". Neither created nor checked.
std::filesystem::path lings_dir();
}  // namespace pet

// The `pet.desktop` module. For now it holds only its manifest: start and stop do nothing, and
// every method is answered as unknown.
class PetModule final : public ModuleBase {
public:
    explicit PetModule(std::filesystem::path lings_dir);

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;

    const std::filesystem::path& lings_dir() const { return lings_dir_; }

private:
    std::filesystem::path lings_dir_;
};

}  // namespace brisklet::modules
