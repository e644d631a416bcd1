#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"

namespace brisklet::platform {

// Starts a program (argv[0] is its full path) with an argument vector, no shell, and does not
// wait for it; the child is reaped on a thread of its own.
SysStatus start_detached(const std::vector<std::string>& argv);

using ProgramStarter = std::function<SysStatus(const std::vector<std::string>& argv)>;

// Whether a target may be handed to the default application: an absolute path or an https
// address, without NUL bytes. Relative paths and anything an opener could read as one of its
// options are refused.
bool is_openable_target(std::string_view target);

// The argument vector that opens a target with the desktop's default application: GIO's
// "gio open", else xdg-open.
std::vector<std::string> default_app_command(std::string_view target);

// Opens a file, folder or web page with the default application; refuses what
// is_openable_target refuses (code 0, text "not an absolute path or https address").
SysStatus open_with_default_app(std::string_view target, const ProgramStarter& start = start_detached);

}  // namespace brisklet::platform
