#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace brisklet {

// UTF-8 text as UTF-16LE bytes, characters past U+FFFF as surrogate pairs. A bad lead byte, a
// cut-off sequence, an overlong form, a surrogate or a value past U+10FFFF gives one U+FFFD for
// its first byte, and the bytes after it are read again on their own.
std::vector<std::uint8_t> utf16le_from_utf8(std::string_view utf8);

}  // namespace brisklet
