#include "core/ntfs/mft_layout.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/little_endian.h"
#include "core/ntfs/file_record.h"
#include "core/ntfs/ntfs_error.h"
#include "core/saturating.h"

namespace brisklet::ntfs {

namespace {

constexpr std::size_t kBootReadSize = 4096;
constexpr std::size_t kListEntryMinimum = 24;

// What record 0 of $MFT (or one of its extension records) says about the table.
struct MftRecordZero {
    std::optional<std::vector<std::uint8_t>> attribute_list;
    std::vector<DataRun> attribute_list_runs;  // a list stored outside the record
    std::uint64_t attribute_list_size = 0;
    std::optional<std::uint64_t> data_size;
    std::vector<MftFragment> fragments;
    bool has_bitmap = false;
    bool bitmap_resident = false;
    std::vector<std::uint8_t> bitmap_value;  // a resident bitmap
    std::vector<DataRun> bitmap_runs;        // a non-resident one
    std::uint64_t bitmap_initialized = 0;
};

std::vector<DataRun> runs_of(const Attribute& attribute) {
    const auto pairs = attribute.mapping_pairs();
    return pairs ? decode_data_runs(*pairs) : std::vector<DataRun>{};
}

bool is_unnamed_stored_data(const Attribute& attribute) {
    return attribute.type() == kAttrData && attribute.non_resident() && attribute.name_length() == 0;
}

void read_record_zero_attribute(const Attribute& attribute, MftRecordZero& out) {
    if (attribute.type() == kAttrAttributeList && !attribute.non_resident()) {
        const auto value = attribute.resident_value();
        if (value) out.attribute_list.emplace(value->begin(), value->end());
        else out.attribute_list.reset();
        return;
    }
    if (attribute.type() == kAttrAttributeList && attribute.starting_vcn() == 0) {
        out.attribute_list.reset();
        out.attribute_list_runs = runs_of(attribute);
        out.attribute_list_size = attribute.data_size();
        return;
    }
    if (is_unnamed_stored_data(attribute)) {
        if (attribute.starting_vcn() == 0 && attribute.length() >= 56) out.data_size = attribute.data_size();
        out.fragments.push_back({attribute.starting_vcn(), runs_of(attribute)});
        return;
    }
    if (attribute.type() != kAttrBitmap) return;
    if (!attribute.non_resident()) {
        const auto value = attribute.resident_value();
        out.has_bitmap = value.has_value();
        out.bitmap_resident = true;
        out.bitmap_value = value ? std::vector<std::uint8_t>(value->begin(), value->end())
                                 : std::vector<std::uint8_t>{};
    } else if (attribute.starting_vcn() == 0) {
        out.has_bitmap = true;
        out.bitmap_resident = false;
        out.bitmap_runs = runs_of(attribute);
        out.bitmap_initialized = attribute.initialized_size();
    }
}

void sort_by_vcn(std::vector<MftFragment>& fragments) {
    std::stable_sort(fragments.begin(), fragments.end(), [](const MftFragment& a, const MftFragment& b) {
        return a.starting_vcn < b.starting_vcn;
    });
}

// Fragments found through the attribute list. Each starting VCN is kept once (the first, as
// the final ordering would keep it anyway) and the runs taken in are bounded by the volume's
// clusters, which a real table's runs never exceed: a forged list that sends many entries to
// records full of $DATA attributes cannot grow the table's map or the time spent on it.
class FragmentCollector {
public:
    FragmentCollector(std::vector<MftFragment>& fragments, std::uint64_t run_budget)
        : fragments_(fragments), runs_left_(run_budget) {
        for (const MftFragment& fragment : fragments) vcns_.insert(fragment.starting_vcn);
    }

    bool has(std::uint64_t vcn) const { return vcns_.count(vcn) != 0; }
    bool full() const { return runs_left_ == 0; }

    void add(std::uint64_t vcn, std::vector<DataRun> runs) {
        if (full() || !vcns_.insert(vcn).second) return;
        const std::uint64_t cost = std::max<std::uint64_t>(runs.size(), 1);
        if (cost > runs_left_) runs.resize(static_cast<std::size_t>(runs_left_));
        runs_left_ -= std::min(cost, runs_left_);
        fragments_.push_back({vcn, std::move(runs)});
    }

private:
    std::vector<MftFragment>& fragments_;
    std::unordered_set<std::uint64_t> vcns_;
    std::uint64_t runs_left_;
};

// Follows the $DATA entries of the attribute list of record 0 to the extension records that
// hold the rest of the table's runs. A record named by several entries is read once: it
// would give the same fragments again.
Status read_extension_fragments(platform::ByteSource& reader, const VolumeGeometry& geometry,
                                std::span<const std::uint8_t> list, std::vector<MftFragment>& fragments) {
    sort_by_vcn(fragments);
    const ExtentMap known = extents_from_fragments(fragments, geometry.cluster_size);
    FragmentCollector collected(fragments, reader.size() / geometry.cluster_size + 1);
    std::unordered_set<std::uint64_t> records_read;
    std::vector<std::uint8_t> record(geometry.record_size);
    std::size_t at = 0;
    while (list.size() - at >= kListEntryMinimum && !collected.full()) {
        const std::uint16_t entry_length = load_u16(list, at + 4);
        if (entry_length == 0) break;
        const std::uint32_t type = load_u32(list, at);
        const std::uint64_t vcn = load_u64(list, at + 8);
        const std::uint64_t number = load_u64(list, at + 16) & kRecordNumberMask;
        at = std::min<std::size_t>(list.size(), at + entry_length);
        if (type != kAttrData || number == 0 || collected.has(vcn) || !records_read.insert(number).second) continue;

        TRY(known.read(reader, saturating_mul(number, geometry.record_size), record));
        if (!has_file_signature(record) || !apply_fixups(record)) continue;
        for_each_attribute(record, [&](const Attribute& attribute) {
            if (is_unnamed_stored_data(attribute)) collected.add(attribute.starting_vcn(), runs_of(attribute));
            return true;
        });
    }
    return {};
}

// A list too long for record 0 is stored in clusters of its own (ntfs-3g does this for a
// much fragmented table); without it the table's later fragments, and the files recorded
// there, would be missed. NTFS caps lists at 256 KiB; a failed read leaves no list.
std::optional<std::vector<std::uint8_t>> read_stored_attribute_list(platform::ByteSource& reader,
                                                                    const MftRecordZero& zero,
                                                                    std::uint32_t cluster_size) {
    constexpr std::uint64_t kMaxListBytes = 256 * 1024;
    const std::uint64_t size = std::min(zero.attribute_list_size, kMaxListBytes);
    const ExtentMap extents = extents_from_fragments({{0, zero.attribute_list_runs}}, cluster_size);
    std::vector<std::uint8_t> list(size);
    if (!extents.read(reader, 0, list).ok()) return std::nullopt;
    return list;
}

// The stored bitmap, read run by run up to the bytes that cover the table. A failed read
// only costs speed: the caller then treats every record as in use.
std::optional<std::vector<std::uint8_t>> read_bitmap_runs(platform::ByteSource& reader,
                                                          const MftRecordZero& zero,
                                                          std::uint32_t cluster_size,
                                                          std::uint64_t total_records) {
    const std::uint64_t wanted = std::min(zero.bitmap_initialized, (total_records + 7) / 8);
    std::vector<std::uint8_t> bitmap;
    for (const DataRun& run : zero.bitmap_runs) {
        if (bitmap.size() >= wanted || run.sparse) break;
        const std::uint64_t take = std::min(saturating_mul(run.length, cluster_size), wanted - bitmap.size());
        const std::size_t had = bitmap.size();
        bitmap.resize(had + take);
        const std::uint64_t disk = saturating_mul(static_cast<std::uint64_t>(run.lcn), cluster_size);
        if (!read_exact(reader, disk, std::span(bitmap).subspan(had)).ok()) return std::nullopt;
    }
    return bitmap;
}

}  // namespace

ExtentMap::ExtentMap(std::vector<MftExtent> extents) : extents_(std::move(extents)) {
    ends_.reserve(extents_.size());
    std::uint64_t end = 0;
    for (const MftExtent& extent : extents_) {
        end = saturating_add(end, extent.length);
        ends_.push_back(end);
    }
}

std::uint64_t ExtentMap::disk_offset(std::uint64_t position) const {
    const auto it = std::upper_bound(ends_.begin(), ends_.end(), position);
    if (it == ends_.end()) return UINT64_MAX;
    const std::size_t i = static_cast<std::size_t>(it - ends_.begin());
    const std::uint64_t start = *it - extents_[i].length;
    return saturating_add(extents_[i].offset, position - start);
}

Status ExtentMap::read(platform::ByteSource& source, std::uint64_t position, std::span<std::uint8_t> out) const {
    auto it = std::upper_bound(ends_.begin(), ends_.end(), position);
    while (!out.empty()) {
        if (it == ends_.end()) return volume_error("record outside the table");
        const std::size_t i = static_cast<std::size_t>(it - ends_.begin());
        const std::uint64_t start = *it - extents_[i].length;
        const std::uint64_t take = std::min<std::uint64_t>(out.size(), *it - position);
        TRY(read_exact(source, saturating_add(extents_[i].offset, position - start), out.first(take)));
        out = out.subspan(take);
        position += take;
        ++it;
    }
    return {};
}

ExtentMap extents_from_fragments(std::vector<MftFragment> fragments, std::uint32_t cluster_size) {
    sort_by_vcn(fragments);
    std::vector<MftExtent> extents;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (i > 0 && fragments[i].starting_vcn == fragments[i - 1].starting_vcn) continue;
        for (const DataRun& run : fragments[i].runs) {
            if (run.sparse) continue;
            extents.push_back({saturating_mul(static_cast<std::uint64_t>(run.lcn), cluster_size),
                               saturating_mul(run.length, cluster_size)});
        }
    }
    return ExtentMap(std::move(extents));
}

Result<MftLayout> load_mft_layout(platform::ByteSource& reader) {
    std::vector<std::uint8_t> boot(kBootReadSize);
    TRY(read_exact(reader, 0, boot));
    MftLayout layout;
    layout.geometry = TRY(parse_boot_sector(boot));
    const VolumeGeometry& geometry = layout.geometry;

    std::vector<std::uint8_t> record(geometry.record_size);
    TRY(read_exact(reader, saturating_mul(geometry.cluster_size, geometry.mft_lcn), record));
    if (!has_file_signature(record) || !apply_fixups(record)) return volume_error("unreadable $MFT record");

    MftRecordZero zero;
    for_each_attribute(record, [&](const Attribute& attribute) {
        read_record_zero_attribute(attribute, zero);
        return true;
    });
    if (!zero.data_size) return volume_error("$MFT has no data");
    // A table larger than the volume cannot exist; the size read from disk never sizes
    // anything beyond what the volume holds.
    layout.total_records = std::min(*zero.data_size, reader.size()) / geometry.record_size;

    if (!zero.attribute_list && !zero.attribute_list_runs.empty())
        zero.attribute_list = read_stored_attribute_list(reader, zero, geometry.cluster_size);
    if (zero.attribute_list)
        TRY(read_extension_fragments(reader, geometry, *zero.attribute_list, zero.fragments));
    layout.extents = extents_from_fragments(std::move(zero.fragments), geometry.cluster_size);

    if (zero.has_bitmap && zero.bitmap_resident) {
        layout.has_bitmap = true;
        layout.bitmap = std::move(zero.bitmap_value);
    } else if (zero.has_bitmap) {
        auto bitmap = read_bitmap_runs(reader, zero, geometry.cluster_size, layout.total_records);
        layout.has_bitmap = bitmap.has_value();
        if (bitmap) layout.bitmap = std::move(*bitmap);
    }
    return layout;
}

}  // namespace brisklet::ntfs
