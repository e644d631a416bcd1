#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::platform {

// One line of the mount table.
struct MountEntry {
    std::string root;         // the folder of the file system mounted here ("/" for all of it)
    std::string mount_point;
    std::string fs_type;
    std::string source;       // the device or image file, for local file systems
    std::string device;       // "major:minor" of the file system, the same at every place it is mounted
    std::optional<std::uint32_t> user_id;  // a FUSE mount's "user_id=": whom its daemon serves

    bool operator==(const MountEntry&) const = default;
};

// Parses the text of /proc/self/mountinfo, undoing its octal escapes; broken lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount that holds an absolute path: the longest mount point that is a whole-component
// prefix of it, a later mount shadowing an earlier one at the same place.
std::optional<MountEntry> mount_holding(const std::vector<MountEntry>& mounts, std::string_view path);

// The other paths at which the file or folder at `path` (absolute, its folders real) is seen: its
// place on its file system (the holding mount's root joined with the rest of the path) under every
// mount of that file system whose root holds it, bind mounts included. Each once, `path` itself
// left out; nothing when no mount holds it.
std::vector<std::string> other_mount_places(const std::vector<MountEntry>& mounts, std::string_view path);

// A mounted NTFS volume, which stands in for a drive.
struct NtfsDrive {
    std::string mount_point;
    std::string device;  // the mount table's source: a name, never opened as the volume
    std::string root;    // the volume's folder shown at the mount point
    std::string fs_type;
    std::string device_number;  // "major:minor" of the mounted file system: another at the same place differs
    std::optional<std::uint32_t> user_id;  // a FUSE mount's "user_id="
    // Whose share looks at it and builds of it take (look_owner): a user's, when it is served by
    // that user's daemon or its image lies on that user's mount; else user_id or root.
    std::optional<std::uint32_t> owner;
    std::uint32_t share_owner() const { return owner.value_or(user_id.value_or(0)); }
};

// The block device or image file a mount reads, held open.
class HeldVolume {
public:
    HeldVolume(int fd, bool callers_must_open) : fd_(fd), callers_must_open_(callers_must_open) {}
    ~HeldVolume();
    HeldVolume(const HeldVolume&) = delete;
    HeldVolume& operator=(const HeldVolume&) = delete;

    int fd() const { return fd_; }
    // The same volume on a descriptor of its own; none when no descriptor is left.
    std::shared_ptr<const HeldVolume> duplicate() const;
    // An image file, or a device that a user's FUSE daemon reads: what it holds is for a caller
    // only when that caller could open it for reading itself (a root-mounted block device is not).
    bool callers_must_open() const { return callers_must_open_; }

private:
    int fd_;
    bool callers_must_open_;
};

// Why fast mode does not read the volume a mount holds.
enum class Refusal : std::uint8_t {
    none,             // read, or failed for another reason
    relative_mount,   // its FUSE daemon names the mount point only by a relative path
    several_daemons,  // more than one FUSE daemon names the mount point
    other_user,       // the FUSE daemon naming it runs as another user than the mount's user_id
    no_daemon,        // no FUSE daemon can be seen to serve it
    several_volumes,  // its FUSE daemon holds more than one NTFS volume
    not_ntfs,         // what it holds is not an NTFS volume
    no_device,        // no block device under /dev carries its number
    not_answering,    // what it holds did not answer in time
    not_looked_at,    // the look at what it holds found no place before its deadline: never began
};

// The refusal's name as a word ("relative_mount"; empty for none), and back; nothing for a
// word that names none.
std::string_view refusal_name(Refusal refusal);
std::optional<Refusal> refusal_named(std::string_view name);

struct OpenedVolume {
    std::shared_ptr<const HeldVolume> volume;
    // ENXIO: the volume the mount reads could not be told; ENODEV: its FUSE daemon holds none;
    // ETIMEDOUT: what the mount holds did not answer in time, or was not looked at in time (see
    // `refusal`)
    int error = 0;
    // Why the volume could not be told for sure, for a person; empty when it was, or for
    // another error.
    std::string why;
    Refusal refusal = Refusal::none;
};

// Why fast mode leaves a FUSE mount alone, as `OpenedVolume::why` says it.
inline constexpr const char* kDaemonNotTold = "its daemon cannot be told";

// Opens the volume the mount of `drive` reads, by identity, never by the mount table's source
// path: for a FUSE mount, the one NTFS device or image its daemon holds; for a kernel or fuseblk
// mount, the block device under /dev whose number is the mount's. What is opened is checked
// (device and inode) against what the mount uses. A FUSE daemon is known by its connection to the
// mount; where the kernel does not name connections, by its arguments only when it is the only
// daemon holding no named connection whose arguments name the mount point as an absolute path,
// and it runs as the mount's user_id: otherwise ENXIO with `why` kDaemonNotTold. Each look at
// what a mount holds is waited for at most kMountLookDeadline; one that does not come back makes
// that mount ETIMEDOUT at once until it does.
OpenedVolume open_drive_volume(const NtfsDrive& drive);

// A process holding /dev/fuse with no connection named: its pid, real uid and command line (the
// arguments each followed by a NUL, as /proc gives it).
struct FuseDaemonSeen {
    int pid = 0;
    std::optional<std::uint32_t> uid;
    std::string command_line;
};

// The daemon of the FUSE mount at `mount_point` told by its arguments, or why it cannot be told:
// the only one with an argument after argv[0] that is `mount_point` as an absolute path, when its
// uid is the mount's `user_id`. With none naming it so, relative_mount when an argument after
// argv[0] is a relative path ending in the mount point's last components, else no_daemon.
struct DaemonTold {
    std::optional<int> pid;
    Refusal refusal = Refusal::none;  // none exactly when `pid` is there
};
DaemonTold tell_daemon_by_arguments(const std::vector<FuseDaemonSeen>& daemons, std::string_view mount_point,
                                    std::optional<std::uint32_t> user_id);
// tell_daemon_by_arguments's pid.
std::optional<int> daemon_by_arguments(const std::vector<FuseDaemonSeen>& daemons, std::string_view mount_point,
                                       std::optional<std::uint32_t> user_id);

// How long a look at what a mount holds is waited for.
inline constexpr std::chrono::milliseconds kMountLookDeadline{1500};

// What a look with a deadline learned. A look that came back late, found no place among its
// owner's looks before its deadline, or whose mount's last look is still out, answers not_known:
// that mount does not answer now, which says nothing of what it is. Only a look that began and is
// late keeps its mount's next looks out until it ends (mount_looks.h); any other is asked again at
// the next request. A look that had no place before its deadline answers not_looked_at where a
// caller tells it apart (it never began: the mount may well answer); elsewhere it is not_known.
enum class Look : std::uint8_t { no, yes, not_known, not_looked_at };

// Looks at mounts run on threads of the mount's user (a FUSE mount's user_id, whom its daemon
// serves; root for the others), each user with a share of its own: however many of one user's
// mounts never answer, they hold only that user's looks. At most this many at once per user (the
// others wait their turn within their deadline), and threads at most, stuck ones included.
inline constexpr std::size_t kMountLookWorkers = 4;
inline constexpr std::size_t kMountLookThreads = 16;

// Whose share a look at the mount takes.
std::uint32_t look_owner(const MountEntry& mount);
// As look_owner, for a mount among `mounts`: a root-served mount whose image lies on a user's
// mount (however deep) is looked at on that user's share, as a look at it waits on that user's
// daemon; one user's drives never take root's places, nor another user's.
std::uint32_t look_owner(const MountEntry& mount, const std::vector<MountEntry>& mounts);

// Whether a mount's file system type may be an NTFS volume (kernel NTFS, or FUSE whose daemon
// may serve one): the others are no NTFS drive, told without a look.
bool may_be_ntfs_type(std::string_view fs_type);

// The visible mounts a request about `scope` concerns, in mount-table order: the one holding
// `scope` and those at or below it (every visible one without a scope), whose type may be NTFS.
// A mount shadowed by a later one at the same place is left out.
std::vector<MountEntry> mounts_concerning(const std::vector<MountEntry>& mounts,
                                          const std::optional<std::string>& scope);

// The local NTFS drive holding `path`, if it lies on one; not_known when the look at its mount
// did not answer, not_looked_at when it had no place in time (`drive` then names that mount). Whether a mount is local is told from what it
// holds, never by following its source path: a kernel or fuseblk mount's number is a block
// device under /dev, a FUSE mount's daemon holds an NTFS device or image.
struct NtfsDriveLook {
    Look look = Look::no;
    std::optional<NtfsDrive> drive;  // with yes and not_known
};
NtfsDriveLook look_for_ntfs_drive(std::string_view path);
// look_for_ntfs_drive's drive when it answered yes: nothing for no and for not known alike.
std::optional<NtfsDrive> ntfs_drive_of(std::string_view path);

// The local NTFS drives among the mounts a request about `scope` concerns (mounts_concerning),
// all looked at together and waited for at most kMountLookDeadline in all.
struct NtfsDrivesSeen {
    std::vector<NtfsDrive> drives;           // sorted by mount point, each once
    std::vector<std::string> not_answering;  // mount points whose look began, or is still out, and did not answer; sorted
    // Mount points whose look found no place among their owner's looks before the deadline: it
    // never began, which says nothing of the mount; asked again at the next request. Sorted.
    std::vector<std::string> not_looked_at;
};
NtfsDrivesSeen local_ntfs_drives_in(const std::optional<std::string>& scope = std::nullopt);
// Whether a mount table source names a local device or image file. As root, never by following
// it: from what the mounts of that source hold. Otherwise with this process's rights, within
// kMountLookDeadline. not_known when a look it needs did not answer; not_looked_at when none did
// that and one had no place in time.
Look local_source_look(std::string_view source);
// local_source_look's yes.
bool is_local_source(std::string_view source);
// Whether something is mounted exactly at `mount_point` from a local device or image file and
// its file system is NTFS; not_known when the look at it did not answer.
Look local_ntfs_drive_look(std::string_view mount_point);
// local_ntfs_drive_look's yes.
bool is_local_ntfs_drive(std::string_view mount_point);
// Mount points of the local NTFS drives, sorted, each once (local_ntfs_drives_in's that answered).
std::vector<std::string> local_ntfs_drives();

}  // namespace brisklet::platform
