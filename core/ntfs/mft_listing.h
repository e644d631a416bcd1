#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::ntfs {

inline constexpr std::uint8_t kInfoInUse = 0x01;
inline constexpr std::uint8_t kInfoDirectory = 0x02;

// What the table says about one record number; all zero for a record never seen.
struct MftRecordInfo {
    std::uint64_t size = 0;      // allocated bytes of all streams (compressed size when compressed or sparse)
                                 // and of the index clusters (a folder's own blocks)
    std::uint32_t modified = 0;  // Unix seconds
    std::uint8_t flags = 0;      // kInfoInUse, kInfoDirectory

    bool in_use() const { return flags & kInfoInUse; }
    bool directory() const { return flags & kInfoDirectory; }
    bool operator==(const MftRecordInfo&) const = default;
};

// One name of a record: a hard link, or a name found in an extension record (which carries
// its base record's number). The name is UTF-8 text in the listing's name buffer.
struct NameEntry {
    std::uint32_t record = 0;
    std::uint32_t parent = 0;
    std::uint32_t name_offset = 0;  // bytes into the name text
    std::uint32_t name_length = 0;  // bytes

    bool operator==(const NameEntry&) const = default;
};

// A volume's master file table as read: one info per record number and every long name.
struct MftListing {
    std::vector<MftRecordInfo> records;
    std::vector<NameEntry> names;
    std::string name_text;
    std::chrono::microseconds read_time{0};   // until the last piece was in memory
    std::chrono::microseconds parse_time{0};  // summed over the workers

    std::uint64_t record_count = 0;   // data size of $MFT / record size
    std::uint64_t records_read = 0;
    std::uint64_t extent_count = 0;
    std::uint64_t reader_count = 0;
    std::uint64_t worker_count = 0;
    bool bitmap_used = false;

    std::string_view name_of(const NameEntry& entry) const {
        return std::string_view(name_text).substr(entry.name_offset, entry.name_length);
    }
};

}  // namespace brisklet::ntfs
