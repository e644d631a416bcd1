#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/ntfs/mft_listing.h"

namespace brisklet::ntfs {

// Size and time found in a record whose owner lies outside the piece being parsed; applied
// to the owner once every piece is in.
struct ExtensionContribution {
    std::uint32_t has_time = 0;
    std::uint32_t modified = 0;
    std::uint64_t size = 0;
    std::uint32_t base_record = 0;
};

// What one worker makes of one piece besides the record infos it writes in place.
struct MftPart {
    std::uint64_t first_record = 0;
    std::vector<NameEntry> names;  // offsets into `text`
    std::string text;
    std::vector<ExtensionContribution> contributions;
};

// Unix seconds of an NTFS time (100 ns units since 1601), 0 before 1970, at most 2^32 - 1.
std::uint32_t unix_seconds_from_filetime(std::uint64_t filetime);

// Parses the records of one piece. `bytes` holds infos.size() records of `record_size` bytes
// and is fixed up in place; `infos` are the table entries of those records.
void parse_piece(std::span<std::uint8_t> bytes, std::uint32_t record_size, std::uint64_t first_record,
                 std::span<MftRecordInfo> infos, MftPart& part);

}  // namespace brisklet::ntfs
