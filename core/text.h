#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace brisklet {

// Full Unicode lower-casing (ICU's root locale, so one letter may become several); ill-formed
// UTF-8 is read lossily first.
std::string unicode_lower(std::string_view text);

}  // namespace brisklet
