/*
 * Converts UTF-8 to UTF-16LE bytes in a single pass. Each well-formed sequence is decoded to a
 * code point and written as one unit, or as a surrogate pair above U+FFFF. Any bad sequence
 * becomes one U+FFFD, and scanning resumes at the next byte.
 */
#include "base/utf16.h"

namespace brisklet {

std::vector<std::uint8_t> utf16le_from_utf8(std::string_view s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size() * 2);
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xff));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1fu) : len == 3 ? (c & 0x0fu) : (c & 0x07u);
        // A sequence cut off by the end of the input is not whole: a lone trailing F0 gives
        // U+FFFD, and `len` is reset to 1.
        bool whole = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; whole && k < len; ++k) {
            auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) whole = false;
            cp = cp << 6 | (next & 0x3fu);
        }
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!whole || cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            cp = 0xFFFD;
            len = 1;
        }
        i += len;
        // U+1F600 minus 0x10000 is 0xF600, which gives the high unit D800|0x3D = D83D and the low
        // unit DC00|0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    return out;
}

}  // namespace brisklet
