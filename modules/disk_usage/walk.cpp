#include "modules/disk_usage/walk.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/bounded_workers.h"
#include "platform/byte_source.h"
#include "platform/folder_walk.h"
#include "platform/path_text.h"
#include "platform/worker_thread.h"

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

using Walk = TreeWalk::State;

// An open folder descriptor counted against the walk's budget.
struct Descriptor {
    Descriptor(Walk& walk, OpenFolder folder);
    ~Descriptor();
    Walk& walk;
    OpenFolder folder;
};

// A folder waiting for a reader: opened by its parent while descriptors were to spare, else
// reached through the parent's descriptor, which stays open only until this one is open.
struct Pending {
    scan::RawFolder* slot = nullptr;
    std::string path;  // named when its read does not answer
    std::string raw_name;
    std::uint64_t inode = 0;
    bool root = false;
    std::shared_ptr<Descriptor> own;
    std::shared_ptr<Descriptor> parent;
    bool open_failed = false;
};

// The path a reader is reading, so that the caller can name a read that does not answer.
struct ReadSlot {
    std::mutex lock;
    const std::string* path = nullptr;
};

// The readers of every walk, those held in the kernel by a read that never came back included:
// kReaderCap threads at most, a quarter of them kept for readers let go, whose places others take.
platform::BoundedWorkers& walk_readers() {
    static platform::BoundedWorkers readers(
        {.thread_name = "disk-walk", .workers = kReaderCap - kReaderCap / 4, .cap = kReaderCap});
    return readers;
}

// Where the folders of a walk that ended unread are closed: a close on a drive that stopped
// answering may wait in the kernel (a fuseblk release), and is let go past the read deadline.
platform::BoundedWorkers& walk_closers() {
    static platform::BoundedWorkers closers(
        {.thread_name = "disk-close", .workers = 2, .cap = 8, .stuck_after = kReadDeadline});
    return closers;
}

}  // namespace

// Shared by the caller and the walk's readers; every reader holds it until it ends, so a read
// that comes back after the walk ended still finds it.
struct TreeWalk::State {
    explicit State(WalkContext c) : context(std::move(c)) {}
    WalkContext context;
    std::string root;
    scan::RawFolder top;
    std::uint64_t device = 0;  // written by the root's reader before any other folder is queued
    std::vector<std::pair<std::uint64_t, std::uint64_t>> never_entered;  // (device, inode)
    std::atomic<std::int64_t> descriptors_left{0};
    std::unique_ptr<ReadSlot[]> slots;
    std::size_t slot_count = 0;
    // Folders waiting for a reader, the last scheduled taken first, so the walk goes deep before
    // it goes wide and the descriptors held open stay few.
    std::mutex queue_lock;
    std::condition_variable queued;  // told when a folder is queued, and when the walk ends
    std::vector<Pending> queue;
    std::mutex links_lock;  // also over `mounts`
    std::vector<HardLink> links;
    std::vector<std::string> mounts;
    std::atomic<std::uint64_t> answers{0};  // file-system calls answered
    std::atomic<std::int64_t> waiting{1};   // folders scheduled and not yet written
    std::atomic<bool> ending{false};
    // Held shared while a task writes its folder into the tree; taken to end the walk.
    std::shared_mutex end_lock;
    bool ended = false;
    std::mutex done_lock;
    std::condition_variable done;  // told when `waiting` reaches 0
};

namespace {

Descriptor::Descriptor(Walk& w, OpenFolder f) : walk(w), folder(std::move(f)) {}
Descriptor::~Descriptor() { walk.descriptors_left.fetch_add(1, std::memory_order_relaxed); }

// What reading a folder found. Every call to the file system is made while reading, none while
// writing, so a read that does not come back leaves the tree alone.
struct FolderRead {
    bool denied = false;
    WalkEntry self;  // the root's own metadata
    std::shared_ptr<Descriptor> folder;
    std::vector<std::size_t> subfolders;  // positions in the entries
    std::vector<Pending> children;        // one per subfolder
    std::vector<std::string> mounts;      // paths of the mount points listed, not entered
};

std::shared_ptr<Descriptor> take_descriptor(Walk& walk, OpenFolder folder) {
    walk.descriptors_left.fetch_sub(1, std::memory_order_relaxed);
    return std::make_shared<Descriptor>(walk, std::move(folder));
}

bool is_never_entered(const Walk& walk, const WalkEntry& entry) {
    return std::find(walk.never_entered.begin(), walk.never_entered.end(), std::pair{entry.device, entry.inode}) !=
           walk.never_entered.end();
}

void schedule(Walk& walk, Pending pending) {
    {
        std::lock_guard guard(walk.queue_lock);
        walk.queue.push_back(std::move(pending));
    }
    walk.queued.notify_one();
}

// Whether the readers have nothing more to do: every folder is written, or the walk ended.
bool walk_over(const Walk& walk) {
    return walk.waiting.load(std::memory_order_acquire) == 0 || walk.ending.load(std::memory_order_relaxed) ||
           walk.context.cancel->load(std::memory_order_relaxed);
}

// Tells the readers waiting for a folder to look again.
void wake_readers(Walk& walk) {
    { std::lock_guard guard(walk.queue_lock); }
    walk.queued.notify_all();
}

// Once the walk is over, the folders still queued are never read: their descriptors, and the
// parents' they hold, close now rather than when the last reader held in the kernel comes back.
void drop_queued(const std::shared_ptr<Walk>& walk) {
    auto dropped = std::make_shared<std::vector<Pending>>();
    {
        std::lock_guard guard(walk->queue_lock);
        dropped->swap(walk->queue);
    }
    if (dropped->empty()) return;
    // The walk outlives its descriptors, which give their count back to it as they close. Each
    // walk's closes wait behind its own only: the state's address is the walk's while it lives.
    const std::string key = "close " + std::to_string(reinterpret_cast<std::uintptr_t>(walk.get()));
    (void)walk_closers().submit(key, platform::BoundedWorkers::Admit::kAlways, [held = walk, dropped]() mutable {
        if (held->context.before_close) held->context.before_close();
        dropped.reset();
        held.reset();
    });
}

FolderRead read_folder(Walk& walk, Pending& pending, std::vector<WalkEntry>& entries) {
    FolderRead read;
    const auto answer = [&walk] { walk.answers.fetch_add(1, std::memory_order_relaxed); };
    std::uint64_t device = walk.device;
    if (pending.root) {
        SysResult<OpenFolder> opened = OpenFolder::open_path(pending.path);
        answer();
        const SysResult<WalkEntry> self = opened.ok() ? opened->stat_self() : opened.error();
        answer();
        if (!self.ok()) {
            read.denied = true;
            return read;
        }
        read.self = *self;
        device = self->device;
        read.folder = take_descriptor(walk, opened.take_value());
    } else if (pending.own) {
        read.folder = std::move(pending.own);
    } else {
        if (pending.open_failed || !pending.parent) {
            read.denied = true;
            return read;
        }
        SysResult<OpenFolder> opened = pending.parent->folder.open_child(pending.raw_name);
        answer();
        pending.parent.reset();
        if (!opened.ok()) {
            read.denied = true;
            return read;
        }
        read.folder = take_descriptor(walk, opened.take_value());
    }
    if (!read.folder->folder.list(entries, &walk.answers).ok()) {
        read.denied = true;
        return read;
    }

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const WalkEntry& entry = entries[i];
        if (entry.type != WalkEntry::Type::folder) continue;
        // A mount point: what lies below belongs to another file system, or is counted where it
        // lies (a bind mount); it is named among what the walk left out.
        if (entry.device != device || entry.mount_root) {
            read.mounts.push_back(platform::join_path(pending.path, entry.name));
            continue;
        }
        if (is_never_entered(walk, entry)) continue;
        read.subfolders.push_back(i);
        Pending child;
        child.inode = entry.inode;
        child.path = platform::join_path(pending.path, entry.name);
        if (walk.descriptors_left.load(std::memory_order_relaxed) > 0) {
            SysResult<OpenFolder> opened = read.folder->folder.open_child(entry.name);
            answer();
            if (opened.ok()) {
                child.own = take_descriptor(walk, opened.take_value());
            } else {
                child.open_failed = true;
            }
        }
        read.children.push_back(std::move(child));
    }
    return read;
}

// Puts what the read found into the tree and schedules the subfolders; no file-system call.
void write_folder(Walk& walk, Pending& pending, FolderRead& read, std::vector<WalkEntry>& entries) {
    scan::RawFolder& out = *pending.slot;
    WalkContext& context = walk.context;
    scan::ScanProgress& progress = *context.progress;
    if (pending.root && !read.denied) {
        walk.device = read.self.device;
        out.device = read.self.device;
        out.inode = read.self.inode;
        out.own_size = entry_size(context, read.self);
        progress.bytes.fetch_add(out.own_size, std::memory_order_relaxed);
    }
    out.denied = read.denied;
    if (read.denied) return;

    std::uint64_t total = 0;
    std::uint64_t counted = 0;
    std::vector<HardLink> links;
    std::size_t next_subfolder = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        WalkEntry& entry = entries[i];
        std::uint64_t size = entry_size(context, entry);
        if (next_subfolder < read.subfolders.size() && read.subfolders[next_subfolder] == i) {
            // The subfolder's own blocks are counted here, where it is listed, so a folder
            // that cannot be opened still has them.
            ++next_subfolder;
            total += size;
            continue;
        }
        if (entry.type == WalkEntry::Type::folder) size = 0;  // a mount point
        total += size;
        ++counted;
        std::size_t file_index = kInSmallSum;
        if (size < context.small_file_limit) {
            out.small_size += size;
            out.small_count += 1;
        } else {
            file_index = out.files.size();
            out.files.push_back({entry.name, size, unix_seconds(entry.modified), entry.inode});
        }
        if (entry.links > 1 && entry.type != WalkEntry::Type::folder)
            links.push_back({entry.device, entry.inode, pending.inode, entry.name, &out, file_index, size});
    }
    progress.files.fetch_add(counted, std::memory_order_relaxed);
    progress.bytes.fetch_add(total, std::memory_order_relaxed);
    progress.dirs.fetch_add(1, std::memory_order_relaxed);
    if (!links.empty() || !read.mounts.empty()) {
        std::lock_guard lock(walk.links_lock);
        for (HardLink& link : links) walk.links.push_back(std::move(link));
        for (std::string& mount : read.mounts) walk.mounts.push_back(std::move(mount));
    }

    out.folders.resize(read.subfolders.size());
    walk.waiting.fetch_add(static_cast<std::int64_t>(read.subfolders.size()), std::memory_order_relaxed);
    for (std::size_t n = 0; n < read.subfolders.size(); ++n) {
        WalkEntry& entry = entries[read.subfolders[n]];
        scan::RawFolder& slot = out.folders[n];
        slot.name = entry.name;
        slot.modified = unix_seconds(entry.modified);
        slot.own_size = entry_size(context, entry);
        slot.inode = entry.inode;
        slot.denied = true;  // until it is read
        Pending& child = read.children[n];
        child.slot = &slot;
        if (!child.own && !child.open_failed) {
            child.raw_name = std::move(entry.name);
            child.parent = read.folder;
        }
        schedule(walk, std::move(child));
    }
}

void walk_one(Walk& walk, Pending& pending, ReadSlot& slot, std::vector<WalkEntry>& entries) {
    if (walk.context.cancel->load(std::memory_order_relaxed) || walk.ending.load(std::memory_order_relaxed)) return;
    {
        std::lock_guard guard(slot.lock);
        slot.path = &pending.path;
    }
    if (walk.context.before_read) walk.context.before_read(pending.path);
    entries.clear();
    FolderRead read = read_folder(walk, pending, entries);
    {
        std::lock_guard guard(slot.lock);
        slot.path = nullptr;
    }
    {
        std::shared_lock guard(walk.end_lock);
        if (walk.ended) return;
        write_folder(walk, pending, read, entries);
    }
    if (walk.waiting.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        {
            std::lock_guard guard(walk.done_lock);
            walk.done.notify_all();
        }
        wake_readers(walk);
    }
}

// A reader's loop: takes the queued folders until the walk is over. A reader held in the kernel
// belongs to this walk alone; once the walk has ended it is let go, and ends when its read
// comes back.
void run_reader(const std::shared_ptr<Walk>& held, std::size_t index) {
    Walk& walk = *held;
    // How often an idle reader looks at the cancel flag, which is set without telling it.
    constexpr std::chrono::milliseconds kCancelLook{100};
    std::vector<WalkEntry> entries;
    for (;;) {
        Pending next;
        {
            std::unique_lock guard(walk.queue_lock);
            while (walk.queue.empty() && !walk_over(walk)) walk.queued.wait_for(guard, kCancelLook);
            if (walk.queue.empty() || walk_over(walk)) break;
            next = std::move(walk.queue.back());
            walk.queue.pop_back();
        }
        walk_one(walk, next, walk.slots[index], entries);
    }
    // A read that came back after the end may have queued its subfolders.
    drop_queued(held);
    wake_readers(walk);  // an ending walk's readers end together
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
        auto& progress = *walk.context.progress;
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
    // The folder and its mount are looked up once: a drive unmounted meanwhile cannot give the
    // metadata of one folder and the mount of another.
    auto held = platform::HeldMount::hold(root);
    const SysResult<WalkEntry> entry = held.ok() ? held->stat_self() : platform::stat_path(root);
    if (!entry.ok())
        return Message("error.disk.cannot_open")
            .with("path", text)
            .with("detail", platform::os_error_text(entry.error().code));
    if (entry->type != WalkEntry::Type::folder) return Message("error.disk.not_a_directory").with("path", text);
    WalkRoot out{unix_seconds(entry->modified), entry->mount_root, nullptr};
    if (held.ok()) out.mount = std::make_shared<const platform::HeldMount>(held.take_value());
    return out;
}

Result<TreeWalk> TreeWalk::start(const std::filesystem::path& path, std::string name, std::uint64_t modified,
                                 WalkContext context) {
    const unsigned threads = context.threads;
    auto walk = std::make_shared<State>(std::move(context));
    walk->top.name = std::move(name);
    walk->top.modified = modified;
    walk->top.denied = true;  // until it is read
    walk->root = path.native();
    for (const char* special : {"/proc", "/sys", "/dev"}) {
        if (const auto entry = platform::stat_path(special); entry.ok())
            walk->never_entered.emplace_back(entry->device, entry->inode);
    }
    // A quarter of the descriptors the process may hold, so its other work keeps some.
    walk->descriptors_left = static_cast<std::int64_t>(std::max<std::uint64_t>(8, platform::open_file_limit() / 4));
    const unsigned wanted = threads != 0 ? threads : std::max(1u, platform::available_processors());
    walk->slot_count = wanted;
    walk->slots = std::make_unique<ReadSlot[]>(wanted);

    Pending first;
    first.slot = &walk->top;
    first.path = path.native();
    first.root = true;
    schedule(*walk, std::move(first));
    static std::atomic<std::uint64_t> walks{0};
    const std::string key = "walk " + std::to_string(walks.fetch_add(1)) + " reader ";
    std::vector<platform::BoundedWorkers::Ticket> readers;
    for (unsigned i = 0; i < wanted; ++i) {
        // A reader holds the walk's state until it ends; one held in the kernel is let go.
        auto reader = walk_readers().submit(key + std::to_string(i), platform::BoundedWorkers::Admit::kRefuseWhenFull,
                                            [walk, i] { run_reader(walk, i); });
        if (!reader) break;
        readers.push_back(std::move(*reader));
    }
    if (readers.empty()) {
        walk->ending = true;
        drop_queued(walk);
        return Message("error.disk.thread").with("detail", "every reader thread waits on a folder that does not answer");
    }
    return TreeWalk(std::move(walk), std::move(readers));
}

TreeWalk::~TreeWalk() {
    if (!state_ || ended_) return;
    // Left before its end: the readers stop taking folders.
    state_->ending = true;
    wake_readers(*state_);
    drop_queued(state_);
    let_readers_go();
}

void TreeWalk::let_readers_go() {
    for (auto& reader : readers_) reader.give_up();
    readers_.clear();
}

bool TreeWalk::tick(Clock::time_point now) {
    if (ended_) return true;
    State& walk = *state_;
    const bool cancelled = walk.context.cancel->load();
    if (!cancelled && walk.waiting.load(std::memory_order_acquire) > 0) {
        const std::uint64_t answers = walk.answers.load(std::memory_order_relaxed);
        if (!answered_at_ || answers != answers_seen_) {
            answers_seen_ = answers;
            answered_at_ = now;
            return false;
        }
        platform::DriveAnswers* drives = walk.context.drives;
        const bool overdue = now - *answered_at_ >= walk.context.deadline;
        if (!overdue && (drives == nullptr || drives->answers(walk.root))) return false;
        std::vector<std::string> reading;
        for (std::size_t i = 0; i < walk.slot_count; ++i) {
            std::lock_guard guard(walk.slots[i].lock);
            if (walk.slots[i].path) reading.push_back(*walk.slots[i].path);
        }
        // Known not to answer, the drive ends the walk only while a read of it is out to name.
        if (!overdue && reading.empty()) return false;
        std::sort(reading.begin(), reading.end());
        not_answering_ = std::move(reading);
        if (drives != nullptr && overdue) drives->not_answering(walk.root);
    }
    walk.ending = true;
    {
        std::unique_lock guard(walk.end_lock);
        walk.ended = true;
    }
    wake_readers(walk);
    drop_queued(state_);
    let_readers_go();
    if (!cancelled) count_hard_links_once(walk);
    ended_ = true;
    return true;
}

void TreeWalk::wait(Clock::duration most) const {
    State& walk = *state_;
    std::unique_lock guard(walk.done_lock);
    walk.done.wait_for(guard, most, [&] { return walk.waiting.load(std::memory_order_acquire) == 0; });
}

scan::RawFolder TreeWalk::take_tree() { return std::move(state_->top); }

std::vector<std::string> TreeWalk::mount_points() const {
    std::vector<std::string> out;
    {
        std::lock_guard lock(state_->links_lock);
        out = state_->mounts;
    }
    std::sort(out.begin(), out.end());
    return out;
}

Result<WalkOutcome> walk_folder_tree(const std::filesystem::path& path, std::string name, std::uint64_t modified,
                                     WalkContext context, const std::function<TreeWalk::Clock::time_point()>& now) {
    WalkOutcome out;
    if (context.cancel->load()) {
        out.tree.name = std::move(name);
        out.tree.modified = modified;
        return out;
    }
    TreeWalk walk = TRY(TreeWalk::start(path, std::move(name), modified, std::move(context)));
    // Looked at this often until it ends.
    constexpr std::chrono::milliseconds kLookInterval{100};
    while (!walk.tick(now ? now() : TreeWalk::Clock::now())) walk.wait(kLookInterval);
    out.tree = walk.take_tree();
    out.not_answering = walk.not_answering();
    out.mount_points = walk.mount_points();
    return out;
}

}  // namespace brisklet::modules::disk_usage
