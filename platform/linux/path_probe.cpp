#include "platform/path_probe.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/bounded_workers.h"

namespace brisklet::platform {

bool launch_probe_thread(const std::string& key, std::function<void()> job) {
    // A probe stuck in the kernel is let go past the deadline and ends when its file system
    // answers; its path is not probed again meanwhile. A probe beyond the workers waits its turn:
    // a busy pool says nothing of the path.
    static BoundedWorkers probes({.thread_name = "path-probe", .workers = 4, .cap = kProbeThreadCap, .stuck_after = kProbeDeadline});
    return probes.submit(key, BoundedWorkers::Admit::kAlways, std::move(job)).has_value();
}

PathFacts system_path_facts(const std::string& path) {
    PathFacts facts;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return facts;  // nothing else answers for a path that is not there
    facts.directory = S_ISDIR(st.st_mode);
    facts.identity = NodeIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        facts.canonical = std::string(resolved);
        std::free(resolved);
    }
    facts.space = volume_bytes(path);
    return facts;
}

}  // namespace brisklet::platform
