#include "platform/path_probe.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/worker_thread.h"

namespace brisklet::platform {

bool launch_probe_thread(std::function<void()> job) {
    auto probe = start_thread("path-probe", std::move(job));
    if (!probe.ok()) return false;
    probe->detach();  // a probe stuck in the kernel cannot be joined; it ends when its file system answers
    return true;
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
