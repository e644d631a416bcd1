#pragma once

#include <string>
#include <string_view>

#include "core/text.h"  // is_valid_utf8

namespace brisklet {

// The bytes as UTF-8 text; each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// As utf8_lossy, but reuses the buffer when it is already valid.
std::string utf8_lossy(std::string&& bytes);

}  // namespace brisklet
