#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brisklet::platform {

// The user's preferred user-interface languages, most preferred first, as language tags such as
// "ja_JP" or "zh_TW"; none when the system names none.
std::optional<std::vector<std::string>> preferred_ui_languages();

}  // namespace brisklet::platform
