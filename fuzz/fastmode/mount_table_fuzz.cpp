// The input is a mount table as /proc/self/mountinfo gives it; it is also read as a FUSE
// daemon's command line (arguments each followed by a NUL), as /proc gives that, and looked in
// for a held mount's number. The mounts a request about each mount's places concerns are picked
// from it too.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_walk.h"
#include "platform/ntfs_drives.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brisklet::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<MountEntry> mounts = parse_mountinfo(text);
    // A table that lists a number lists it at the start of a line.
    for (const std::uint64_t id : {0ull, 1ull, 22ull, 18446744073709551615ull})
        if (mountinfo_lists(text, id) && !text.starts_with(std::to_string(id)) &&
            text.find("\n" + std::to_string(id)) == std::string_view::npos)
            __builtin_trap();
    const std::size_t asked = std::min<std::size_t>(mounts.size(), 32);
    for (std::size_t i = 0; i < asked; ++i) {
        const MountEntry& entry = mounts[i];
        for (const std::string& path : {entry.mount_point, entry.mount_point + "/a//b", entry.root}) {
            const auto holder = mount_holding(mounts, path);
            // What holds a path is one of the mounts.
            if (holder && std::find(mounts.begin(), mounts.end(), *holder) == mounts.end()) __builtin_trap();
            for (const std::string& place : other_mount_places(mounts, path))
                if (place == path || place.empty() || place.front() != '/') __builtin_trap();
            // What a request concerns is among the mounts, and may be NTFS.
            for (const MountEntry& concerned : mounts_concerning(mounts, path))
                if (!may_be_ntfs_type(concerned.fs_type) ||
                    std::find(mounts.begin(), mounts.end(), concerned) == mounts.end())
                    __builtin_trap();
        }
        const std::vector<FuseDaemonSeen> daemons{{1, entry.user_id, std::string(text)}};
        const auto pid = daemon_by_arguments(daemons, entry.mount_point, entry.user_id);
        if (pid && *pid != 1) __builtin_trap();
    }
    return 0;
}
