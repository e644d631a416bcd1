// The input is read as /proc/self/cgroup (the task groups of the process), as a count the kernel
// writes (pids.max, pids.current, threads-max) and as /proc/loadavg.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task_room.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brisklet::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> folders = task_group_folders(text, "/u", "/p");
    // Every folder is under one of the two roots and never climbs out of it.
    for (const std::string& folder : folders) {
        if (!folder.starts_with("/u/") && !folder.starts_with("/p/")) __builtin_trap();
        if (folder.find("/../") != std::string::npos || folder.ends_with("/..") || folder.find("//") != std::string::npos)
            __builtin_trap();
    }
    // A count read is one the text holds (leading zeros aside).
    if (const auto count = parse_task_count(text)) {
        if (text.find(std::to_string(*count)) == std::string_view::npos) __builtin_trap();
    }
    if (const auto tasks = parse_loadavg_tasks(text)) {
        if (text.find('/') == std::string_view::npos || text.find(std::to_string(*tasks)) == std::string_view::npos)
            __builtin_trap();
    }
    return 0;
}
