#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/open_path.h"

namespace brisklet {

// Opens a file or folder with the desktop's default application through `open` (by its file
// URI) and returns once the launch has been made or has failed. Fails with
// "error.search.open_failed" {`path`, `detail`}, `detail` the system's text and its
// "(os error N)", or with
// "error.search.open_no_app" {`path`, `detail`} when no application is set up for the file's
// type, or "error.search.open_no_terminal" when that application needs a terminal and none is
// installed; a path holding a double quote or one that is not absolute is refused before anything
// starts. Waits: never call it on the main loop.
Status open_with_shell(const std::filesystem::path& path, const platform::UriOpener& open);
Status open_with_shell(const std::filesystem::path& path);

}  // namespace brisklet
