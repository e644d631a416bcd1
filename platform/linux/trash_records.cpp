#include "platform/linux/trash_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/bounded_workers.h"
#include "platform/data_dir.h"
#include "platform/linux/unique_fd.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "platform/trash.h"
#include "platform/trash_record.h"

namespace brisklet::platform {
namespace {

constexpr std::string_view kRecordPrefix = "move-";
constexpr std::string_view kLockPrefix = "run-";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::size_t kTagLength = 16;
// A sweep looks at so many names of the records folder at most, and reads so many records.
constexpr std::size_t kMostNamesLooked = 10000;
constexpr std::size_t kMostRecordsRead = 1000;
// A sweep of one drive still out after this no longer holds a worker of its pool.
constexpr std::chrono::seconds kSweepWait{30};

bool is_tag(std::string_view text) {
    return text.size() == kTagLength &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

constexpr std::string_view kNextSuffix = ".next";

// The run tag of a record's name ("move-<tag>-<n>", or with ".next" the next stage of one while it
// is written), or nothing when it is no name of ours.
std::optional<std::string> tag_of_record(std::string_view name) {
    if (!name.starts_with(kRecordPrefix)) return std::nullopt;
    if (name.ends_with(kNextSuffix)) name.remove_suffix(kNextSuffix.size());
    name.remove_prefix(kRecordPrefix.size());
    if (name.size() < kTagLength + 2 || name[kTagLength] != '-') return std::nullopt;
    const std::string_view tag = name.substr(0, kTagLength);
    const std::string_view number = name.substr(kTagLength + 1);
    if (!is_tag(tag) || number.size() > 20 || number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::string(tag);
}

std::string lock_name(const std::string& tag) { return std::string(kLockPrefix) + tag + std::string(kLockSuffix); }

// The data folder, when it is this user's own.
UniqueFd open_own_data_folder(const std::filesystem::path& data) {
    UniqueFd fd(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return UniqueFd();
    return fd;
}

// The records folder in the data folder: made private when this call made it; one that was
// there is used only when it is a real folder of this user's that no one else may write to.
UniqueFd open_records_folder(int data, bool make) {
    const std::string name(kTrashRecordsFolder);
    const bool made = make && ::mkdirat(data, name.c_str(), 0700) == 0;
    UniqueFd fd(::openat(data, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return UniqueFd();
    if (made) (void)::fchmod(fd.get(), 0700);  // whatever the umask took
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return UniqueFd();
    return fd;
}

}  // namespace

namespace trash_records {

// This run's records: the folder, the lock file held while the run lasts, and its tag.
struct RunRecords {
    std::filesystem::path data;
    UniqueFd folder;
    UniqueFd lock;
    std::string tag;
    std::atomic<std::uint64_t> next{0};
};

namespace {

// Takes a lock file of a tag of its own; a sweep that found it before it was locked may remove
// it, so a lock that lost its name is given up for another.
std::shared_ptr<RunRecords> open_run_records(const std::filesystem::path& data) {
    std::error_code ignored;
    std::filesystem::create_directories(data, ignored);  // the program's own; its mode left as made
    UniqueFd data_fd = open_own_data_folder(data);
    if (!data_fd) return nullptr;
    auto run = std::make_shared<RunRecords>();
    run->data = data;
    run->folder = open_records_folder(data_fd.get(), true);
    if (!run->folder) return nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::optional<std::string> tag = random_hex(kTagLength / 2);
        if (!tag) return nullptr;
        const std::string name = lock_name(*tag);
        UniqueFd lock(
            ::openat(run->folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a sweep has it: it goes with the sweep
        struct stat held {};
        struct stat named {};
        if (::fstat(lock.get(), &held) != 0 ||
            ::fstatat(run->folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev)
            continue;
        run->lock = std::move(lock);
        run->tag = *tag;
        return run;
    }
    return nullptr;
}

std::mutex g_run_lock;  // held only to read or swap the pointer below
std::shared_ptr<RunRecords> g_run;

// The records of this run in the data folder of now (tests change it), opened at the first move.
std::shared_ptr<RunRecords> run_records() {
    const std::filesystem::path data = app_data_dir();
    if (data.empty()) return nullptr;
    {
        std::lock_guard guard(g_run_lock);
        if (g_run && g_run->data == data) return g_run;
    }
    auto made = open_run_records(data);  // may wait on the data folder's drive: no lock held
    if (!made) return nullptr;
    std::lock_guard guard(g_run_lock);
    if (g_run && g_run->data == data) {
        (void)::unlinkat(made->folder.get(), lock_name(made->tag).c_str(), 0);  // another move made one first
        return g_run;
    }
    g_run = made;
    return g_run;
}

std::atomic<StageHook> g_stage_hook{nullptr};

void tell_hook(TrashStage stage) {
    if (const StageHook hook = g_stage_hook.load()) hook(stage);
}

}  // namespace

void set_stage_hook(StageHook hook) { g_stage_hook = hook; }

MoveRecord::MoveRecord(int trash, const std::string& trash_path, const std::string& entry, const std::string& written,
                       const std::string& place, std::uint64_t item) {
    struct stat st {};
    if (::fstat(trash, &st) != 0) return;
    record_ = TrashRecord{trash_path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                          entry, written, TrashStage::info, place, item, {}};
    const std::string text = format_trash_record(record_);
    if (text.size() > kTrashRecordMaxBytes || !parse_trash_record(text)) return;
    auto run = run_records();
    if (!run) return;
    const std::string name = std::string(kRecordPrefix) + run->tag + "-" + std::to_string(run->next++);
    UniqueFd out(::openat(run->folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return;
    if (!write_all(out.get(), text) || ::fsync(out.get()) != 0) {
        (void)::unlinkat(run->folder.get(), name.c_str(), 0);
        return;
    }
    run_ = std::move(run);
    name_ = name;
    tell_hook(TrashStage::info);
}

MoveRecord::~MoveRecord() {
    if (run_) (void)::unlinkat(run_->folder.get(), name_.c_str(), 0);
}

bool MoveRecord::write_next() {
    const std::string text = format_trash_record(record_);
    if (text.size() > kTrashRecordMaxBytes || !parse_trash_record(text)) return false;
    const std::string next = name_ + std::string(kNextSuffix);
    const int folder = run_->folder.get();
    UniqueFd out(::openat(folder, next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = out && write_all(out.get(), text) && ::fsync(out.get()) == 0;
    out = UniqueFd();
    if (written && ::renameat(folder, next.c_str(), folder, name_.c_str()) == 0) return true;
    (void)::unlinkat(folder, next.c_str(), 0);
    return false;
}

void MoveRecord::reach(TrashStage stage, const std::string& aside) {
    if (!run_) return;
    record_.stage = stage;
    record_.aside = aside;
    if (!write_next()) {
        (void)::unlinkat(run_->folder.get(), name_.c_str(), 0);
        run_.reset();
        return;
    }
    tell_hook(stage);
}

}  // namespace trash_records

namespace {

// A run that has ended, whose records are swept: its lock file, held while they are, goes after.
struct EndedRun {
    std::shared_ptr<UniqueFd> folder;
    std::string lock_name;
    UniqueFd lock;  // none when the run's lock file was gone already
    EndedRun() = default;
    EndedRun(const EndedRun&) = delete;
    EndedRun& operator=(const EndedRun&) = delete;
    ~EndedRun() {
        if (lock) (void)::unlinkat(folder->get(), lock_name.c_str(), 0);
    }
};

struct FoundRecord {
    std::shared_ptr<EndedRun> run;
    std::string name;
    TrashRecord record;
};

// Whether the run of `tag` has ended: its lock file is gone, or can be locked. A lock file that is
// not a regular file of this user's tells nothing: the run counts as running.
std::shared_ptr<EndedRun> ended_run(const std::shared_ptr<UniqueFd>& folder, const std::string& tag) {
    auto run = std::make_shared<EndedRun>();
    run->folder = folder;
    run->lock_name = lock_name(tag);
    UniqueFd lock(::openat(folder->get(), run->lock_name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lock) return errno == ENOENT ? run : nullptr;
    struct stat st {};
    if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return nullptr;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;  // that copy of the program still runs
    run->lock = std::move(lock);
    return run;
}

// A record as a file left by another program is read: a regular file, opened without waiting and
// without following a link, at most the record's size. Nothing otherwise.
std::optional<std::string> read_record_file(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > kTrashRecordMaxBytes)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kTrashRecordMaxBytes) return std::nullopt;
    }
    return text;
}

// The records of runs that have ended, in the data folder's records folder; empty when the data
// folder or the records folder is not this user's own. Records that are no records are removed.
std::vector<FoundRecord> find_ended_records() {
    std::vector<FoundRecord> found;
    const std::filesystem::path data = app_data_dir();
    if (data.empty()) return found;
    UniqueFd data_fd = open_own_data_folder(data);
    if (!data_fd) return found;
    auto folder = std::make_shared<UniqueFd>(open_records_folder(data_fd.get(), false));
    if (!*folder) return found;

    std::map<std::string, std::vector<std::string>> by_tag;
    {
        const int listing = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!stream) {
            if (listing >= 0) ::close(listing);
            return found;
        }
        std::size_t looked = 0;
        std::size_t taken = 0;
        while (const dirent* entry = ::readdir(stream)) {
            if (++looked > kMostNamesLooked || taken >= kMostRecordsRead) break;
            if (const auto tag = tag_of_record(entry->d_name)) {
                by_tag[*tag].emplace_back(entry->d_name);
                ++taken;
            }
        }
        ::closedir(stream);
    }
    for (const auto& [tag, names] : by_tag) {
        const auto run = ended_run(folder, tag);
        if (!run) continue;
        for (const std::string& name : names) {
            if (name.ends_with(kNextSuffix)) {
                // A stage the run was writing when it ended: the record itself still tells the last.
                (void)::unlinkat(folder->get(), name.c_str(), 0);
                continue;
            }
            const auto text = read_record_file(folder->get(), name);
            if (!text) continue;  // not a regular file, or unreadable: left as it is
            // A record of another format, or none at all, is not this program's to act on: it
            // stays as it is.
            auto record = parse_trash_record(*text);
            if (!record) continue;
            found.push_back({run, name, std::move(*record)});
        }
    }
    return found;
}

// Whether `path` is a trash folder this user's moves use: the home trash, <top>/.Trash-<uid> or
// <top>/.Trash/<uid>, with this user's uid.
bool is_own_trash_path(const std::string& path) {
    const std::string uid = std::to_string(::geteuid());
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = std::string_view(path).substr(slash + 1);
    const std::string_view above = std::string_view(path).substr(0, slash);
    if (name == ".Trash-" + uid || (name == uid && above.ends_with("/.Trash"))) return true;
    const auto home = home_trash_path();
    return home && *home == path;
}

// The folder holding `path` (absolute), opened one folder at a time without following a link.
UniqueFd open_parent_nofollow(std::string_view path) {
    const std::vector<std::string_view> parts = path_components(path);
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; fd && i + 1 < parts.size(); ++i)
        fd = UniqueFd(::openat(fd.get(), std::string(parts[i]).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd;
}

std::string last_name(std::string_view path) { return std::string(path.substr(path.find_last_of('/') + 1)); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The trash folder a record names is that folder still: the same inode, on the same device or,
// where both are numbered anew at each mount (a FUSE drive), on one of those.
bool same_trash_folder(const struct stat& st, const TrashRecord& record) {
    if (static_cast<std::uint64_t>(st.st_ino) != record.inode) return false;
    const auto device = static_cast<dev_t>(record.device);
    return st.st_dev == device || (major(st.st_dev) == 0 && major(device) == 0);
}

// At the aside stage: the item's old name, renamed aside, is a second name of the item beside its
// entry and goes; anything else there (another item that came to the old name meanwhile) goes
// back to its place when that is free, never replacing what is there.
void settle_aside(int files, const TrashRecord& record) {
    struct stat aside {};
    if (::fstatat(files, record.aside.c_str(), &aside, AT_SYMLINK_NOFOLLOW) != 0) return;
    struct stat entry {};
    if (::fstatat(files, record.entry.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && same_file(entry, aside) &&
        static_cast<std::uint64_t>(entry.st_ino) == record.item && entry.st_nlink > 1) {
        (void)::unlinkat(files, record.aside.c_str(), 0);
        return;
    }
    UniqueFd parent = open_parent_nofollow(record.place);
    const std::string name = last_name(record.place);
    if (!parent || S_ISDIR(aside.st_mode) || ::linkat(files, record.aside.c_str(), parent.get(), name.c_str(), 0) != 0)
        return;
    struct stat back {};
    if (::fstatat(parent.get(), name.c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 && same_file(back, aside))
        (void)::unlinkat(files, record.aside.c_str(), 0);
}

// An item that still has its own name in place lets go of the trash's second name of it.
void drop_second_name(int files, const TrashRecord& record) {
    struct stat entry {};
    if (::fstatat(files, record.entry.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<std::uint64_t>(entry.st_ino) != record.item || entry.st_nlink < 2)
        return;
    UniqueFd parent = open_parent_nofollow(record.place);
    struct stat own {};
    if (!parent || ::fstatat(parent.get(), last_name(record.place).c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(own, entry))
        return;
    (void)::unlinkat(files, record.entry.c_str(), 0);
}

enum class Settled : std::uint8_t { done, later };

// Finishes or undoes what the move a record tells of left: the trash's second name of an item that
// still has its own goes, and so do its aside name and its info file, when empty or no more than
// what the record says was written, once its entry is not in files/. Every step goes through the
// trash folder the record names, checked by its identity and as this user's own, without
// following a link. Later when the folder cannot be reached (its drive is away): the record is
// kept for another look.
Settled settle(const TrashRecord& record) {
    if (record.stage == TrashStage::done) return Settled::done;
    if (!is_own_trash_path(record.trash)) return Settled::later;  // no folder of this user's moves: left alone
    UniqueFd trash(::open(record.trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!trash || ::fstat(trash.get(), &st) != 0) return Settled::later;
    if (!same_trash_folder(st, record)) return Settled::done;  // another folder: what was left went with the one used
    if (st.st_uid != ::geteuid()) return Settled::later;
    UniqueFd files(::openat(trash.get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (files && record.stage >= TrashStage::link) {
        if (record.stage == TrashStage::aside) settle_aside(files.get(), record);
        drop_second_name(files.get(), record);
    }
    struct stat item {};
    if (files && (::fstatat(files.get(), record.entry.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
        return Settled::done;  // in the trash: moved
    UniqueFd info(::openat(trash.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::string name = record.entry + ".trashinfo";
    if (!info) return Settled::done;
    const auto text = read_record_file(info.get(), name);
    if (text && record.written.starts_with(*text)) (void)::unlinkat(info.get(), name.c_str(), 0);
    return Settled::done;
}

// Whether the last sweep may have left records for another look.
std::atomic<bool> g_records_kept{false};

// True when the record was kept for later.
bool sweep_found(const FoundRecord& found) {
    if (settle(found.record) == Settled::later) return true;
    (void)::unlinkat(found.run->folder->get(), found.name.c_str(), 0);
    return false;
}

}  // namespace

void remove_interrupted_trash_entries() {
    bool kept = false;
    for (const FoundRecord& found : find_ended_records()) kept = sweep_found(found) || kept;
    g_records_kept = kept;
}

void sweep_interrupted_trash_entries(const std::shared_ptr<BoundedWorkers>& workers) {
    const std::weak_ptr<BoundedWorkers> pool = workers;
    // The records are read on a worker of their own (the data folder's drive may not answer); each
    // trash they name is then swept on a worker keyed by its drive, so a stopped drive holds only
    // its own records.
    (void)workers->submit("trash-records", BoundedWorkers::Admit::kAlways, [pool] {
        std::map<std::uint64_t, std::vector<FoundRecord>> by_drive;
        for (FoundRecord& found : find_ended_records()) by_drive[found.record.device].push_back(std::move(found));
        // Until a later sweep finds none, records may be left: one kept, or one whose drive did not
        // answer in time.
        g_records_kept = !by_drive.empty();
        for (auto& [device, records] : by_drive) {
            const auto owner = pool.lock();
            if (!owner) return;
            auto ticket = owner->submit("trash-sweep:" + std::to_string(device), BoundedWorkers::Admit::kAlways,
                                        [records = std::move(records)] {
                                            for (const FoundRecord& found : records) (void)sweep_found(found);
                                        });
            if (ticket) ticket->give_up_after(kSweepWait);
        }
    });
}

void sweep_kept_trash_entries(const std::shared_ptr<BoundedWorkers>& workers) {
    if (g_records_kept.exchange(false)) sweep_interrupted_trash_entries(workers);
}

}  // namespace brisklet::platform
