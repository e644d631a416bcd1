/*
 * Converts little-endian UTF-16 bytes to UTF-8 in one pass. It writes into a buffer grown for the
 * worst case, then trims it to what was written. A valid surrogate pair becomes one four-byte code
 * point, and any lone surrogate becomes U+FFFD.
 */
#include "core/ntfs/utf16.h"

namespace brisklet::ntfs {

namespace {

// Writes one code point at `p` and returns the position after it.
char* put_code_point(char32_t c, char* p) {
    // Picks one to four bytes by range; e.g. U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

}  // namespace

void append_utf16le_as_utf8(std::span<const std::uint8_t> utf16le, std::string& out) {
    // A trailing odd byte is ignored.
    const std::size_t units = utf16le.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t { return utf16le[2 * i] | (utf16le[2 * i + 1] << 8); };
    // At most three bytes per unit (a surrogate pair takes four for two units).
    const std::size_t start = out.size();
    out.resize(start + 3 * units);
    char* p = out.data() + start;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u < 0x80) {
            *p++ = static_cast<char>(u);
        } else if (is_high_surrogate(u) && i + 1 < units && is_low_surrogate(unit(i + 1))) {
            // E.g. units D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. Four bytes are
            // written for two units, within the six reserved.
            p = put_code_point(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00), p);
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            // A high surrogate at the end, or one followed by a non-low unit, lands here, as does
            // any low surrogate not consumed by a pair.
            p = put_code_point(0xFFFD, p);
        } else {
            p = put_code_point(u, p);
        }
    }
    // Shrinks to the bytes actually written, keeping whatever out held before start.
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace brisklet::ntfs
