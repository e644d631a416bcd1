#pragma once

#include <string>
#include <string_view>

namespace brisklet {

// True when the bytes are well-formed UTF-8 (no surrogates, nothing above U+10FFFF, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text; each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// As utf8_lossy, but reuses the buffer when it is already valid.
std::string utf8_lossy(std::string&& bytes);

}  // namespace brisklet
