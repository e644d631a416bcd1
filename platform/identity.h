#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace brisklet::platform {

// The current user's identity as text (the numeric uid). Never fails here; optional for callers
// that treat a missing identity as a failed check.
std::optional<std::string> current_user_sid();

// The uid of a process, as text, or nothing when the process cannot be inspected.
std::optional<std::string> process_user_sid(pid_t pid);

// The full path of the executable a process runs, or nothing (also for paths of 1,024 bytes or more).
std::optional<std::filesystem::path> process_image_path(pid_t pid);

// Whether process `pid` runs this very program: the file its /proc/<pid>/exe opens (the image it
// runs, whatever it was renamed to or whether it was deleted) is the file this process runs, or
// one of the same size and bytes (the remembered copy and the program it serves). Never the text
// of that link, which the process can shape. The pid must be held by the caller (a socket peer's):
// a process that ended between taking its pid and this check may have left the pid to another.
bool runs_this_program(pid_t pid);
// The same against the program file `image`.
bool process_runs_image(pid_t pid, const std::filesystem::path& image);

// Whether two paths name the same program: equal canonical paths, or files of equal size and
// byte-for-byte equal contents.
bool same_program_image(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace brisklet::platform
