#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ntfs/mft_listing.h"

namespace brisklet::names {

// The entries of an index listed shortest name first, and grouped by the first byte of their
// folded name (shortest first within each group). A word of one or two letters occurs in most
// names, so its best matches are found by walking these lists from the front rather than by
// scanning every name. Covers the entries below `end`; later ones are appended names that a
// search looks at one by one until the lists are made again.
struct NameOrder {
    std::uint32_t end = 0;
    // Entries with names of at least one byte, by (name length, entry index).
    std::vector<std::uint32_t> by_length;
    // The same entries by (first folded byte, name length, entry index); the group of byte b
    // is [first_start[b], first_start[b + 1]).
    std::vector<std::uint32_t> by_first;
    std::array<std::uint32_t, 257> first_start{};
    // Beside by_first: each name's second and third folded bytes (the second in the high
    // half), 0 past the end of the name.
    std::vector<std::uint16_t> next_bytes;

    // Lists every entry of `entries` (names in `folded_names`).
    void rebuild(const std::vector<ntfs::NameEntry>& entries, std::string_view folded_names);
    // Whether so many names came after `end` that the lists should be made again.
    bool stale(std::size_t entry_count) const;

    // `bytes` as next_bytes holds them, and which of its bits are set by them.
    static std::uint16_t next_bytes_of(std::string_view bytes);
    static std::uint16_t next_bytes_mask(std::size_t count);
};

}  // namespace brisklet::names
