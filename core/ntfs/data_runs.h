#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brisklet::ntfs {

// One mapping pair: a stretch of clusters, on disk from `lcn` or not stored at all.
struct DataRun {
    bool sparse = false;
    std::int64_t lcn = 0;  // absolute first cluster; only for stored runs
    std::uint64_t length = 0;  // clusters

    bool operator==(const DataRun&) const = default;
};

// Decodes NTFS mapping pairs. A malformed pair, a zero length, an offset that would go
// negative or overflow ends the list silently; the runs decoded so far are the result.
std::vector<DataRun> decode_data_runs(std::span<const std::uint8_t> bytes);

}  // namespace brisklet::ntfs
