/*
 * Starts POSIX threads and reports on threads of this process. start_thread hands the new thread a
 * heap Launch holding its name and body, which the thread frees when the body returns; the
 * returned WorkerThread keeps only the pthread handle in State, and join, detach or destruction
 * releases that handle once. Thread activity is read from /proc/self/task, and the calling thread
 * can lower its own CPU and I/O priority or set its timer slack.
 */
#include "platform/worker_thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/proc_stat.h"
#include "platform/thread_name.h"

namespace brisklet::platform {

struct WorkerThread::State {
    pthread_t handle{};
};

namespace {

// What the new thread owns: it frees this when the body returns, so a detached thread outlives
// its WorkerThread safely.
struct Launch {
    std::string name;
    std::function<void()> body;
};

void run_launch(Launch& launch) noexcept {  // a throwing body ends the process, as with std::thread
    // The name is set before the body runs, so everything the body does runs under that name.
    if (!launch.name.empty()) set_current_thread_name(launch.name);
    launch.body();
}

void* run_body(void* arg) {
    // Owning the Launch here frees it when the body returns, even when nothing ever joins the
    // thread.
    std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
    run_launch(*launch);
    return nullptr;
}

}  // namespace

WorkerThread::WorkerThread() = default;
WorkerThread::WorkerThread(std::unique_ptr<State> state) : state_(std::move(state)) {}
WorkerThread::WorkerThread(WorkerThread&&) noexcept = default;

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        // Joins the thread held now before taking the other's, so assigning over a running thread
        // waits for it rather than losing its handle.
        join();
        state_ = std::move(other.state_);
    }
    return *this;
}

WorkerThread::~WorkerThread() { join(); }

// True from a successful start until join or detach clears state_.
bool WorkerThread::joinable() const { return state_ != nullptr; }

void WorkerThread::join() {
    if (!state_) return;
    pthread_join(state_->handle, nullptr);
    // Clearing state_ makes a second join, or a join after detach, return at once.
    state_.reset();
}

void WorkerThread::detach() {
    if (!state_) return;
    pthread_detach(state_->handle);
    state_.reset();
}

SysResult<WorkerThread> start_thread(std::string name, std::function<void()> body, std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) return SysError::from_errno("pthread_attr_init", "", rc);
    // A stack_bytes of 0 keeps the library's default stack size.
    if (stack_bytes != 0) {
        if (const int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
            pthread_attr_destroy(&attr);
            return SysError::from_errno("pthread_attr_setstacksize", "", rc);
        }
    }
    auto state = std::make_unique<WorkerThread::State>();
    auto launch = std::make_unique<Launch>(Launch{std::move(name), std::move(body)});
    const int rc = pthread_create(&state->handle, &attr, run_body, launch.get());
    // The attributes are destroyed on every path after pthread_attr_init succeeds.
    pthread_attr_destroy(&attr);
    if (rc != 0) return SysError::from_errno("pthread_create", "", rc);
    // Released only after pthread_create succeeds; on failure the unique_ptr still frees the
    // Launch.
    launch.release();  // the thread owns it now
    return WorkerThread(std::move(state));
}

ThreadStarter system_thread_starter() {
    return [](std::string name, std::function<void()> body) { return start_thread(std::move(name), std::move(body)); };
}

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on, not all that are online; 0 when the mask
    // cannot be read.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// The kernel's thread id, the one /proc/self/task and setpriority name threads by.
long current_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

namespace {

// A small file of /proc, whole; nothing when it cannot be read (the thread has ended).
std::optional<std::string> read_small(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0) return std::nullopt;
            return text;
        }
        text.append(buf, static_cast<std::size_t>(n));
        // A file over 4096 bytes counts as unreadable.
        if (text.size() > 4096) {
            ::close(fd);
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<ThreadActivity> thread_activity(long thread_id) {
    // Ids of 0 or less name no task.
    if (thread_id <= 0) return std::nullopt;
    const std::string task = "/proc/self/task/" + std::to_string(thread_id);
    const auto stat_text = read_small(task + "/stat");
    if (!stat_text) return std::nullopt;
    const auto stat = split_proc_stat(*stat_text);
    if (!stat || stat->fields.empty()) return std::nullopt;
    ThreadActivity activity;
    activity.runnable = stat->fields[0] == "R";
    // schedstat: nanoseconds run, nanoseconds waited on a run queue, time slices.
    if (const auto sched = read_small(task + "/schedstat")) {
        std::uint64_t run = 0;
        std::uint64_t waited = 0;
        const char* at = sched->data();
        const char* const end = at + sched->size();
        // For "1500 300 7", run is 1500, waited is 300, and time_on_processors is 1800.
        auto [after_run, run_error] = std::from_chars(at, end, run);
        if (run_error == std::errc() && after_run < end && *after_run == ' ') {
            const auto [after_wait, wait_error] = std::from_chars(after_run + 1, end, waited);
            if (wait_error == std::errc()) {
                activity.time_on_processors = run + waited;
                return activity;
            }
        }
    }
    // Without a readable schedstat, stat's numbers 14 and 15 are summed instead.
    const auto user = stat->number(14);
    const auto system = stat->number(15);
    if (!user || !system) return std::nullopt;
    activity.time_on_processors = *user + *system;
    return activity;
}

bool set_timer_slack(std::chrono::nanoseconds slack) {
    // A slack of 0 or less is refused without calling prctl.
    return slack.count() > 0 && prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack.count()), 0, 0, 0) == 0;
}

bool set_background_priority() {
    // On Linux both the nice value and the I/O priority belong to the thread named by its id.
    const long tid = current_thread_id();
    // 19 is the weakest nice value.
    const bool nice_set = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) == 0;
    constexpr int kWhoProcess = 1;   // IOPRIO_WHO_PROCESS
    constexpr int kClassIdle = 3;    // IOPRIO_CLASS_IDLE
    constexpr int kClassShift = 13;  // IOPRIO_CLASS_SHIFT
    // The idle class shifted by 13 gives 3 << 13 = 24576.
    const bool io_set = syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << kClassShift) == 0;
    // Both are attempted; the result is true only when both succeeded.
    return nice_set && io_set;
}

}  // namespace brisklet::platform
