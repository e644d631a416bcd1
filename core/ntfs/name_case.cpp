/*
 * Builds a comparison key by converting UTF-8 to UTF-16 with ICU, then upper-casing it with the
 * root locale's full case mapping. Input ICU rejects, or input too long for ICU's 32-bit lengths,
 * falls back to widening each byte into one UTF-16 unit.
 */
#include "core/ntfs/name_case.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <limits>

namespace brisklet::ntfs {

namespace {

// One unit per byte, so a fallback key can only match another key built from the same bytes.
std::u16string raw_bytes(std::string_view utf8) {
    return std::u16string(utf8.begin(), utf8.end());
}

}  // namespace

std::u16string upper_case_key(std::string_view utf8) {
    // The bound keeps size * 3 + 1, the upper-case buffer below, within int32_t: at most one third
    // of the maximum, times three, plus one, reaches exactly the maximum.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 3)) return raw_bytes(utf8);
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes, so this buffer fits any valid input;
    // length receives the real count.
    std::u16string utf16(utf8.size(), u'\0');
    int32_t length = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return raw_bytes(utf8);
    utf16.resize(static_cast<std::size_t>(length));

    // Full case mapping can lengthen text (up to three units per unit).
    std::u16string upper(utf16.size() * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t upper_length = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), utf16.data(),
                                              static_cast<int32_t>(utf16.size()), "", &status);
    if (U_FAILURE(status)) return raw_bytes(utf8);
    upper.resize(static_cast<std::size_t>(upper_length));
    return upper;
}

}  // namespace brisklet::ntfs
