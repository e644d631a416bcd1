#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisklet::names {

// Most candidates per volume that go on to path building.
inline constexpr std::size_t kMaxCandidates = 4096;

// One name that matched, and how well: 0 the whole name is the first word, 1 it starts with
// it, 2 elsewhere.
struct SearchCandidate {
    std::uint32_t name_length = 0;
    std::uint8_t rank = 2;
    std::uint32_t entry = 0;
};

// The order of results: by rank, then shorter names, then earlier entries.
inline bool candidate_before(const SearchCandidate& a, const SearchCandidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.name_length != b.name_length) return a.name_length < b.name_length;
    return a.entry < b.entry;
}

inline std::uint8_t rank_of(std::string_view folded_name, std::string_view first_term) {
    return folded_name == first_term ? 0 : folded_name.starts_with(first_term) ? 1 : 2;
}

}  // namespace brisklet::names
