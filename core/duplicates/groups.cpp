/*
 * Measures duplicate groups by the disk space that removing copies would free, and orders them by
 * it. group_wasted_bytes counts each distinct storage once and subtracts the copy that stays.
 * order_groups computes that value once per group and sorts stably on it, with length breaking
 * ties.
 */
#include "core/duplicates/groups.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/saturating.h"

namespace brisklet::duplicates {

std::uint64_t group_wasted_bytes(std::uint64_t length, const std::vector<DuplicateFile>& files) {
    if (files.empty()) return 0;
    std::unordered_set<std::uint64_t> identities;
    std::uint64_t total = 0;
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    for (const auto& f : files) {
        // A later name of an identity already seen adds nothing; files without an identity are
        // each counted.
        if (f.identity && !identities.insert(*f.identity).second) continue;
        const std::uint64_t on_disk = f.allocated.value_or(length);
        // Shared bytes are capped at the on-disk size, so the subtraction cannot wrap.
        const std::uint64_t bytes = on_disk - std::min(on_disk, f.shared);
        total = saturating_add(total, bytes);
        least = std::min(least, bytes);
    }
    // For allocated sizes 100, 100 and 40, the total is 240 and the least is 40, giving 200. The
    // least is always one of the summed terms, so this subtraction does not wrap.
    return total - least;
}

bool shares_storage(const DuplicateFile& file, const std::vector<DuplicateFile>& files) {
    if (file.shared > 0) return true;
    if (!file.identity) return false;
    // Counts the file itself, so a count above one means another file shares its identity.
    return std::count_if(files.begin(), files.end(), [&](const DuplicateFile& f) { return f.identity == file.identity; }) > 1;
}

void order_groups(std::vector<DuplicateGroup>& groups) {
    struct Keyed {
        std::uint64_t wasted;
        DuplicateGroup group;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(groups.size());
    for (auto& g : groups) {
        std::uint64_t wasted = group_wasted_bytes(g.length, g.files);
        keyed.push_back({wasted, std::move(g)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.wasted != b.wasted) return a.wasted > b.wasted;
        return a.group.length > b.group.length;
    });
    // The groups were moved out above, so the list is cleared and refilled in sorted order.
    groups.clear();
    for (auto& k : keyed) groups.push_back(std::move(k.group));
}

}  // namespace brisklet::duplicates
