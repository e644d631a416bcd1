/*
 * Converts between code points and UTF-8 or UTF-16 for the PDF text path. append_utf8 encodes one
 * code point, and for_each_utf8_char decodes with strict range checks. for_each_utf16_char
 * combines surrogates from any source of units, and for_each_utf16be_char feeds it big-endian byte
 * pairs. The decoders never stop early: bad input turns into U+FFFD, so callers always get a
 * stream of characters.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"  // is_valid_utf8

namespace brisklet::pdf {

// Encodes without checking the value, e.g. U+00E9 gives 0xC0|3 = C3 and then 0x80|0x29 = A9.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Calls `f` with each character of UTF-8 bytes; an invalid sequence gives one U+FFFD per
// maximal invalid prefix.
template <class F>
void for_each_utf8_char(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            f(char32_t(b));
            ++i;
            continue;
        }
        // The lead byte fixes the length. Leads 80..C1 (continuation bytes and overlong starts)
        // and F5..FF are rejected one byte at a time.
        int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (len == 0) {
            f(char32_t(0xFFFD));
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits: 5 for a two-byte, 4 for a three-byte and 3 for a
        // four-byte sequence.
        char32_t c = b & (0x7F >> len);
        size_t k = 1;
        for (; k < size_t(len) && i + k < s.size(); ++k) {
            auto t = static_cast<uint8_t>(s[i + k]);
            uint8_t lo = 0x80, hi = 0xBF;
            // The second-byte bounds reject overlong three- and four-byte forms, encoded
            // surrogates after ED and values above U+10FFFF after F4.
            if (k == 1 && b == 0xE0) lo = 0xA0;
            if (k == 1 && b == 0xED) hi = 0x9F;
            if (k == 1 && b == 0xF0) lo = 0x90;
            if (k == 1 && b == 0xF4) hi = 0x8F;
            if (t < lo || t > hi) break;
            c = (c << 6) | (t & 0x3F);
        }
        // A short or broken sequence gives one U+FFFD and skips only the bytes that fit, so the
        // offending byte is read again as a lead, e.g. E2 82 41 gives U+FFFD then "A".
        if (k < size_t(len)) {
            f(char32_t(0xFFFD));
            i += k;
            continue;
        }
        f(c);
        i += size_t(len);
    }
}

// Calls `f` with each character of UTF-16 code units produced by `unit(i)` for i < count;
// surrogate pairs combine and a lone surrogate gives U+FFFD.
template <class Unit, class F>
void for_each_utf16_char(size_t count, Unit&& unit, F&& f) {
    for (size_t i = 0; i < count; ++i) {
        char32_t u = unit(i);
        // A high surrogate combines only with a directly following low one, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Otherwise it alone becomes U+FFFD, and the
        // next unit is read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                f(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        f(u >= 0xD800 && u <= 0xDFFF ? char32_t(0xFFFD) : u);
    }
}

// UTF-16BE bytes; an odd last byte is dropped.
template <class F>
void for_each_utf16be_char(std::string_view s, F&& f) {
    // Counts whole byte pairs only, and each unit is read high byte first.
    for_each_utf16_char(
        s.size() / 2,
        [&](size_t i) { return char32_t((static_cast<uint8_t>(s[2 * i]) << 8) | static_cast<uint8_t>(s[2 * i + 1])); },
        f);
}

}  // namespace brisklet::pdf
