#include "core/ntfs/utf16.h"

namespace brisklet::ntfs {

namespace {

void append_code_point(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

}  // namespace

void append_utf16le_as_utf8(std::span<const std::uint8_t> utf16le, std::string& out) {
    const std::size_t units = utf16le.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t { return utf16le[2 * i] | (utf16le[2 * i + 1] << 8); };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (is_high_surrogate(u) && i + 1 < units && is_low_surrogate(unit(i + 1))) {
            append_code_point(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00), out);
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            append_code_point(0xFFFD, out);
        } else {
            append_code_point(u, out);
        }
    }
}

}  // namespace brisklet::ntfs
