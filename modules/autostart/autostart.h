#pragma once

#include "modules/module_base.h"

namespace brisklet::modules {

// The `autostart.items` module. For now it holds only its manifest: start and stop do nothing, and
// every method is answered as unknown.
class AutostartModule final : public ModuleBase {
public:
    AutostartModule();

    Status start(const ModuleContext& context) override;
    void stop() override;
    Result<Json> call(const std::string& method, Json args) override;
};

}  // namespace brisklet::modules
