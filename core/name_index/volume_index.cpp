/*
 * Holds one volume's names as one text with a folded copy of equal length, indexed by entries that
 * point into it. insert_name is the single place that updates the record maps (first_entry,
 * more_entries) and the block table, which both the bulk build and append_name go through.
 * Removing a name only marks its entry gone and counts its bytes, so entry indexes and text
 * offsets never shift. Paths are rebuilt by following parents through first_entry up to `top`.
 */
#include "core/name_index/volume_index.h"

#include <algorithm>

#include "core/ntfs/folder_scan.h"

namespace brisklet::names {

// Folds byte by byte, so every offset into `names` also points at the same name in the folded
// text.
std::string fold_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = fold_ascii(c);
    return out;
}

void VolumeIndex::insert_name(const NameEntry& entry) {
    const auto index = static_cast<std::uint32_t>(entries.size());
    entries.push_back(entry);
    // Records never seen before get kNone until a name arrives.
    if (entry.record >= first_entry.size()) first_entry.resize(std::size_t{entry.record} + 1, kNone);
    // A record's first name goes to first_entry; any further names (other links) go to
    // more_entries in the order they came.
    if (first_entry[entry.record] == kNone) first_entry[entry.record] = index;
    else more_entries[entry.record].push_back(index);
    // Each text block gets the first entry whose name reaches past the block's start, which is
    // where entry_holding begins its walk for an offset in that block.
    const std::uint64_t end = std::uint64_t{entry.name_offset} + entry.name_length;
    while (std::uint64_t{block_entry.size()} * kTextBlock < end) block_entry.push_back(index);
}

std::uint32_t VolumeIndex::entry_holding(std::uint32_t from, std::size_t offset) const {
    // Starts from the block's entry or from `from`, whichever is later, so a caller moving forward
    // through the text never walks back.
    std::uint32_t at = std::max(from, block_entry[offset / kTextBlock]);
    while (at + 1 < entries.size() && entries[at + 1].name_offset <= offset) ++at;
    return at;
}

void VolumeIndex::remove_record(std::uint32_t record) {
    const auto mark_gone = [&](std::uint32_t index) {
        entries[index].parent = kNone;
        gone_bytes += entries[index].name_length;
    };
    // The maps drop the record, so has_live_name and path_below_top no longer find it; the entries
    // stay in place, with parent kNone.
    if (record < first_entry.size() && first_entry[record] != kNone) {
        mark_gone(first_entry[record]);
        first_entry[record] = kNone;
    }
    const auto more = more_entries.find(record);
    if (more == more_entries.end()) return;
    for (const std::uint32_t index : more->second) mark_gone(index);
    more_entries.erase(more);
}

void VolumeIndex::remove_entry(std::uint32_t index) {
    NameEntry& entry = entries[index];
    // An entry already gone is left alone, so its bytes are not counted twice.
    if (entry.parent == kNone) return;
    entry.parent = kNone;
    gone_bytes += entry.name_length;
    const std::uint32_t record = entry.record;
    const auto more = more_entries.find(record);
    if (first_entry[record] == index) {
        first_entry[record] = kNone;
        if (more == more_entries.end()) return;
        // When the first name goes, the record's earliest remaining name takes its place in
        // first_entry.
        first_entry[record] = more->second.front();
        more->second.erase(more->second.begin());
    } else if (more != more_entries.end()) {
        std::erase(more->second, index);
    }
    if (more != more_entries.end() && more->second.empty()) more_entries.erase(more);
}

bool VolumeIndex::fits(std::uint32_t record, std::size_t length) const {
    // length is checked before `bound - length` so the subtraction cannot wrap.
    return record < bound && entries.size() < bound && length <= bound && names.size() <= bound - length;
}

bool VolumeIndex::append_name(std::uint32_t record, std::uint32_t parent, std::string_view name) {
    if (!fits(record, name.size())) return false;
    const auto offset = static_cast<std::uint32_t>(names.size());
    names += name;
    // The folded copy grows with the text so the two stay the same length.
    for (const char c : name) folded_names += fold_ascii(c);
    insert_name({record, parent, offset, static_cast<std::uint32_t>(name.size())});
    // Rebuilding here keeps the names that the order does not yet list, which every search checks
    // one by one, within the limit stale allows.
    if (order.stale(entries.size())) order.rebuild(entries, folded_names);
    return true;
}

bool VolumeIndex::has_live_name(std::uint32_t record, std::uint32_t parent, std::string_view name) const {
    const auto matches = [&](std::uint32_t index) {
        return entries[index].parent == parent && name_of(entries[index]) == name;
    };
    if (record >= first_entry.size() || first_entry[record] == kNone) return false;
    if (matches(first_entry[record])) return true;
    const auto more = more_entries.find(record);
    return more != more_entries.end() && std::any_of(more->second.begin(), more->second.end(), matches);
}

std::optional<std::string> VolumeIndex::path_below_top(std::uint32_t entry) const {
    std::vector<std::string_view> chain;
    for (std::uint32_t at = entry;;) {
        const NameEntry& e = entries[at];
        // Gives up on chains that are too long, that run through system records or the extend
        // record, or that reach a gone entry.
        if (chain.size() == kMaxPathNames || e.record < kFirstUserRecord || e.parent == kNone ||
            e.parent == kExtendRecord)
            return std::nullopt;
        chain.push_back(name_of(e));
        // Reaching `top` ends the walk; this check comes before the root check, so a top of
        // kRootRecord still works.
        if (e.parent == top) break;
        // A mount that shows one folder of the volume: names outside it are never reached.
        if (e.parent == kRootRecord) return std::nullopt;
        // A parent with no live name cannot be named, so the path is dropped.
        if (e.parent >= first_entry.size() || first_entry[e.parent] == kNone) return std::nullopt;
        at = first_entry[e.parent];
    }
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out += '/';
        out += *it;
    }
    return out;
}

std::string VolumeIndex::path_text(std::string_view below_top) const {
    std::string out = root;
    // A root of "D:" gives "D:/a/b", and a root of "D:/" gives the same path.
    if (out.empty() || out.back() != '/') out += '/';
    out += below_top;
    return out;
}

std::optional<std::uint32_t> resolve_top(const ntfs::MftListing& listing, std::string_view shown_folder) {
    const auto components = ntfs::split_drive_path(shown_folder);
    if (!components) return std::nullopt;
    // No components means the whole volume is shown, from its root.
    if (components->empty()) return kRootRecord;
    const ntfs::ChildIndex children = ntfs::build_child_index(listing);
    auto record = ntfs::resolve_folder(listing, children, *components);
    if (!record) return std::nullopt;
    return *record;
}

std::shared_ptr<VolumeIndex> index_from_listing(const ntfs::MftListing& listing, std::string root,
                                                std::uint32_t top, std::uint64_t bound) {
    auto index = std::make_shared<VolumeIndex>();
    index->root = std::move(root);
    index->top = top;
    index->bound = bound;
    // Returns nullptr when the records or any name would go past `bound`; the caller gets no index
    // at all.
    if (listing.records.size() > bound) return nullptr;
    index->first_entry.assign(listing.records.size(), kNone);
    index->entries.reserve(listing.names.size());
    index->names.reserve(listing.name_text.size());
    for (const NameEntry& name : listing.names) {
        // The root's own name is skipped, and so are names of records out of range or not in use.
        if (name.record == kRootRecord) continue;
        if (name.record >= listing.records.size() || !listing.records[name.record].in_use()) continue;
        const std::string_view text = listing.name_of(name);
        if (!index->fits(name.record, text.size())) return nullptr;
        const auto offset = static_cast<std::uint32_t>(index->names.size());
        index->names += text;
        index->insert_name({name.record, name.parent, offset, name.name_length});
    }
    // The folded text is made in one pass at the end, and the order is built over all entries, so
    // a new index has no unlisted names.
    index->folded_names = fold_ascii(index->names);
    index->order.rebuild(index->entries, index->folded_names);
    return index;
}

}  // namespace brisklet::names
