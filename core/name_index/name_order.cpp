#include "core/name_index/name_order.h"

#include <algorithm>

namespace brisklet::names {

namespace {

// Names appended since the lists were made are looked at one by one on every search; up to
// this many, or a 64th of the listed ones, before the lists are made again.
constexpr std::size_t kMostUnlisted = 4096;

}  // namespace

void NameOrder::rebuild(const std::vector<ntfs::NameEntry>& entries, std::string_view folded_names) {
    end = static_cast<std::uint32_t>(entries.size());
    // A counting sort by length keeps entry order within each length.
    std::uint32_t longest = 0;
    for (const ntfs::NameEntry& e : entries) longest = std::max(longest, e.name_length);
    std::vector<std::uint32_t> length_start(std::size_t{longest} + 2, 0);
    for (const ntfs::NameEntry& e : entries)
        if (e.name_length > 0) ++length_start[e.name_length + 1];
    for (std::size_t n = 1; n < length_start.size(); ++n) length_start[n] += length_start[n - 1];
    by_length.assign(length_start.back(), 0);
    for (std::uint32_t i = 0; i < end; ++i)
        if (entries[i].name_length > 0) by_length[length_start[entries[i].name_length]++] = i;

    // Then by first byte, taken in length order so that each group stays in it.
    const auto first_byte = [&](std::uint32_t i) {
        return static_cast<unsigned char>(folded_names[entries[i].name_offset]);
    };
    first_start.fill(0);
    for (const std::uint32_t i : by_length) ++first_start[first_byte(i) + 1];
    for (std::size_t b = 1; b < first_start.size(); ++b) first_start[b] += first_start[b - 1];
    std::array<std::uint32_t, 256> next{};
    std::copy(first_start.begin(), first_start.end() - 1, next.begin());
    by_first.assign(by_length.size(), 0);
    next_bytes.assign(by_length.size(), 0);
    for (const std::uint32_t i : by_length) {
        const std::uint32_t at = next[first_byte(i)]++;
        by_first[at] = i;
        next_bytes[at] = next_bytes_of(folded_names.substr(entries[i].name_offset + 1, entries[i].name_length - 1));
    }
}

std::uint16_t NameOrder::next_bytes_of(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    return static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
}

std::uint16_t NameOrder::next_bytes_mask(std::size_t count) {
    return count == 0 ? 0 : count == 1 ? 0xFF00 : 0xFFFF;
}

bool NameOrder::stale(std::size_t entry_count) const {
    return entry_count - end > std::max<std::size_t>(kMostUnlisted, end / 64);
}

}  // namespace brisklet::names
