#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brisklet::duplicates {

struct DuplicateFile {
    // The file's storage when known, so that two names of one hard-linked file count once.
    std::optional<std::uint64_t> identity;
    std::uint32_t node = 0;
    // The bytes it takes on disk when known (a sparse copy takes less than its length).
    std::optional<std::uint64_t> allocated;
    // Of those, the bytes another file shares (a reflinked copy, a snapshot): moving it frees none
    // of them.
    std::uint64_t shared = 0;
    // Its device when its whole content was read; 0: not known.
    std::uint64_t device = 0;
};

struct DuplicateGroup {
    std::vector<DuplicateFile> files;
    std::uint64_t length = 0;
};

// What removing every copy but the one taking least room of its own frees: the bytes of its own
// on disk of each distinct storage (files with an identity count once per identity, the others
// one each; a file's allocated bytes, else `length`, less those it shares with another file),
// less the smallest of them. Saturates instead of wrapping; 0 for no files.
std::uint64_t group_wasted_bytes(std::uint64_t length, const std::vector<DuplicateFile>& files);

// True when the file has an identity that another file of the group shares, or blocks another
// file shares.
bool shares_storage(const DuplicateFile& file, const std::vector<DuplicateFile>& files);

// Largest wasted bytes first, then the larger length; equal groups keep their order.
void order_groups(std::vector<DuplicateGroup>& groups);

// Indices of `keys` grouped by equal key, groups in the order of their first member and members in
// list order; groups of one are dropped.
template <class Key, class Hash = std::hash<Key>>
std::vector<std::vector<std::size_t>> group_indices(const std::vector<Key>& keys) {
    std::unordered_map<Key, std::size_t, Hash> slot;
    std::vector<std::vector<std::size_t>> all;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto [it, added] = slot.try_emplace(keys[i], all.size());
        if (added) all.emplace_back();
        all[it->second].push_back(i);
    }
    std::vector<std::vector<std::size_t>> kept;
    for (auto& g : all)
        if (g.size() >= 2) kept.push_back(std::move(g));
    return kept;
}

}  // namespace brisklet::duplicates
