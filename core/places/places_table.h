#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/scan/place_type.h"

namespace brisklet::places {

// Well-known places, first match wins: below `home` when it is known (caches, application data,
// toolchains, the user folders from `user_dirs_text` or their English names, then home itself),
// then the system's own folders.
scan::KnownPlaces places_table(const std::optional<std::string>& home, std::string_view user_dirs_text);

}  // namespace brisklet::places
