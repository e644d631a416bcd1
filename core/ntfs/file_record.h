#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/little_endian.h"

namespace brisklet::ntfs {

inline constexpr std::uint32_t kAttrStandardInformation = 0x10;
inline constexpr std::uint32_t kAttrAttributeList = 0x20;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;
inline constexpr std::uint32_t kAttrIndexAllocation = 0xA0;
inline constexpr std::uint32_t kAttrBitmap = 0xB0;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordDirectory = 0x0002;
inline constexpr std::uint16_t kAttrFlagCompressed = 0x0001;
inline constexpr std::uint16_t kAttrFlagSparse = 0x8000;

// The record number in a file reference (the top 16 bits are its sequence number).
inline constexpr std::uint64_t kRecordNumberMask = (std::uint64_t{1} << 48) - 1;

inline constexpr std::uint64_t kRootRecord = 5;
inline constexpr std::uint64_t kBadClusterRecord = 8;
// The first 16 records are the file system's own files ($MFT, $LogFile, ... $Extend) and reserved.
inline constexpr std::uint64_t kFirstUserRecord = 16;

// "FILE" at the start of a record.
bool has_file_signature(std::span<const std::uint8_t> record);

// Checks and undoes the update sequence of a record in place. False leaves the record
// unusable (its bytes may be partly restored).
bool apply_fixups(std::span<std::uint8_t> record);

// The record header fields the reader uses; callers check the record length first.
inline std::uint16_t record_flags(std::span<const std::uint8_t> record) { return load_u16(record, 22); }
// The whole base record reference: 0 for a base record (or a record too short to say).
// An extension record of $MFT itself refers to record 0 with a non-zero sequence number,
// so only the whole field tells base and extension apart.
inline std::uint64_t record_base_reference(std::span<const std::uint8_t> record) {
    return record.size() >= 40 ? load_u64(record, 32) : 0;
}

// One attribute inside a record, bounds already checked against the walk limit.
class Attribute {
public:
    explicit Attribute(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t type() const { return load_u32(bytes_, 0); }
    std::size_t length() const { return bytes_.size(); }
    bool non_resident() const { return bytes_[8] != 0; }
    std::uint8_t name_length() const { return bytes_[9]; }
    std::uint16_t flags() const { return load_u16(bytes_, 12); }

    // The value of a resident attribute, or nothing when it does not fit inside it.
    std::optional<std::span<const std::uint8_t>> resident_value() const;

    // Non-resident fields; each reads 0 when the attribute is too short to hold it.
    std::uint64_t starting_vcn() const { return field_u64(16); }
    std::uint64_t allocated_size() const { return field_u64(40); }
    std::uint64_t data_size() const { return field_u64(48); }
    std::uint64_t initialized_size() const { return field_u64(56); }
    std::uint64_t compressed_size() const { return field_u64(64); }
    // The mapping pairs, or nothing when their offset lies outside the attribute.
    std::optional<std::span<const std::uint8_t>> mapping_pairs() const;

private:
    std::uint64_t field_u64(std::size_t at) const {
        return bytes_.size() >= at + 8 ? load_u64(bytes_, at) : 0;
    }
    std::span<const std::uint8_t> bytes_;
};

// Visits the attributes of a fixed-up record in order, stopping at the end marker or at
// the first attribute that does not fit. `visit` returns false to stop early.
template <class Visit>
void for_each_attribute(std::span<const std::uint8_t> record, Visit&& visit) {
    if (record.size() < 24) return;
    std::size_t limit = record.size();
    if (record.size() >= 28) limit = std::min<std::size_t>(limit, load_u32(record, 24));
    std::size_t at = load_u16(record, 20);
    while (at <= limit && limit - at >= 4) {
        if (load_u32(record, at) == kAttrEnd || limit - at < 8) return;
        const std::uint32_t length = load_u32(record, at + 4);
        if (length < 24 || length > limit - at) return;
        if (!visit(Attribute(record.subspan(at, length)))) return;
        at += length;
    }
}

}  // namespace brisklet::ntfs
