#include "modules/disk_usage/walk.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/text.h"
#include "platform/byte_source.h"
#include "platform/folder_walk.h"

namespace brisklet::modules::disk_usage {

namespace {

using platform::OpenFolder;
using platform::WalkEntry;

constexpr std::size_t kInSmallSum = std::numeric_limits<std::size_t>::max();

std::uint64_t unix_seconds(std::int64_t seconds) { return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds); }

// What an entry adds: its blocks on disk, as du counts them, or its length for logical sizes.
std::uint64_t entry_size(const WalkContext& context, const WalkEntry& entry) {
    return context.logical_sizes ? entry.size : entry.allocated;
}

// A file met under one of its several names; the walk keeps one name per inode.
struct HardLink {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t folder_inode = 0;
    std::string raw_name;
    scan::RawFolder* folder = nullptr;
    std::size_t file_index = kInSmallSum;
    std::uint64_t size = 0;
};

struct Walk;

// An open folder descriptor counted against the walk's budget.
struct Descriptor {
    Descriptor(Walk& walk, OpenFolder folder);
    ~Descriptor();
    Walk& walk;
    OpenFolder folder;
};

struct Walk {
    explicit Walk(WalkContext& c) : context(c) {}
    WalkContext& context;
    std::uint64_t device = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> never_entered;  // (device, inode)
    std::atomic<std::int64_t> descriptors_left{0};
    tbb::task_group group;
    std::mutex links_lock;
    std::vector<HardLink> links;
};

Descriptor::Descriptor(Walk& w, OpenFolder f) : walk(w), folder(std::move(f)) {}
Descriptor::~Descriptor() { walk.descriptors_left.fetch_add(1, std::memory_order_relaxed); }

// A folder waiting for a worker: opened by its parent while descriptors were to spare, else
// reached through the parent's descriptor, which stays open only until this one is open.
struct Pending {
    scan::RawFolder* slot = nullptr;
    std::string raw_name;
    std::uint64_t inode = 0;
    std::shared_ptr<Descriptor> own;
    std::shared_ptr<Descriptor> parent;
    bool open_failed = false;
};

std::shared_ptr<Descriptor> take_descriptor(Walk& walk, OpenFolder folder) {
    walk.descriptors_left.fetch_sub(1, std::memory_order_relaxed);
    return std::make_shared<Descriptor>(walk, std::move(folder));
}

bool is_never_entered(const Walk& walk, const WalkEntry& entry) {
    return std::find(walk.never_entered.begin(), walk.never_entered.end(), std::pair{entry.device, entry.inode}) !=
           walk.never_entered.end();
}

void walk_one(Walk& walk, Pending pending);

void schedule(Walk& walk, Pending pending) {
    // The pool calls tasks as const: each run gets its own copy of the handles.
    walk.group.run([&walk, pending = std::move(pending)] { walk_one(walk, pending); });
}

void walk_one(Walk& walk, Pending pending) {
    scan::RawFolder& out = *pending.slot;
    WalkContext& context = walk.context;
    if (context.cancel.load(std::memory_order_relaxed)) return;

    std::shared_ptr<Descriptor> self = std::move(pending.own);
    if (!self) {
        if (pending.open_failed || !pending.parent) {
            out.denied = true;
            return;
        }
        SysResult<OpenFolder> opened = pending.parent->folder.open_child(pending.raw_name);
        pending.parent.reset();
        if (!opened.ok()) {
            out.denied = true;
            return;
        }
        self = take_descriptor(walk, opened.take_value());
    }

    thread_local std::vector<WalkEntry> entries;
    entries.clear();
    if (!self->folder.list(entries).ok()) {
        out.denied = true;
        return;
    }

    std::vector<std::size_t> subfolders;
    std::uint64_t total = 0;
    std::uint64_t counted = 0;
    std::vector<HardLink> links;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        WalkEntry& entry = entries[i];
        std::uint64_t size = entry_size(context, entry);
        if (entry.type == WalkEntry::Type::folder) {
            const bool elsewhere = entry.device != walk.device || entry.mount_root || is_never_entered(walk, entry);
            if (!elsewhere) {
                // The subfolder's own blocks are counted here, where it is listed, so a folder
                // that cannot be opened still has them.
                subfolders.push_back(i);
                total += size;
                continue;
            }
            size = 0;  // a mount point: what lies below belongs to another file system
        }
        total += size;
        ++counted;
        std::size_t file_index = kInSmallSum;
        if (size < context.small_file_limit) {
            out.small_size += size;
            out.small_count += 1;
        } else {
            file_index = out.files.size();
            out.files.push_back({entry.name, size, unix_seconds(entry.modified)});
        }
        if (entry.links > 1 && entry.type != WalkEntry::Type::folder)
            links.push_back({entry.device, entry.inode, pending.inode, entry.name, &out, file_index, size});
    }
    context.progress.files.fetch_add(counted, std::memory_order_relaxed);
    context.progress.bytes.fetch_add(total, std::memory_order_relaxed);
    context.progress.dirs.fetch_add(1, std::memory_order_relaxed);
    if (!links.empty()) {
        std::lock_guard lock(walk.links_lock);
        for (HardLink& link : links) walk.links.push_back(std::move(link));
    }

    out.folders.resize(subfolders.size());
    for (std::size_t n = 0; n < subfolders.size(); ++n) {
        WalkEntry& entry = entries[subfolders[n]];
        scan::RawFolder& slot = out.folders[n];
        slot.name = entry.name;
        slot.modified = unix_seconds(entry.modified);
        slot.own_size = entry_size(context, entry);
        Pending child;
        child.slot = &slot;
        child.inode = entry.inode;
        if (walk.descriptors_left.load(std::memory_order_relaxed) > 0) {
            SysResult<OpenFolder> opened = self->folder.open_child(entry.name);
            if (opened.ok()) {
                child.own = take_descriptor(walk, opened.take_value());
            } else {
                child.open_failed = true;
            }
        } else {
            child.raw_name = std::move(entry.name);
            child.parent = self;
        }
        schedule(walk, std::move(child));
    }
}

// Keeps one name of every inode met more than once: the least (folder inode, name), which does
// not depend on the order the workers happened to list the folders in.
void count_hard_links_once(Walk& walk) {
    auto& links = walk.links;
    std::sort(links.begin(), links.end(), [](const HardLink& a, const HardLink& b) {
        return std::tie(a.device, a.inode, a.folder_inode, a.raw_name) <
               std::tie(b.device, b.inode, b.folder_inode, b.raw_name);
    });
    std::vector<std::pair<scan::RawFolder*, std::size_t>> dropped_files;
    for (std::size_t i = 1; i < links.size(); ++i) {
        const HardLink& link = links[i];
        if (link.device != links[i - 1].device || link.inode != links[i - 1].inode) continue;
        auto& progress = walk.context.progress;
        progress.files.fetch_sub(1, std::memory_order_relaxed);
        progress.bytes.fetch_sub(link.size, std::memory_order_relaxed);
        if (link.file_index == kInSmallSum) {
            link.folder->small_size -= link.size;
            link.folder->small_count -= 1;
        } else {
            dropped_files.emplace_back(link.folder, link.file_index);
        }
    }
    // Later positions first, so earlier ones stay valid.
    std::sort(dropped_files.begin(), dropped_files.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    for (const auto& [folder, index] : dropped_files) folder->files.erase(folder->files.begin() + index);
}

}  // namespace

Result<WalkRoot> open_walk_root(const std::filesystem::path& root) {
    const std::string text = utf8_lossy(root.native());
    const SysResult<WalkEntry> entry = platform::stat_path(root);
    if (!entry.ok())
        return Message("error.disk.cannot_open")
            .with("path", text)
            .with("detail", platform::os_error_text(entry.error().code));
    if (entry->type != WalkEntry::Type::folder) return Message("error.disk.not_a_directory").with("path", text);
    return WalkRoot{unix_seconds(entry->modified)};
}

scan::RawFolder walk_folder_tree(const std::filesystem::path& path, std::string name, std::uint64_t modified,
                                 WalkContext& context) {
    scan::RawFolder top;
    top.name = std::move(name);
    top.modified = modified;
    if (context.cancel.load()) return top;

    Walk walk(context);
    SysResult<OpenFolder> root = OpenFolder::open_path(path);
    const SysResult<WalkEntry> self_stat = root.ok() ? root->stat_self() : root.error();
    if (!self_stat.ok()) {
        top.denied = true;
        return top;
    }
    const WalkEntry& self = *self_stat;
    walk.device = self.device;
    top.own_size = entry_size(context, self);
    context.progress.bytes.fetch_add(top.own_size, std::memory_order_relaxed);
    for (const char* special : {"/proc", "/sys", "/dev"}) {
        if (const auto entry = platform::stat_path(special); entry.ok())
            walk.never_entered.emplace_back(entry->device, entry->inode);
    }
    // A quarter of the descriptors the process may hold, so its other work keeps some.
    walk.descriptors_left = static_cast<std::int64_t>(std::max<std::uint64_t>(8, platform::open_file_limit() / 4));

    Pending first;
    first.slot = &top;
    first.inode = self.inode;
    first.own = take_descriptor(walk, root.take_value());
    tbb::task_arena arena(context.threads == 0 ? tbb::task_arena::automatic : static_cast<int>(context.threads));
    arena.execute([&] {
        schedule(walk, std::move(first));
        walk.group.wait();
    });
    if (!context.cancel.load()) count_hard_links_once(walk);
    return top;
}

}  // namespace brisklet::modules::disk_usage
