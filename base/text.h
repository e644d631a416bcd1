#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisklet {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text; each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// As utf8_lossy, but reuses the buffer when it is already valid.
std::string utf8_lossy(std::string&& bytes);

// A name from outside as it may be shown in a title: each invisible format character (direction
// controls and marks such as U+061C, zero-width spaces and joiners U+200B-U+200F, U+2060-U+2064,
// U+FEFF and the rest of category Cf), C0 and C1 control, and line or paragraph separator written
// as "[U+XXXX]", so that the name cannot read as something else. Ill-formed bytes become U+FFFD.
std::string visible_name(std::string_view bytes);

// ASCII lower-casing; other bytes stay.
std::string ascii_lower(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

// Each byte as two lower-case hexadecimal digits.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// Each "%" with two hexadecimal digits becomes that byte; everything else stays as it is.
std::string percent_decode(std::string_view text);

// Each byte outside RFC 3986's unreserved set (section 2.3) and `also_plain` as "%XX", with
// upper-case digits (section 2.1).
std::string percent_encode(std::string_view bytes, std::string_view also_plain = {});

// A name from outside ready to stand inside one of our sentences (a notification, a menu entry):
// visible_name of it between U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE.
std::string isolated_name(std::string_view name);

}  // namespace brisklet
