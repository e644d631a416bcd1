#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::pdf {

// Code-to-text map of a ToUnicode CMap.
struct ToUnicodeMap {
    struct Single {
        uint32_t code;
        uint32_t offset;  // into `chars`
        uint32_t length;
    };
    struct Range {
        uint32_t low;
        uint32_t high;
        uint32_t offset;  // into `units`
        uint32_t length;
    };
    std::vector<Single> singles;  // sorted by code, one per code
    std::u32string chars;
    std::vector<Range> ranges;  // sorted by low code
    std::u16string units;

    bool empty() const { return singles.empty() && ranges.empty(); }
    size_t retained_bytes() const {
        return singles.size() * sizeof(Single) + chars.size() * 4 + ranges.size() * sizeof(Range) + units.size() * 2;
    }

    // Calls `push` with each character the code maps to; false when the code is not mapped.
    template <class F>
    bool map(uint32_t code, F&& push) const;
};

struct CodespaceRange {
    uint8_t length = 0;  // bytes per code
    uint32_t low = 0;
    uint32_t high = 0;
};

struct ParsedCMap {
    ToUnicodeMap map;
    std::vector<CodespaceRange> codespace;
    std::optional<std::string> parent;  // the CMap named by "usecmap"
};

ParsedCMap parse_tounicode_cmap(std::string_view bytes);

enum class CodeMode : uint8_t { SingleByte, TwoByte, Utf16be, Utf8, CodePage, CodeRanges };

struct PredefinedCMapKind {
    CodeMode mode = CodeMode::TwoByte;
    int code_page = 0;  // for CodePage
};

PredefinedCMapKind predefined_cmap_kind(std::string_view name);

// Big-endian value of the bytes; of a longer run only the last four count.
inline uint32_t cmap_code(std::string_view bytes) {
    if (bytes.size() > 4) bytes = bytes.substr(bytes.size() - 4);
    uint32_t v = 0;
    for (char b : bytes) v = (v << 8) | static_cast<uint8_t>(b);
    return v;
}

template <class F>
bool ToUnicodeMap::map(uint32_t code, F&& push) const {
    auto single = std::lower_bound(singles.begin(), singles.end(), code,
                                   [](const Single& s, uint32_t c) { return s.code < c; });
    if (single != singles.end() && single->code == code) {
        for (uint32_t i = 0; i < single->length; ++i) push(chars[single->offset + i]);
        return true;
    }
    auto range = std::upper_bound(ranges.begin(), ranges.end(), code,
                                  [](uint32_t c, const Range& r) { return c < r.low; });
    if (range == ranges.begin()) return false;
    --range;
    if (code > range->high) return false;
    const Range& r = *range;
    auto unit = [&](size_t i) -> char32_t {
        char16_t u = units[r.offset + i];
        if (i + 1 == r.length) u = static_cast<char16_t>(u + (code - r.low));
        return u;
    };
    for (size_t i = 0; i < r.length; ++i) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < r.length) {
            char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                push(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        push(u >= 0xD800 && u <= 0xDFFF ? char32_t(0xFFFD) : u);
    }
    return true;
}

}  // namespace brisklet::pdf
