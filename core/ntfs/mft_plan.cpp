/*
 * Decides which parts of $MFT to read and in what order. The table is walked in cluster groups,
 * and only groups with a record the bitmap marks in use are kept. Kept groups separated by less
 * than the merge gap are joined into ranges, and the ranges are cut into pieces of piece_records.
 * The pieces are then ordered by the disk offset of their first record.
 */
#include "core/ntfs/mft_plan.h"

#include <algorithm>

namespace brisklet::ntfs {

namespace {

constexpr std::uint64_t kPieceBytes = 4u << 20;
constexpr std::uint64_t kMergeGapBytes = 1u << 20;

struct RecordRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Rounds down to whole groups, with at least one. For example, 1024-byte records in groups of 4
// and 4 MiB give 1024 groups, which is 4096 records.
std::uint64_t groups_of(std::uint64_t bytes, const VolumeGeometry& geometry) {
    const std::uint64_t group = geometry.records_per_group;
    return group * std::max<std::uint64_t>(bytes / (std::uint64_t{geometry.record_size} * group), 1);
}

bool group_in_use(const MftLayout& layout, std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t record = begin; record < end; ++record)
        if (bitmap_marks_in_use(layout, record)) return true;
    return false;
}

std::vector<RecordRange> wanted_ranges(const MftLayout& layout, std::uint64_t records) {
    const std::uint64_t group = layout.geometry.records_per_group;
    const std::uint64_t gap = merge_gap_records(layout.geometry);
    std::vector<RecordRange> ranges;
    // The last group is shorter when records is not a multiple of group.
    for (std::uint64_t begin = 0; begin < records; begin += std::min(group, records - begin)) {
        const std::uint64_t end = begin + std::min(group, records - begin);
        if (!group_in_use(layout, begin, end)) continue;
        // A small hole of free groups is read through, extending the previous range instead of
        // starting a new one.
        if (!ranges.empty() && begin - ranges.back().end < gap) ranges.back().end = end;
        else ranges.push_back({begin, end});
    }
    return ranges;
}

}  // namespace

std::uint64_t piece_records(const VolumeGeometry& geometry) { return groups_of(kPieceBytes, geometry); }
std::uint64_t merge_gap_records(const VolumeGeometry& geometry) { return groups_of(kMergeGapBytes, geometry); }

std::vector<ReadPiece> plan_reads(const MftLayout& layout) {
    // Limited to what the extents cover, so no piece asks for bytes past the mapped table.
    const std::uint64_t records =
        std::min(layout.extents.total_bytes() / layout.geometry.record_size, layout.total_records);
    const std::uint64_t chunk = piece_records(layout.geometry);
    std::vector<ReadPiece> pieces;
    for (const RecordRange& range : wanted_ranges(layout, records))
        for (std::uint64_t first = range.begin; first < range.end; first += chunk)
            pieces.push_back({first, std::min(chunk, range.end - first)});

    std::vector<std::uint64_t> disk(pieces.size());
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // disk_offset returns the largest value past the extents, which sorts such pieces last.
        // The stable sort keeps record order among equal offsets.
        disk[i] = layout.extents.disk_offset(pieces[i].first_record * layout.geometry.record_size);
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return disk[a] < disk[b]; });
    std::vector<ReadPiece> sorted;
    sorted.reserve(pieces.size());
    for (std::size_t i : order) sorted.push_back(pieces[i]);
    return sorted;
}

}  // namespace brisklet::ntfs
