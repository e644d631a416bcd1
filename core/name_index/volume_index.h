#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/name_index/name_order.h"
#include "core/ntfs/mft_listing.h"
#include "platform/ntfs_drives.h"

namespace brisklet::names {

using ntfs::NameEntry;

// "No entry" in the entry and record tables, and the parent of a name that is gone.
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;
inline constexpr std::uint32_t kRootRecord = 5;
inline constexpr std::uint32_t kExtendRecord = 11;
// Records below this number are the file system's own files.
inline constexpr std::uint32_t kFirstUserRecord = 16;
// Longest chain of names a path may have.
inline constexpr std::size_t kMaxPathNames = 1024;
// The text is split in blocks of this many bytes for `block_entry`.
inline constexpr std::uint32_t kTextBlock = 256;
// Offsets, lengths, entry indices and record numbers stay below this; tests make it small.
inline constexpr std::uint64_t kIndexBound = 0xFFFFFFFF;

// ASCII A-Z to a-z; every other byte unchanged, so offsets stay the same.
inline char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string fold_ascii(std::string_view text);

// Every name of one mounted NTFS volume with its record and parent, in one append-only text.
// Entries are in the order the names were added, so their offsets ascend. Guarded by `lock`:
// the change follower takes it once per batch, a search for its whole scan of the volume.
struct VolumeIndex {
    std::string root;                    // the mount point: paths start here
    // The volume the names were read from, held open; none for an index made from a listing.
    std::shared_ptr<const platform::HeldVolume> volume;
    std::uint32_t top = kRootRecord;     // the volume's folder shown at the mount point
    std::uint64_t bound = kIndexBound;

    mutable std::mutex lock;
    std::vector<NameEntry> entries;
    std::string names;         // stored case
    std::string folded_names;  // ASCII-folded, same offsets
    std::vector<std::uint32_t> first_entry;  // per record: its first live entry, or kNone
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> more_entries;  // further live names
    std::uint64_t gone_bytes = 0;  // text of names marked gone
    // Per block of the text, the entry holding its first byte: a scan finds the entry of a
    // match from there instead of searching the entries.
    std::vector<std::uint32_t> block_entry;
    NameOrder order;               // made with the index, again as appended names pile up

    std::string_view name_of(const NameEntry& entry) const {
        return std::string_view(names).substr(entry.name_offset, entry.name_length);
    }
    std::string_view folded_name_of(const NameEntry& entry) const {
        return std::string_view(folded_names).substr(entry.name_offset, entry.name_length);
    }

    // Appends `entry` (its text already in `names`, right after the previous entry's) and links
    // it as a live name of its record.
    void insert_name(const NameEntry& entry);
    // The entry whose text holds `offset` (the last one starting at or before it), searching
    // forward from entry `from`.
    std::uint32_t entry_holding(std::uint32_t from, std::size_t offset) const;
    // Marks every live name of `record` gone.
    void remove_record(std::uint32_t record);
    // Marks one live entry gone; the record's other names stay.
    void remove_entry(std::uint32_t index);

    // True when one more name of `length` bytes for `record` keeps every offset, length, entry
    // index and record number below the bound.
    bool fits(std::uint32_t record, std::size_t length) const;
    // Appends a name's text (stored and folded) and inserts it; false, changing nothing, when
    // it does not fit.
    bool append_name(std::uint32_t record, std::uint32_t parent, std::string_view name);
    // Whether `record` has a live name `name` (byte for byte) in `parent`.
    bool has_live_name(std::uint32_t record, std::uint32_t parent, std::string_view name) const;
    // True once the text of gone names outweighs the text of live ones.
    bool mostly_gone() const { return gone_bytes > names.size() - gone_bytes; }

    // Names from below the top folder down to `entry`, joined by "/"; nothing when the chain
    // is broken, too long, leaves the top folder or passes a file system record or $Extend.
    std::optional<std::string> path_below_top(std::uint32_t entry) const;
    // The mount point followed by the path below it.
    std::string path_text(std::string_view below_top) const;
};

// The record of the volume's folder shown at a mount ("/" for the whole volume); nothing when
// the listing has no such folder.
std::optional<std::uint32_t> resolve_top(const ntfs::MftListing& listing, std::string_view shown_folder);

// An index of the listing's names of in-use records, leaving out the root's own name; `top`
// is the record shown at `root`. Nothing when the listing does not fit the bound.
std::shared_ptr<VolumeIndex> index_from_listing(const ntfs::MftListing& listing, std::string root,
                                                std::uint32_t top, std::uint64_t bound = kIndexBound);

}  // namespace brisklet::names
