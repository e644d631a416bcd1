/*
 * Builds a folder tree for a path on a mounted NTFS volume from the volume's MFT listing.
 * scan_folder_from_mft checks the path and drive, maps the path onto the volume's own folders,
 * opens the volume and its readers, and hands them to scan_opened_volume. That function reads the
 * listing, builds a ChildIndex, resolves the folder's record and calls build_folder_tree.
 * TreeBuilder walks the child index depth-first with an explicit stack, counts each file record
 * once, and adds files, bytes and folders to the shared ScanProgress, whose step times record each
 * phase.
 */
#include "core/ntfs/folder_scan.h"

#include <algorithm>
#include <chrono>

#include "core/little_endian.h"
#include "core/ntfs/file_record.h"
#include "core/ntfs/name_case.h"
#include "core/ntfs/ntfs_error.h"
#include "core/saturating.h"
#include "platform/ntfs_drives.h"

namespace brisklet::ntfs {

namespace {

// Zero or negative durations read as 0 ms. For example, 2500 µs gives 2.
std::uint64_t whole_millis(std::chrono::microseconds time) {
    return time.count() > 0 ? static_cast<std::uint64_t>(time.count()) / 1000 : 0;
}

const MftRecordInfo* info_of(const MftListing& listing, std::uint64_t record) {
    return record < listing.records.size() ? &listing.records[record] : nullptr;
}

// Allocated on first use, so only folders holding names of hard-linked files carry the extra list.
scan::LinkedNames& links_of(scan::RawFolder& folder) {
    if (!folder.links) folder.links = std::make_unique<scan::LinkedNames>();
    return *folder.links;
}

struct PendingFolder {
    scan::RawFolder* folder;
    std::uint32_t record;
};

struct SubfolderFound {
    std::string name;
    std::uint32_t record;
    std::uint64_t modified;
};

// Depth-first builder; the stack replaces recursion, so a volume's nesting never reaches the
// call stack.
class TreeBuilder {
public:
    // names_ counts the names of each in-use, non-directory record and stops at 2, because fill
    // only asks whether there is more than one. The cap also keeps the byte counter from wrapping.
    TreeBuilder(const MftListing& listing, const ChildIndex& index, std::uint64_t small_file_limit,
                scan::ScanProgress& progress, const std::atomic<bool>& cancel)
        : listing_(listing), index_(index), limit_(small_file_limit), progress_(progress), cancel_(cancel),
          folder_seen_(listing.records.size()), file_seen_(listing.records.size()), names_(listing.records.size()) {
        for (const NameEntry& entry : listing.names) {
            const MftRecordInfo* info = info_of(listing, entry.record);
            if (info && info->in_use() && !info->directory() && names_[entry.record] < 2) ++names_[entry.record];
        }
    }

    void build(scan::RawFolder& top, std::uint32_t record) {
        std::vector<PendingFolder> stack{{&top, record}};
        while (!stack.empty()) {
            const PendingFolder next = stack.back();
            stack.pop_back();
            // Once cancelled, popped folders are dropped without filling, so they stay empty while
            // the stack drains.
            if (cancel_.load(std::memory_order_relaxed)) continue;
            // A directory reached a second time, by a cycle or a further name, is filled only
            // once. The bounds check also keeps fill's reads of index_.offsets[record + 1] inside
            // the array.
            if (next.record >= folder_seen_.size() || folder_seen_[next.record]) continue;
            folder_seen_[next.record] = 1;
            fill(*next.folder, next.record, stack);
        }
    }

    std::uint64_t extra_hard_links() const { return extra_hard_links_; }

private:
    void fill(scan::RawFolder& folder, std::uint32_t record, std::vector<PendingFolder>& stack) {
        std::vector<SubfolderFound> subfolders;
        if (const MftRecordInfo* self = info_of(listing_, record)) folder.own_size = self->size;
        std::uint64_t bytes = folder.own_size;
        for (std::uint32_t i = index_.offsets[record]; i < index_.offsets[record + 1]; ++i) {
            const NameEntry& entry = listing_.names[index_.children[i]];
            const MftRecordInfo* info = info_of(listing_, entry.record);
            // Skips a record listed as its own child, and names whose record is out of range or
            // not in use.
            if (entry.record == record || !info || !info->in_use()) continue;
            if (info->directory()) {
                subfolders.push_back({std::string(listing_.name_of(entry)), entry.record, info->modified});
                continue;
            }
            // A file record already counted under another name adds no size. It is listed in
            // `elsewhere` instead.
            if (file_seen_[entry.record]) {
                ++extra_hard_links_;
                links_of(folder).elsewhere.push_back(
                    {std::string(listing_.name_of(entry)), info->size, info->modified, entry.record});
                continue;
            }
            file_seen_[entry.record] = 1;
            // Files with more than one name are noted at the first name met, the one that counts
            // their size.
            if (names_[entry.record] > 1) links_of(folder).counted.push_back(entry.record);
            bytes = saturating_add(bytes, info->size);
            // The file system's own files are always named, so that they can be told apart.
            if (info->size < limit_ && entry.record >= kFirstUserRecord) {
                // Small user files are folded into a count and a total instead of being listed.
                // Records below kFirstUserRecord are listed whatever their size.
                folder.small_size = saturating_add(folder.small_size, info->size);
                ++folder.small_count;
            } else {
                folder.files.push_back({std::string(listing_.name_of(entry)), info->size, info->modified});
            }
        }
        progress_.files.fetch_add(folder.small_count + folder.files.size(), std::memory_order_relaxed);
        progress_.bytes.fetch_add(bytes, std::memory_order_relaxed);
        progress_.dirs.fetch_add(1, std::memory_order_relaxed);

        // Sized once: the stack keeps pointers to these entries.
        folder.folders.resize(subfolders.size());
        for (std::size_t i = 0; i < subfolders.size(); ++i) {
            folder.folders[i].name = std::move(subfolders[i].name);
            folder.folders[i].modified = subfolders[i].modified;
        }
        // Pushed in reverse, so the first subfolder is popped, and filled, first.
        for (std::size_t i = subfolders.size(); i-- > 0;) stack.push_back({&folder.folders[i], subfolders[i].record});
    }

    const MftListing& listing_;
    const ChildIndex& index_;
    std::uint64_t limit_;
    scan::ScanProgress& progress_;
    const std::atomic<bool>& cancel_;
    // One byte per record. folder_seen_ marks directories already filled, and file_seen_ marks
    // files already counted.
    std::vector<std::uint8_t> folder_seen_;
    std::vector<std::uint8_t> file_seen_;
    std::vector<std::uint8_t> names_;  // a file record's names, up to 2
    std::uint64_t extra_hard_links_ = 0;
};

// Times are converted to whole milliseconds, while the counts are copied as they are.
void append_mft_steps(scan::StepTimes& steps, const MftListing& listing) {
    steps.append({{"read_mft", whole_millis(listing.read_time)},
                  {"parse_mft", whole_millis(listing.parse_time)},
                  {"count_mft_records", listing.record_count},
                  {"count_mft_records_read", listing.records_read},
                  {"count_mft_extents", listing.extent_count},
                  {"count_mft_readers", listing.reader_count},
                  {"count_mft_workers", listing.worker_count},
                  {"count_mft_bitmap", listing.bitmap_used ? 1u : 0u}});
}

}  // namespace

// For example, "/a//b/" gives ["a", "b"], and "/" gives no components, the volume root. When no
// further '/' is found, min turns npos into the path's end.
std::optional<std::vector<std::string>> split_drive_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> components;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view piece = path.substr(at, end - at);
        if (piece == "." || piece == "..") return std::nullopt;
        if (!piece.empty()) components.emplace_back(piece);
        at = end + 1;
    }
    return components;
}

bool is_ntfs_name_component(std::string_view component) {
    return component.find_first_of("\\:*?\"<>|") == std::string_view::npos;
}

// A counting sort. The first pass counts each parent's names into offsets[parent + 1]; the prefix
// sum turns the counts into starting positions; the second pass places each name's index at its
// parent's next free slot. For example, parents 5, 3, 5 give children of 3 = [1] and children of 5
// = [0, 2], in name order. Names whose parent is out of range are left out.
ChildIndex build_child_index(const MftListing& listing) {
    const std::size_t records = listing.records.size();
    ChildIndex index;
    index.offsets.assign(records + 1, 0);
    for (const NameEntry& entry : listing.names)
        if (entry.parent < records) ++index.offsets[entry.parent + std::size_t{1}];
    for (std::size_t r = 0; r < records; ++r) index.offsets[r + 1] += index.offsets[r];

    // The starting position of each record, advanced as its children are placed.
    std::vector<std::uint32_t> next(index.offsets.begin(), index.offsets.end() - 1);
    index.children.resize(index.offsets.back());
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
        const std::uint32_t parent = listing.names[i].parent;
        if (parent < records) index.children[next[parent]++] = static_cast<std::uint32_t>(i);
    }
    return index;
}

Result<std::uint32_t> resolve_folder(const MftListing& listing, const ChildIndex& index,
                                     std::span<const std::string> components, std::vector<std::string>* names) {
    // The walk starts at the root record, so empty components resolve to the root itself.
    std::uint32_t current = kRootRecord;
    if (names) names->clear();
    for (const std::string& component : components) {
        // Checked before index.offsets[current + 1] is read.
        if (current >= listing.records.size()) return failure("folder not found");
        const std::u16string wanted = upper_case_key(component);
        const NameEntry* exact = nullptr;
        const NameEntry* folded = nullptr;
        // The scan stops at the first exact spelling. Among case-insensitive matches, only the
        // first is kept.
        for (std::uint32_t i = index.offsets[current]; i < index.offsets[current + 1] && !exact; ++i) {
            const NameEntry& entry = listing.names[index.children[i]];
            const MftRecordInfo* info = info_of(listing, entry.record);
            if (entry.record == current || !info || !info->in_use() || !info->directory()) continue;
            if (listing.name_of(entry) == component) {
                exact = &entry;
            } else if (!folded && upper_case_key(listing.name_of(entry)) == wanted) {
                folded = &entry;
            }
        }
        const NameEntry* found = exact ? exact : folded;
        if (!found) return failure("folder not found");
        if (names) names->emplace_back(listing.name_of(*found));
        current = found->record;
    }
    return current;
}

scan::RawFolder build_folder_tree(const MftListing& listing, const ChildIndex& index, std::uint32_t record,
                            std::string name, std::uint64_t small_file_limit, scan::ScanProgress& progress,
                            const std::atomic<bool>& cancel, std::uint64_t& extra_hard_links) {
    scan::RawFolder top;
    top.name = std::move(name);
    const MftRecordInfo* info = info_of(listing, record);
    top.modified = info ? info->modified : 0;
    TreeBuilder builder(listing, index, small_file_limit, progress, cancel);
    builder.build(top, record);
    extra_hard_links += builder.extra_hard_links();
    return top;
}

Result<scan::RawFolder> scan_opened_volume(std::vector<std::unique_ptr<platform::ByteSource>> readers,
                                     std::string_view name, std::span<const std::string> components,
                                     std::uint64_t small_file_limit, scan::ScanProgress& progress,
                                     const std::atomic<bool>& cancel, scan::StepTimes::Instant start,
                                     MftReadOptions options, std::vector<std::string>* names) {
    const auto count_read = [&progress](std::uint64_t read, std::uint64_t) {
        progress.files.store(read, std::memory_order_relaxed);
    };
    MftListing listing = TRY(read_volume_mft(readers, cancel, count_read, options));
    // The readers are closed as soon as the listing holds what is needed.
    readers.clear();

    const auto mft_done = progress.steps.record("mft_total", start);
    append_mft_steps(progress.steps, listing);
    progress.files.store(0, std::memory_order_relaxed);

    const ChildIndex index = build_child_index(listing);
    const std::uint32_t folder = TRY(resolve_folder(listing, index, components, names));
    // Each step is timed from the end of the one before: mft_done begins the indexing step, and
    // `indexed` begins tree building.
    const auto indexed = progress.steps.record("index_folders", mft_done);

    std::uint64_t extra_hard_links = 0;
    scan::RawFolder tree = build_folder_tree(listing, index, folder, std::string(name), small_file_limit, progress,
                                       cancel, extra_hard_links);
    progress.steps.append({{"count_extra_hard_links", extra_hard_links}});
    progress.steps.record("build_raw_tree", indexed);
    return tree;
}

Result<scan::RawFolder> scan_folder_from_mft(std::string_view path, std::uint64_t small_file_limit,
                                       scan::ScanProgress& progress, const std::atomic<bool>& cancel,
                                       const VolumeGate& gate, std::string* spelled) {
    const auto components = split_drive_path(path);
    if (!components) return failure("not a local folder");
    // The lookup distinguishes a drive not answering, one not looked at yet, and one that is not
    // local NTFS. Each gets its own refusal.
    const platform::NtfsDriveLook looked = platform::look_for_ntfs_drive(path);
    if (looked.look == platform::Look::not_known)
        return refused(platform::Refusal::not_answering, "the drive is not answering");
    if (looked.look == platform::Look::not_looked_at)
        return refused(platform::Refusal::not_looked_at, "the drive was not looked at yet");
    if (!looked.drive) return refused(platform::Refusal::not_ntfs, "not a local NTFS disk");
    const platform::NtfsDrive* drive = &*looked.drive;

    // The folder as the volume knows it: the mounted folder of the volume, then what lies
    // below the mount point.
    std::vector<std::string> inside = split_drive_path(drive->root).value_or(std::vector<std::string>{});
    // The first shown_depth matched names spell the volume's mounted folder, not the mount point.
    // They are skipped when spelling the path below.
    const std::size_t shown_depth = inside.size();
    const std::size_t mount_depth = split_drive_path(drive->mount_point).value_or(std::vector<std::string>{}).size();
    // Path components past the mount point are appended to the volume's mounted folder. For
    // example, with root "/", mount "/mnt/d" and path "/mnt/d/Docs", inside becomes ["Docs"]. min
    // covers a path no deeper than the mount point.
    for (std::size_t i = std::min(mount_depth, components->size()); i < components->size(); ++i)
        inside.push_back((*components)[i]);
    // Names NTFS cannot hold are refused before the volume is opened.
    if (!std::all_of(inside.begin(), inside.end(), is_ntfs_name_component)) return failure("not a local folder");

    const auto start = scan::StepTimes::Clock::now();
    const platform::OpenedVolume volume = platform::open_drive_volume(*drive);
    if (!volume.volume) return refused(volume.refusal, platform::os_error_text(volume.error));
    // A denied gate yields an empty, denied top folder rather than a failure, and the MFT is not
    // read.
    if (gate && !gate(*volume.volume)) {
        scan::RawFolder denied;
        denied.name = std::string(path);
        denied.denied = true;
        return denied;
    }
    platform::OpenedReaders opened = platform::open_volume_readers(volume.volume->fd());
    if (opened.readers.empty()) return failure(platform::os_error_text(opened.error));
    std::vector<std::string> names;
    auto tree = scan_opened_volume(std::move(opened.readers), path, inside, small_file_limit, progress, cancel, start,
                                   {}, &names);
    if (tree.ok() && spelled) {
        *spelled = drive->mount_point;
        for (std::size_t i = shown_depth; i < names.size(); ++i) {
            // A separator is added unless the text already ends with '/', as a mount point of "/"
            // does.
            if (spelled->empty() || spelled->back() != '/') spelled->push_back('/');
            *spelled += names[i];
        }
    }
    return tree;
}

}  // namespace brisklet::ntfs
