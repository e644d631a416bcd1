#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/module_host.h"
#include "modules/disk_usage/disk_usage.h"
#include "platform/disk_places.h"
#include "platform/drive_answers.h"
#include "platform/worker_thread.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

namespace brisklet::testing {

// Collects module events from any thread.
class EventLog {
public:
    void add(std::string name, Json payload) {
        std::lock_guard guard(lock_);
        events_.emplace_back(std::move(name), std::move(payload));
    }
    std::size_t count(std::string_view name) const {
        std::lock_guard guard(lock_);
        std::size_t n = 0;
        for (const auto& [event, payload] : events_) n += event == name;
        return n;
    }
    Json last(std::string_view name) const {
        std::lock_guard guard(lock_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->first == name) return it->second;
        return nullptr;
    }
    std::vector<Json> all(std::string_view name) const {
        std::lock_guard guard(lock_);
        std::vector<Json> out;
        for (const auto& [event, payload] : events_)
            if (event == name) out.push_back(payload);
        return out;
    }
    EventSink sink() {
        return std::make_shared<const std::function<void(std::string, std::string, Json)>>(
            [this](std::string, std::string name, Json payload) { add(std::move(name), std::move(payload)); });
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, Json>> events_;
};

class DataFolderProvider final : public PlatformProvider {
public:
    explicit DataFolderProvider(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Platform current_platform() const override { return Platform::windows; }
    std::filesystem::path data_dir() const override { return dir_; }
    PermissionState permission_state(Permission) const override { return PermissionState::not_granted; }

private:
    std::filesystem::path dir_;
};

// Runs the scan and the saving of a picked folder on the calling thread (so a call of start_scan
// returns after "finished", and choose_folder after "folder_chosen") and every other thread for real.
[[gnu::noinline]] inline bool is_thread(const std::string& name, std::string_view want) { return name == want; }

// The error a test's starter answers for a thread it refuses.
inline SysError refused_thread(std::string text) { return SysError{"pthread_create", "", EAGAIN, std::move(text)}; }

inline platform::ThreadStarter inline_scans() {
    return [](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
        if (!is_thread(name, "disk-scan") && !is_thread(name, "folder-save"))
            return platform::start_thread(std::move(name), std::move(body));
        body();
        return platform::WorkerThread();
    };
}

// A drives' record of the machine's mounts, all answering, that only its own scans tell of a drive
// that stops: a test's held reads stay out of the program's record and every other host's. Kept
// for the whole run, as a scan thread may outlive its host.
inline platform::DriveAnswers* fresh_drive_answers() {
    static std::mutex lock;
    static std::vector<std::unique_ptr<platform::DriveAnswers>> kept;
    std::lock_guard guard(lock);
    kept.push_back(std::make_unique<platform::DriveAnswers>(platform::DriveAnswers::Seams{
        .mountinfo = [] { return platform::system_places().mountinfo(); },
        .probe = [](const std::vector<std::string>& points) { return std::vector<bool>(points.size(), true); },
        .look = [](const std::string&) { return true; },
    }));
    return kept.back().get();
}

// The disk module alone in a host, with its data folder in a fresh temporary folder and a drives'
// record of its own unless the options name one.
class DiskHost {
public:
    explicit DiskHost(platform::ThreadStarter starter = inline_scans(),
                      std::shared_ptr<fast::FastSeam> fast = fast::standin_fast_seam(),
                      modules::disk_usage::ScanOptions options = {},
                      std::shared_ptr<disk::FolderPicker> picker = nullptr) {
        if (options.drives == nullptr) options.drives = fresh_drive_answers();
        std::vector<std::unique_ptr<Module>> list;
        auto module = std::make_unique<modules::DiskUsage>(data_dir(), std::move(fast), std::move(starter),
                                                           std::move(options), std::move(picker));
        module_ = module.get();
        list.push_back(std::move(module));
        host_ = ModuleHost::create(std::make_shared<DataFolderProvider>(data_dir()), std::move(list)).take_value();
        host_->set_sink(events.sink());
    }
    ~DiskHost() { host_->stop_all(); }

    std::filesystem::path data_dir() const { return data_.path() / "data"; }
    void start() { host_->start(0); }
    void stop() { host_->stop(0); }
    Result<Json> call(const std::string& method, Json args = nullptr) {
        return host_->call("disk.usage", method, std::move(args));
    }
    ModuleHost& host() { return *host_; }
    modules::DiskUsage& module() { return *module_; }

    // Saves the folders before start, so they are targets.
    void save_folders(const std::vector<std::string>& paths) {
        std::filesystem::create_directories(data_dir());
        std::ofstream(data_dir() / "disk_folders.json") << Json(paths).dump();
    }

    EventLog events;

private:
    TempDir data_;
    modules::DiskUsage* module_ = nullptr;
    std::unique_ptr<ModuleHost> host_;
};

// Holds every read of a walk whose folder path it picks until released. Shared with the walk's
// threads, which may come back after the test has let go of the walk.
class ReadGate : public std::enable_shared_from_this<ReadGate> {
public:
    static std::shared_ptr<ReadGate> holding(std::function<bool(const std::string&)> picks) {
        auto gate = std::make_shared<ReadGate>();
        gate->picks_ = std::move(picks);
        return gate;
    }
    std::function<void(const std::string&)> hook() {
        return [gate = shared_from_this()](const std::string& path) { gate->pass(path); };
    }
    // Waits until a picked read has arrived; answers its path.
    std::string wait_held() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return !held_.empty(); });
        return held_.front();
    }
    // Waits until `count` picked reads are held at once.
    void wait_held(std::size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return held_.size() >= count; });
    }
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void pass(const std::string& path) {
        if (!picks_(path)) return;
        std::unique_lock guard(lock_);
        held_.push_back(path);
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_; });
    }
    std::function<bool(const std::string&)> picks_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> held_;
    bool released_ = false;
};

// The running system's answers; tests change some of them.
struct RunningPlaces : platform::PlaceSystem {
    std::optional<std::string> env(std::string_view name) const override { return platform::system_places().env(name); }
    std::optional<std::string> home() const override { return platform::system_places().home(); }
    std::string mountinfo() const override { return platform::system_places().mountinfo(); }
    bool is_local_source(std::string_view source) const override {
        return platform::system_places().is_local_source(source);
    }
    platform::Look local_source_look(std::string_view source) const override {
        return platform::system_places().local_source_look(source);
    }
    std::optional<std::string> device_label(std::string_view source) const override {
        return platform::system_places().device_label(source);
    }
    bool is_directory(std::string_view path) const override { return platform::system_places().is_directory(path); }
    std::optional<std::string> canonical(std::string_view path) const override {
        return platform::system_places().canonical(path);
    }
};

// The running system, but every read of the mount table waits until released, as on a drive that
// no longer answers: a move to the trash asks it first, the protection rules after the user's
// folders.
struct GatedPlaces final : RunningPlaces {
    std::string mountinfo() const override {
        std::unique_lock guard(lock);
        ++held;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
        return RunningPlaces::mountinfo();
    }
    void wait_held(std::size_t count) const {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return held >= count; });
    }
    void release() const {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    mutable std::size_t held = 0;
    mutable bool released = false;
};

// Waits until nothing but `watch` holds what it points at any more: the walk's threads have
// all come back and dropped their shares.
template <class T>
void wait_released(std::weak_ptr<T> watch) {
    while (!watch.expired()) std::this_thread::yield();
}

// Writes a file of `size` bytes of data (allocated, not sparse).
inline void write_bytes(const std::filesystem::path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Runs a shell command line; true when it exited 0.
inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// What du counts for a path in bytes: blocks on disk, or apparent sizes; folders included, hard
// links once, other file systems left out.
inline std::uint64_t du_bytes(const std::filesystem::path& path, bool apparent = false) {
    const std::string command =
        std::string("du -sx --block-size=1 ") + (apparent ? "--apparent-size " : "") + "'" + path.native() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    unsigned long long bytes = 0;
    if (std::fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
    pclose(pipe);
    return bytes;
}

// An NTFS image mounted through ntfs-3g (-o no_detach plus `options`), its output dropped, until
// unmount() or the end.
class NtfsMount {
public:
    NtfsMount(const std::filesystem::path& image, const std::filesystem::path& mount_point, std::string options = "")
        : mount_point_(mount_point) {
        if (!in_private_mounts()) {
            ADD_FAILURE() << "mounting outside a mount namespace of the test's own";
            return;
        }
        const std::string all = "no_detach" + (options.empty() ? "" : "," + options);
        daemon_ = fork();
        if (daemon_ == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execlp("ntfs-3g", "ntfs-3g", "-o", all.c_str(), image.c_str(), mount_point.c_str(), (char*)nullptr);
            _exit(127);
        }
        // Until the mount is there or the daemon has ended without it; the limit only stops a hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!(mounted_ = shell("mountpoint -q '" + mount_point.native() + "'"))) {
            if (waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
                daemon_ = 0;
                break;
            }
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;
    ~NtfsMount() { unmount(); }

    bool mounted() const { return mounted_; }
    // The ntfs-3g daemon's process id, to stop and continue it.
    pid_t daemon() const { return daemon_; }
    // Unmounts and waits for the daemon to end.
    void unmount() {
        if (daemon_ <= 0) return;
        if (mounted_) {
            umount2(mount_point_.c_str(), MNT_DETACH);
        } else {
            kill(daemon_, SIGTERM);
        }
        waitpid(daemon_, nullptr, 0);
        daemon_ = 0;
        mounted_ = false;
    }

private:
    std::filesystem::path mount_point_;
    pid_t daemon_ = 0;
    bool mounted_ = false;
};

}  // namespace brisklet::testing
