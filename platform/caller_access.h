#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brisklet::platform {

// Whom a root helper answers: the identity the file system checks its requests against.
struct CallerIdentity {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;  // supplementary groups

    bool operator==(const CallerIdentity&) const = default;
};

// Runs `body` on a thread of its own whose file-system uid, gid and groups are the caller's,
// and waits for it: what it opens is opened with the caller's rights, not with root's (the
// file-system capabilities go with the uid). Other threads keep theirs. False, and `body` not
// run, when that thread or that identity could not be had.
bool run_as_caller(const CallerIdentity& caller, const std::function<void()>& body);

enum class FolderAccess {
    listable,  // opened for reading its entries
    denied,    // there, or perhaps there, but not for this thread's identity
    missing,   // not there for this identity (it may look along the way)
};

// Whether this thread could list the folder: it opens it for reading as a folder, following
// links as a listing would.
FolderAccess folder_access(const std::string& path);

}  // namespace brisklet::platform
