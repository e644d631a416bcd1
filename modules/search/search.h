#pragma once

#include <optional>

#include "modules/module_base.h"

namespace brisklet::modules {

// The `search.files` module. For now it holds only its manifest and answers the fast-mode
// methods; every other method is answered as unknown.
class SearchModule final : public ModuleBase {
public:
    SearchModule();

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;

private:
    std::optional<ModuleContext> context_;  // while running
};

}  // namespace brisklet::modules
