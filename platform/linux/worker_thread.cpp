#include "platform/worker_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/disk_places.h"

namespace brisklet::platform {

struct WorkerThread::State {
    pthread_t handle{};
    bool joinable = false;
    std::function<void()> body;
};

namespace {

void* run_body(void* arg) {
    auto* state = static_cast<WorkerThread::State*>(arg);
    state->body();
    return nullptr;
}

}  // namespace

WorkerThread::WorkerThread(std::unique_ptr<State> state) : state_(std::move(state)) {}
WorkerThread::WorkerThread(WorkerThread&&) noexcept = default;

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

WorkerThread::~WorkerThread() { join(); }

std::optional<WorkerThread> WorkerThread::start(std::size_t stack_bytes, std::function<void()> body) {
    auto state = std::make_unique<State>();
    state->body = std::move(body);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::nullopt;
    pthread_attr_setstacksize(&attr, stack_bytes);
    const int rc = pthread_create(&state->handle, &attr, run_body, state.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    state->joinable = true;
    return WorkerThread(std::move(state));
}

void WorkerThread::join() {
    if (!state_ || !state_->joinable) return;
    pthread_join(state_->handle, nullptr);
    state_->joinable = false;
}

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

long current_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

bool set_background_priority() {
    // On Linux both the nice value and the I/O priority belong to the thread named by its id.
    const long tid = current_thread_id();
    const bool nice_set = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) == 0;
    constexpr int kWhoProcess = 1;   // IOPRIO_WHO_PROCESS
    constexpr int kClassIdle = 3;    // IOPRIO_CLASS_IDLE
    constexpr int kClassShift = 13;  // IOPRIO_CLASS_SHIFT
    const bool io_set = syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << kClassShift) == 0;
    return nice_set && io_set;
}

bool is_fixed_drive_root(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return true;
    const std::vector<MountEntry> mounts = current_mounts();
    const auto mount = mount_holding(mounts, path);
    if (!mount || mount->mount_point != path || mount->root != "/") return false;
    return system_places().is_local_source(mount->source);
}

}  // namespace brisklet::platform
