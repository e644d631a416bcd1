#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/open_path.h"

namespace brisklet {

// Opens a file or folder with the desktop's default application and returns once it has been
// started. Fails with "error.search.open_failed" {`path`, `detail`}: a path holding a double
// quote or one that is not absolute is refused before anything starts.
Status open_with_shell(const std::filesystem::path& path,
                       const platform::ProgramStarter& start = platform::start_detached);

}  // namespace brisklet
