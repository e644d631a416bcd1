#pragma once

// Mounts a copy of a fixture volume through ntfs-3g for the length of a test. Needs root,
// /dev/fuse and ntfs-3g; `skip_reason` says what is missing.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../ntfs/ntfs_fixture.h"
#include "core/name_index/volume_indexes.h"

extern char** environ;

namespace brisklet::names::testing {

namespace fs = std::filesystem;

// Also moves the test into a mount namespace of its own, so its mounts are neither seen by
// other processes nor left behind when it ends.
inline std::string skip_reason() {
    if (::geteuid() != 0) return "mounting an NTFS image needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
    if (::access("/usr/bin/ntfs-3g", X_OK) != 0 && ::access("/bin/ntfs-3g", X_OK) != 0) return "ntfs-3g is not installed";
    static const bool isolated =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!isolated) return "cannot make a mount namespace of its own";
    return "";
}

// Runs a program with arguments and answers its exit status (-1 when it could not start).
inline int run(const std::vector<std::string>& argv, pid_t* started = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool is_mount_point(const std::string& path) {
    struct stat inside {}, above {};
    return ::stat(path.c_str(), &inside) == 0 && ::stat((path + "/..").c_str(), &above) == 0 &&
           inside.st_dev != above.st_dev;
}

// A fixture image copied to a private folder and mounted read-write at `<folder>/<name>`, or at
// `at` when given.
class MountedVolume {
public:
    MountedVolume(const std::string& fixture, const std::string& name, const std::string& folder,
                  const std::string& at = {}) {
        image_ = folder + "/" + name + ".img";
        mount_point = at.empty() ? folder + "/" + name : at;
        const std::vector<std::uint8_t> bytes = ntfs::testing::read_gzip(ntfs::testing::fixture_path(fixture));
        std::ofstream(image_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
        fs::create_directories(mount_point);
        mount();
    }
    ~MountedVolume() { unmount(); }

    bool mount() {
        if (run({"ntfs-3g", "-o", "no_detach", image_, mount_point}, &daemon_) != 0) return false;
        // Until the mount is there or the daemon has ended without it; the limit only stops a hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!is_mount_point(mount_point) && std::chrono::steady_clock::now() < end) {
            if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
                daemon_ = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mounted();
    }
    void unmount() {
        if (daemon_ <= 0) return;
        ::umount2(mount_point.c_str(), 0);
        int status = 0;
        ::waitpid(daemon_, &status, 0);
        daemon_ = 0;
    }
    bool mounted() const { return is_mount_point(mount_point); }
    const std::string& image() const { return image_; }

    std::string mount_point;

private:
    std::string image_;
    pid_t daemon_ = 0;
};

// A private folder removed with everything in it at the end.
struct ScratchFolder {
    ScratchFolder() {
        char pattern[] = "/tmp/brisklet-names-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

// Table options that see only the given mount points.
inline IndexOptions options_for(std::set<std::string> mount_points) {
    IndexOptions options;
    options.drives = [mount_points] {
        std::vector<platform::NtfsDrive> drives = present_ntfs_drives();
        std::erase_if(drives, [&](const platform::NtfsDrive& d) { return !mount_points.contains(d.mount_point); });
        return drives;
    };
    return options;
}

// Paths `LC_ALL=C find ROOT -mindepth 1 -iname '*T*' ...` prints, one -iname per term.
inline std::set<std::string> find_names(const std::string& root, const std::vector<std::string>& terms) {
    std::string command = "LC_ALL=C find '" + root + "' -mindepth 1";
    for (const std::string& t : terms) command += " -iname '*" + t + "*'";
    std::set<std::string> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string path = line;
        if (!path.empty() && path.back() == '\n') path.pop_back();
        out.insert(path);
    }
    ::pclose(pipe);
    return out;
}

}  // namespace brisklet::names::testing
