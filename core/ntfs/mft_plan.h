#pragma once

#include <cstdint>
#include <vector>

#include "core/ntfs/mft_layout.h"

namespace brisklet::ntfs {

// A run of consecutive records read and parsed as one unit.
struct ReadPiece {
    std::uint64_t first_record = 0;
    std::uint64_t count = 0;

    bool operator==(const ReadPiece&) const = default;
};

// Records per piece (about 4 MiB) and the largest hole of free records read through rather
// than skipped (about 1 MiB), both whole cluster groups.
std::uint64_t piece_records(const VolumeGeometry& geometry);
std::uint64_t merge_gap_records(const VolumeGeometry& geometry);

// The pieces that cover every cluster group holding a record in use, in disk order so that
// the readers sweep forwards.
std::vector<ReadPiece> plan_reads(const MftLayout& layout);

}  // namespace brisklet::ntfs
