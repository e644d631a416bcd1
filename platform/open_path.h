#pragma once

#include <chrono>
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

// Opens a URI ("file://..." or "https://...") with its default application and answers whether
// the launch was made, with the system's text when it was not. The code is ENOTSUP when no
// application is set up for the file's type, ENOTTY when that application runs in a terminal
// and no terminal program is installed, ENOENT when there is no such file, else as the system
// gives it (0 when it gives none).
using UriOpener = std::function<SysStatus(const std::string& uri)>;

// GIO's launch of the default application (g_app_info_launch_default_for_uri_async), run on a
// main context of the calling thread's own: the caller is never the main loop, and waits at
// most `wait` (then code ETIMEDOUT). Linked from brisklet_platform_gio.
SysStatus launch_default_for_uri(const std::string& uri, std::chrono::milliseconds wait);
UriOpener default_uri_opener();
// Opens a folder URI with the application set up for folders ("inode/directory"), whatever the
// URI names by the time it starts: never a file's own application. ENOTSUP when no application
// is set up for folders; otherwise as launch_default_for_uri answers. Linked from
// brisklet_platform_gio.
UriOpener default_folder_opener();

// Opens the path as a folder, its last step not followed if it is a link, and answers whether
// what was opened is a folder: ENOTDIR (or ELOOP for a link) when it is not, else the system's
// code. The folder stays open only for the check.
SysStatus check_opened_folder(const std::string& path);

}  // namespace brisklet::platform
