#pragma once

#include <string>
#include <vector>

#include "core/module_host.h"

// The module information object as the pages receive it: members in a fixed order, written
// compactly.
namespace brisklet::app {

void write_module_info_json(const ModuleInfo& info, std::string& out);
void write_platform_json(Platform platform, std::string& out);
void write_permission_json(Permission permission, std::string& out);

// "[" the objects separated by "," "]".
std::string module_infos_json(const std::vector<ModuleInfo>& infos);
std::string module_info_json(const ModuleInfo& info);

}  // namespace brisklet::app
