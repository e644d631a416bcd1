#pragma once

#include <vector>

#include "app/shell/shell.h"
#include "core/module_host.h"

// The module information object as the pages receive it: members in a fixed order.
namespace brisklet::app {

OrderedJson module_info_json(const ModuleInfo& info);
// The objects in the order given.
OrderedJson module_infos_json(const std::vector<ModuleInfo>& infos);

}  // namespace brisklet::app
