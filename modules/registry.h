#pragma once

#include <memory>
#include <vector>

#include "core/module.h"

namespace brisklet::modules {

// Every module in its fixed order, each built from its embedded manifest. A manifest
// that does not read stops the program.
std::vector<std::unique_ptr<Module>> registry();

}  // namespace brisklet::modules
