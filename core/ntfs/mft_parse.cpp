/*
 * Turns one piece of raw file records into table entries written in place, plus names and
 * extension findings gathered into an MftPart. parse_piece checks each record's signature, applies
 * its fixups in the buffer and skips records not marked in use. It then works out the owner: the
 * record itself for a base record, or the masked base reference for an extension record.
 * read_attribute walks the attributes, collecting size, time and names. Findings for an owner
 * inside the piece go straight into its entry; any others are queued as contributions, because
 * that entry belongs to another piece's span.
 */
#include "core/ntfs/mft_parse.h"

#include <limits>

#include "core/little_endian.h"
#include "core/ntfs/file_record.h"
#include "core/ntfs/utf16.h"
#include "core/saturating.h"

namespace brisklet::ntfs {

namespace {

// Record and parent numbers are kept as 32 bits, so anything larger is dropped.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// Fixed part of a $FILE_NAME value: byte 64 holds the name length in UTF-16 units and byte 65 its
// namespace, with the name starting here.
constexpr std::size_t kFileNameHeader = 66;
// Names in this namespace are skipped, so each hard link is listed by its long name only.
constexpr std::uint8_t kDosNameSpace = 2;

// What one record adds to its owner.
struct RecordFindings {
    // Summed over the qualifying attributes of the record.
    std::uint64_t size = 0;
    std::uint32_t modified = 0;
    // Separates "no time found" from a time of 0, so a record without one does not clear the
    // owner's time.
    bool has_time = false;
};

// Needs the header plus 2 bytes per unit; for example, 5 units require 76 bytes. The parent is the
// first 8 bytes masked to a 48-bit record number.
void add_name(std::span<const std::uint8_t> value, std::uint32_t owner, MftPart& part) {
    if (value.size() < kFileNameHeader || value[65] == kDosNameSpace) return;
    const std::size_t units = value[64];
    if (value.size() < kFileNameHeader + 2 * units) return;
    const std::uint64_t parent = load_u64(value, 0) & kRecordNumberMask;
    if (parent > kU32Max) return;
    // The offset is taken before appending, so the length becomes the count of UTF-8 bytes added,
    // which can differ from 2 * units.
    const std::size_t offset = part.text.size();
    append_utf16le_as_utf8(value.subspan(kFileNameHeader, 2 * units), part.text);
    part.names.push_back({owner, static_cast<std::uint32_t>(parent), static_cast<std::uint32_t>(offset),
                          static_cast<std::uint32_t>(part.text.size() - offset)});
}

// Compressed or sparse streams report the clusters they actually hold; others report their full
// allocation.
std::uint64_t stream_size(const Attribute& attribute) {
    if (attribute.flags() & (kAttrFlagCompressed | kAttrFlagSparse)) return attribute.compressed_size();
    return attribute.allocated_size();
}

// Only the segment starting at VCN 0 is counted, so a stream split over several records adds its
// size once.
void read_attribute(const Attribute& attribute, std::uint32_t owner, RecordFindings& found, MftPart& part) {
    switch (attribute.type()) {
    case kAttrStandardInformation: {
        if (attribute.non_resident()) return;
        const auto value = attribute.resident_value();
        if (!value || value->size() < 16) return;
        // The 8 bytes at offset 8 are read as the modified time, hence the 16-byte minimum.
        found.modified = unix_seconds_from_filetime(load_u64(*value, 8));
        found.has_time = true;
        return;
    }
    case kAttrData:
        // The bad-cluster file's stream is as long as the volume but holds nothing.
        if (attribute.non_resident() && attribute.starting_vcn() == 0 && owner != kBadClusterRecord)
            found.size = saturating_add(found.size, stream_size(attribute));
        return;
    case kAttrIndexAllocation:
        // A folder's own blocks: the clusters of its name index, as du counts a folder.
        if (attribute.non_resident() && attribute.starting_vcn() == 0)
            found.size = saturating_add(found.size, attribute.allocated_size());
        return;
    case kAttrFileName: {
        if (attribute.non_resident()) return;
        const auto value = attribute.resident_value();
        if (value) add_name(*value, owner, part);
        return;
    }
    default:
        return;
    }
}

// Only a base record sets the in-use and directory flags; an extension record only adds size and,
// when it has one, replaces the time.
void apply_to_owner(MftRecordInfo& info, const RecordFindings& found, bool is_base, std::uint16_t header_flags) {
    if (is_base) {
        info.flags |= kInfoInUse;
        if (header_flags & kRecordDirectory) info.flags |= kInfoDirectory;
    }
    info.size = saturating_add(info.size, found.size);
    if (found.has_time) info.modified = found.modified;
}

}  // namespace

// For example, filetime 116444736010000000 gives 11644473601 seconds, which becomes 1. Anything
// below 11644473600 seconds gives 0, and results past 2^32 - 1 are clamped.
std::uint32_t unix_seconds_from_filetime(std::uint64_t filetime) {
    constexpr std::uint64_t kEpochOffset = 11'644'473'600;
    const std::uint64_t seconds = filetime / 10'000'000;
    if (seconds < kEpochOffset) return 0;
    return static_cast<std::uint32_t>(std::min(seconds - kEpochOffset, kU32Max));
}

// Slot i holds record first_record + i, and bytes must hold infos.size() records.
void parse_piece(std::span<std::uint8_t> bytes, std::uint32_t record_size, std::uint64_t first_record,
                 std::span<MftRecordInfo> infos, MftPart& part) {
    part.first_record = first_record;
    for (std::size_t slot = 0; slot < infos.size(); ++slot) {
        std::span<std::uint8_t> record = bytes.subspan(slot * record_size, record_size);
        // The fixups change the buffer in place. Failing records leave their entry at all zero.
        if (!has_file_signature(record) || record.size() < 24 || !apply_fixups(record)) continue;
        const std::uint16_t header_flags = record_flags(record);
        if (!(header_flags & kRecordInUse)) continue;

        const std::uint64_t base_reference = record_base_reference(record);
        // A base reference of 0 marks a base record.
        const bool is_base = base_reference == 0;
        const std::uint64_t owner = is_base ? first_record + slot : base_reference & kRecordNumberMask;
        // Owners that do not fit in 32 bits are skipped, since entries and contributions store
        // 32-bit numbers.
        if (owner > kU32Max) continue;

        RecordFindings found;
        for_each_attribute(record, [&](const Attribute& attribute) {
            read_attribute(attribute, static_cast<std::uint32_t>(owner), found, part);
            return true;
        });

        // The unsigned subtraction is guarded by the first test. Outside this range, the entry is
        // in another worker's span and must not be written here.
        if (owner >= first_record && owner - first_record < infos.size()) {
            apply_to_owner(infos[owner - first_record], found, is_base, header_flags);
        } else {
            // Queued findings carry no in-use or directory flag, so they only add size and time.
            part.contributions.push_back({found.has_time ? 1u : 0u, found.modified, found.size,
                                          static_cast<std::uint32_t>(owner)});
        }
    }
}

}  // namespace brisklet::ntfs
