/*
 * Turns the first sector of a volume into a VolumeGeometry. It checks the OEM identifier, takes
 * the cluster size as bytes per sector times the decoded sectors-per-cluster code, and takes the
 * record size from its signed code relative to that cluster size. Sizes outside the accepted
 * bounds are refused before anything is stored. A returned geometry therefore has a power-of-two
 * cluster size within kMinClusterSize..kMaxClusterSize and a record size within 512..65536 bytes.
 */
#include "core/ntfs/boot_sector.h"

#include <cstring>

#include "core/little_endian.h"
#include "core/ntfs/ntfs_error.h"

namespace brisklet::ntfs {

namespace {

constexpr std::size_t kOemOffset = 3;
constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectorsPerClusterOffset = 13;
constexpr std::size_t kMftLcnOffset = 48;
constexpr std::size_t kClustersPerRecordOffset = 64;
// One past the last byte read, the clusters-per-record byte at 64, so a shorter span is refused
// before any load.
constexpr std::size_t kBootFieldsEnd = 65;

constexpr std::uint32_t kMinRecordSize = 512;
constexpr std::uint32_t kMaxRecordSize = 65536;

bool is_power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Sectors per cluster: the byte itself, or 2^(256 - byte) from 129 up.
std::uint64_t sectors_per_cluster(std::uint8_t code) {
    if (code < 129) return code;
    // For example, code 244 gives exponent 12, so 4096 sectors per cluster.
    const unsigned exponent = 256u - code;
    if (exponent > 31) return 0;  // no real cluster is that large
    return std::uint64_t{1} << exponent;
}

// Record size: a positive byte counts clusters, a negative one is 2^(-byte) bytes.
std::uint64_t record_size_from(std::int8_t code, std::uint64_t cluster_size) {
    if (code > 0) return static_cast<std::uint64_t>(code) * cluster_size;
    const int exponent = -static_cast<int>(code);
    // A code of 0 names no size. For example, code -10 gives 2^10 = 1024 bytes.
    if (exponent == 0 || exponent > 16) return 0;
    return std::uint64_t{1} << exponent;
}

}  // namespace

Result<VolumeGeometry> parse_boot_sector(std::span<const std::uint8_t> sector) {
    if (sector.size() < kBootFieldsEnd || std::memcmp(sector.data() + kOemOffset, "NTFS    ", 8) != 0)
        return volume_error("not an NTFS volume");

    // A zero from sectors_per_cluster, or zero bytes per sector, makes cluster_size 0, which the
    // power-of-two test below refuses.
    const std::uint64_t cluster_size = load_u16(sector, kBytesPerSectorOffset) *
                                       sectors_per_cluster(sector[kSectorsPerClusterOffset]);
    const std::uint64_t record_size =
        record_size_from(static_cast<std::int8_t>(sector[kClustersPerRecordOffset]), cluster_size);
    if (!is_power_of_two(cluster_size) || cluster_size < kMinClusterSize || cluster_size > kMaxClusterSize ||
        record_size < kMinRecordSize || record_size > kMaxRecordSize)
        return volume_error("unusual geometry");

    VolumeGeometry geometry;
    geometry.cluster_size = static_cast<std::uint32_t>(cluster_size);
    geometry.record_size = static_cast<std::uint32_t>(record_size);
    geometry.mft_lcn = load_u64(sector, kMftLcnOffset);
    // Ceiling division. A 4096-byte cluster with 1024-byte records gives 4. A 512-byte cluster
    // with 1024-byte records gives (512 + 1023) / 1024 = 1.
    geometry.records_per_group =
        static_cast<std::uint32_t>((cluster_size + record_size - 1) / record_size);
    if (geometry.records_per_group == 0) geometry.records_per_group = 1;
    return geometry;
}

}  // namespace brisklet::ntfs
