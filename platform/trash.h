#pragma once

#include <string>
#include <string_view>

#include "base/sys_error.h"

// Errors here read whole through describe(): "cannot open /mnt/x: Permission denied". A refusal
// of our own (a relative path, no free name) has code 0 and only its text.
namespace brisklet::platform {

// The path with its parent folder resolved (realpath) and its own name kept, so a link stays
// itself; fails for a relative path, a path ending in "." or "..", or a parent that cannot be
// resolved.
SysResult<std::string> resolve_parent(std::string_view path);

// Moves the item at `resolved` (as resolve_parent gives it) into a freedesktop trash folder of its
// own file system: $XDG_DATA_HOME/Trash when that lies on it, else <mount>/.Trash/<uid> (the
// shared folder sticky and not a link) or <mount>/.Trash-<uid> (ours, 0700, not a link). Every
// folder on the way is opened with O_NOFOLLOW, the info file is created first with O_EXCL and the
// item renamed into files/ without replacing anything; the info file is removed again when the
// rename fails. Never copies and never deletes the item.
SysStatus move_to_trash(std::string_view resolved);

}  // namespace brisklet::platform
