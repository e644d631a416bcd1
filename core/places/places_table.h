#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/scan/place_type.h"

namespace brisklet::places {

// A user folder named in the text of "user-dirs.dirs" (KEY="$HOME/Name" or KEY="/abs/path"), with
// "$HOME" replaced; nothing when the key is absent, unusable, or names the home folder itself.
std::optional<std::string> user_dir(std::string_view user_dirs_text, std::string_view key, std::string_view home);

// Well-known places, first match wins: below `home` when it is known (caches, application data,
// toolchains, the user folders from `user_dirs_text` or their English names, then home itself),
// then the system's own folders.
scan::KnownPlaces places_table(const std::optional<std::string>& home, std::string_view user_dirs_text);

}  // namespace brisklet::places
