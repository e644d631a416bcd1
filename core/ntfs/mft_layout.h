#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/ntfs/boot_sector.h"
#include "core/ntfs/data_runs.h"
#include "core/result.h"
#include "platform/byte_source.h"

namespace brisklet::ntfs {

// The runs of one non-resident unnamed $DATA attribute of $MFT.
struct MftFragment {
    std::uint64_t starting_vcn = 0;
    std::vector<DataRun> runs;
};

// A stretch of $MFT on disk; the table is the extents laid end to end.
struct MftExtent {
    std::uint64_t offset = 0;  // disk bytes
    std::uint64_t length = 0;  // bytes

    bool operator==(const MftExtent&) const = default;
};

// Maps byte positions of $MFT to disk positions. Sums saturate, so a forged run can push
// positions out of reach but never wrap around.
class ExtentMap {
public:
    ExtentMap() = default;
    explicit ExtentMap(std::vector<MftExtent> extents);

    const std::vector<MftExtent>& extents() const { return extents_; }
    std::uint64_t total_bytes() const { return ends_.empty() ? 0 : ends_.back(); }
    // Disk byte of table byte `position`; the largest value when beyond the extents.
    std::uint64_t disk_offset(std::uint64_t position) const;
    // Reads table bytes from `position`, crossing extents; "NTFS: record outside the table"
    // when the extents end first.
    Status read(platform::ByteSource& source, std::uint64_t position, std::span<std::uint8_t> out) const;

private:
    std::vector<MftExtent> extents_;
    std::vector<std::uint64_t> ends_;  // table position just past each extent
};

// Orders fragments by starting VCN (stable), keeps the first of equal VCNs, and turns every
// stored run into an extent; sparse runs hold nothing on disk and are left out.
ExtentMap extents_from_fragments(std::vector<MftFragment> fragments, std::uint32_t cluster_size);

// Where $MFT lies and which of its records are in use.
struct MftLayout {
    VolumeGeometry geometry;
    std::uint64_t total_records = 0;  // data size of $MFT / record size, within the volume
    ExtentMap extents;
    bool has_bitmap = false;
    std::vector<std::uint8_t> bitmap;  // its valid bytes
};

// Reads the boot sector, record 0 of $MFT with its attribute list and the $MFT bitmap
// through `reader`.
Result<MftLayout> load_mft_layout(platform::ByteSource& reader);

// A record counts as in use without a bitmap, beyond its valid bytes, or with its bit set.
inline bool bitmap_marks_in_use(const MftLayout& layout, std::uint64_t record) {
    if (!layout.has_bitmap || record / 8 >= layout.bitmap.size()) return true;
    return (layout.bitmap[record / 8] >> (record % 8)) & 1;
}

}  // namespace brisklet::ntfs
