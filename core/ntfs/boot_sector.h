#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"

namespace brisklet::ntfs {

// What the boot sector says about the layout of a volume.
struct VolumeGeometry {
    std::uint32_t cluster_size = 0;       // bytes
    std::uint32_t record_size = 0;        // bytes per file record
    std::uint64_t mft_lcn = 0;            // first cluster of $MFT
    std::uint32_t records_per_group = 1;  // records per cluster, at least 1

    bool operator==(const VolumeGeometry&) const = default;
};

// Largest cluster NTFS formats; beyond it the sizes derived from a cluster stop being sane.
inline constexpr std::uint32_t kMaxClusterSize = 2u << 20;
// Smallest: one 512-byte sector. Smaller ones would let a forged volume count its runs, and
// everything bounded by them, in bytes.
inline constexpr std::uint32_t kMinClusterSize = 512;

// Reads the geometry from the first sector: "not an NTFS volume" without the OEM identifier,
// "unusual geometry" for sizes outside what NTFS uses. Shift counts are range-checked
// before they are applied.
Result<VolumeGeometry> parse_boot_sector(std::span<const std::uint8_t> sector);

}  // namespace brisklet::ntfs
