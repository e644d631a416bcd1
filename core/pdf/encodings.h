#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brisklet::pdf {

inline constexpr char32_t kNoChar = 0xFFFFFFFF;

// 256 entries, each a character or kNoChar.
using SimpleEncodingTable = std::array<char32_t, 256>;

// The table of a base encoding name ("WinAnsiEncoding", "MacRomanEncoding", any other name, or
// none); without a name TrueType fonts read as WinAnsi and others as the standard encoding.
SimpleEncodingTable standard_encoding_table(std::optional<std::string_view> base, bool truetype);

// Glyph names of U+0020..U+007E, U+00A1..U+00FF and the ligatures ff, fi, fl, ffi and ffl,
// built once for the whole run.
const std::unordered_map<std::string_view, char32_t>& glyph_name_table();

// The character of a glyph name: the table, then uniXXXX and uXXXX[XX] forms; nothing otherwise.
std::optional<char32_t> glyph_name_char(std::string_view name);

}  // namespace brisklet::pdf
