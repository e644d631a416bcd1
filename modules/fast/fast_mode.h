#pragma once

// Fast mode over the real system: the process-wide client, the warm-up, the name search in
// process and the two roles of the executable.

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fastmode/client.h"
#include "core/fastmode/helper.h"
#include "platform/caller_access.h"
#include "platform/ntfs_drives.h"
#include "platform/fast_install.h"
#include "platform/helper_launch.h"

namespace brisklet::fast {

// Where and how the real system starts and remembers its helper; tests change the places,
// the starter and the waits.
struct SystemOptions {
    platform::FastModePlaces places;
    std::shared_ptr<platform::HelperStarter> starter = platform::pkexec_starter();
    // The folder the socket goes into; empty: the per-user runtime folder.
    std::filesystem::path runtime_dir;
    // What pkexec runs when nothing is remembered; empty: this program.
    std::filesystem::path program;
    std::chrono::milliseconds remembered_wait{10000};
    std::chrono::milliseconds prompt_wait{30000};
};

// The client's system: pkexec, the runtime folder, the remembered copy and rule, the indexes.
std::shared_ptr<fastmode::FastSystem> system_fast_mode(SystemOptions options = {});

// The client shared by the whole process, over the real system.
std::shared_ptr<fastmode::FastModeClient> process_client();

// Builds the name index ahead of the first search (the program calls it once after start-up).
void warm_index(fastmode::FastModeClient& client);

// The name search in this (elevated) process, over its own volume indexes.
std::vector<std::string> search_in_process(const std::string& query, const std::optional<std::string>& scope,
                                           std::uint32_t limit);
// The same with the drives whose volumes fast mode refuses to read, so holds no index of (the
// drive holding `scope` among them when it is no NTFS drive), and those it holds none of for want
// of an answer. Only the drives the search concerns are looked at.
Result<fastmode::response::Found> search_in_process_found(const std::string& query,
                                                          const std::optional<std::string>& scope,
                                                          std::uint32_t limit);

// How the helper reads a folder's tree as root (the volume's file table, by default).
using RootScan = std::function<Result<scan::RawFolder>(std::string_view path, std::uint64_t limit,
                                                       scan::ScanProgress& progress, const std::atomic<bool>& cancel)>;

// The helper's answers for the program of `caller`. They are read as root from the volume each
// mount reads (by identity; an image file, or a device a user's FUSE daemon reads, only when the
// caller could open it for reading), then cut to what the caller could list and search through
// the mounted file system, checked with the caller's own identity by the names the volume gives:
// a scanned folder it cannot list comes back denied and empty; a folder below it that it cannot
// list keeps its name and comes back denied and empty; a name found by a search is returned only
// when every folder from "/" to the one that holds it can be listed. A path missing for the
// caller is "folder not found". Each check runs on the caller's own threads of the drive it looks
// at (run_as_caller), never under an index's lock, a search's with a look-up's deadline of
// kMountLookDeadline; a drive whose check is let go answers this
// work's later requests at once, as not answering, until that check comes back, and a search
// keeps the other drives' names. The volume is read as root on root's threads of its drive; a
// read that goes kCallerLookDeadline without moving is let go and silences that drive in the same
// way. A scan's progress (reported as the check goes on), counts and hard links are those of the
// tree the caller receives: a file counted at a name the caller does not receive is counted at
// the first name it does.
fastmode::HelperWork helper_work_for(const platform::CallerIdentity& caller, RootScan root_scan = {});

// Mount points of drives left out, sorted, the caller's own first (a FUSE mount whose daemon
// serves the caller): a reply names only so many, and never leaves the caller's out for another's.
std::vector<std::string> callers_drives_first(std::vector<std::string> drives,
                                              const std::vector<platform::MountEntry>& mounts, std::uint32_t caller);

// The executable started with "--elevated-helper": checks its arguments (2), connects to the
// program's socket (3) and checks the program (4), remembers fast mode with "--remember", then
// serves requests until the socket closes, then ends the process with 0.
int run_elevated_helper(const std::vector<std::string>& args, const platform::FastModePlaces& places = {});

// The executable started with "--forget-fast-mode": forgets fast mode for the invoking user;
// 0 when done, 1 otherwise.
int forget_fast_mode_main(const platform::FastModePlaces& places = {});

}  // namespace brisklet::fast
