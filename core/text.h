#pragma once

#include <string>
#include <string_view>

namespace brisklet {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// ASCII lower-casing; other bytes stay.
std::string ascii_lower(std::string_view text);

}  // namespace brisklet
