#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/sys_error.h"

namespace brisklet::platform {

// One name in a folder as the mount shows it.
struct FolderEntry {
    std::string name;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    std::int64_t modified = 0;  // Unix seconds
    bool directory = false;
};

// What happened to a name inside a watched folder, or to the watch itself.
enum class WatchChange {
    added,      // created, or moved in (cookie pairs it with its moved-out half)
    removed,    // deleted, or moved out
    forgotten,  // the watch ended (its folder is gone)
    overflow,   // events were lost
    unmounted,  // the watched file system went away
};

struct WatchEvent {
    WatchChange change = WatchChange::added;
    int watch = -1;
    std::uint32_t cookie = 0;
    bool directory = false;
    std::string name;
};

// Watches folders for names that come and go (inotify here).
class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
    // Watches one folder (not following a final link) and answers the watch's id; a folder
    // watched already keeps its id.
    virtual SysResult<int> watch(const std::string& folder) = 0;
    // Waits up to `wait_ms` (negative: without end) for events, then takes all that are there,
    // in the order the system reported them. An empty batch means the time passed; an error,
    // that the watch cannot be read any more.
    virtual SysResult<std::vector<WatchEvent>> read_batch(int wait_ms) = 0;
};

// The error of a watch or a listing says the folder is no longer there.
bool folder_gone(const SysError& error);

SysResult<std::unique_ptr<FolderWatcher>> open_folder_watcher();

// The names of a folder with their identities ("." and ".." left out).
SysResult<std::vector<FolderEntry>> list_folder(const std::string& folder);

// The identity of one path, its final link not followed.
bool identify_entry(const std::string& path, FolderEntry& out);

}  // namespace brisklet::platform
