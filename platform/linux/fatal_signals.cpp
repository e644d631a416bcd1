#include "platform/fatal_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/thread_name.h"

namespace brisklet::platform {

namespace {

struct FatalSignal {
    int number;
    const char* name;
};

constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"},
};

// Long enough for the crash hook to read and rewrite a small file; then the alarm ends the process
// with the signal that started the crash.
constexpr unsigned kHandlerSeconds = 10;

std::atomic<FatalSignalFilter> g_wanted{nullptr};
std::atomic<FatalSignalHandler> g_handler{nullptr};

// 0 until the first fatal signal arrives; then the id of the thread that runs the handler for it.
std::atomic<pid_t> g_handling_thread{0};

// The first fatal signal, for the alarm to end the process with.
std::atomic<int> g_first_signal{0};

// Without a recorder thread (none could be started, or in a child forked since) the handler runs
// on this stack, and it reads JSON and writes a file, so it is generous.
alignas(16) char g_alternate_stack[256 * 1024];

// The recorder thread: woken through `g_wake`, it runs the handler and answers through `g_done`.
int g_wake[2] = {-1, -1};
int g_done[2] = {-1, -1};
// Set once the recorder thread exists: the process it belongs to (a fork does not copy it).
std::atomic<pid_t> g_recorder_process{0};
pthread_t g_recorder;

// The report, filled inside the signal handler before the recorder is woken.
constexpr std::size_t kNameCapacity = 64;
char g_thread_name[kNameCapacity];
FatalSignalReport g_report;

const char* signal_name(int number) {
    for (const auto& s : kFatalSignals)
        if (s.number == number) return s.name;
    return "signal";
}

void set_default_action(int number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

void unblock_for_this_thread(int number) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the process with the signal's default action. Libraries that install their own handler
// later (the web engine's JavaScript runtime does, for SIGSEGV and SIGBUS) call ours from theirs
// and may raise the signal again on return, so nothing here relies on returning: the default
// action is put back, the signal unblocked (it is blocked while any handler for it runs) and
// raised, which ends the process before raise returns.
[[noreturn]] void end_with(int number) {
    for (;;) {
        set_default_action(number);
        unblock_for_this_thread(number);
        raise(number);
        // Reached only when another thread installed a handler in between; the alarm bounds the retries.
    }
}

// A hung handler (blocked on a file, or on a lock the interrupted code held) must not change how
// the process ends: whichever thread takes the alarm ends it with the first signal. The alarm's
// own default action stays the last resort, should a library keep putting its handler back.
constexpr int kAlarmTries = 100;

void on_alarm(int) {
    const int number = g_first_signal.load();
    for (int i = 0; i < kAlarmTries; ++i) {
        set_default_action(number);
        unblock_for_this_thread(number);
        raise(number);
    }
    set_default_action(SIGALRM);
    unblock_for_this_thread(SIGALRM);
    raise(SIGALRM);
}

// Armed once per process: a later entry cannot push the end back.
void arm_alarm() {
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigfillset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    unblock_for_this_thread(SIGALRM);
    alarm(kHandlerSeconds);
}

void write_byte(int fd) {
    const char byte = 1;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// False when the other end is gone.
bool read_byte(int fd) {
    char byte = 0;
    for (;;) {
        const ssize_t n = read(fd, &byte, 1);
        if (n == 1) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

void* record_loop(void*) {
    set_current_thread_name("crash-record");
    // This thread's first allocation picks its allocator arena; done now, not while another thread
    // may hold the allocator's locks.
    void* volatile settle = std::malloc(64);
    std::free(settle);
    sigset_t fatal;
    sigemptyset(&fatal);
    for (const auto& s : kFatalSignals) sigaddset(&fatal, s.number);
    while (read_byte(g_wake[0])) {
        // Only while it records: a fault of its own then ends the process with the first signal.
        pthread_sigmask(SIG_UNBLOCK, &fatal, nullptr);
        if (auto handler = g_handler.load()) handler(g_report);
        pthread_sigmask(SIG_BLOCK, &fatal, nullptr);
        write_byte(g_done[1]);
    }
    return nullptr;
}

// The recorder starts with every signal blocked and takes its own faults only while it records, so
// that the alarm and the signals meant for the process, fatal ones sent with kill among them, go to
// the program's threads: one taken here would be recorded as the recorder's.
void start_recorder() {
    if (g_recorder_process.load() != 0) return;
    if (pipe2(g_wake, O_CLOEXEC) != 0) return;
    if (pipe2(g_done, O_CLOEXEC) != 0) {
        close(g_wake[0]);
        close(g_wake[1]);
        return;
    }
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    if (pthread_create(&g_recorder, nullptr, record_loop, nullptr) == 0) {
        pthread_detach(g_recorder);
        g_recorder_process.store(getpid());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool on_recorder() { return g_recorder_process.load() != 0 && pthread_equal(pthread_self(), g_recorder); }

// Gathers the report here (nothing that allocates or locks), then has the recorder thread run the
// handler while this thread waits; the recorder may not have run at all yet. Without a recorder of
// this process, or on the recorder itself, the handler runs here.
void record(int number) {
    g_report.signal_name = signal_name(number);
    g_report.thread_name = current_thread_name(g_thread_name, sizeof g_thread_name) ? g_thread_name : nullptr;
    g_report.main_thread = is_main_thread();
    if (getpid() == g_recorder_process.load() && !on_recorder()) {
        write_byte(g_wake[1]);
        read_byte(g_done[0]);
        return;
    }
    if (auto handler = g_handler.load()) handler(g_report);
}

void on_fatal_signal(int number, siginfo_t*, void*) {
    const pid_t self = gettid();
    pid_t first = 0;
    if (!g_handling_thread.compare_exchange_strong(first, self)) {
        // A fault inside the handler, or a handler in front of ours calling it again: no second record.
        if (first == self) end_with(number);
        // A fault of the recorder while it records: the process ends with the signal that started the crash.
        if (on_recorder()) end_with(g_first_signal.load());
        // Another thread is recording; it ends the process, or the alarm does (with the first signal).
        unblock_for_this_thread(SIGALRM);
        for (;;) pause();
    }
    g_first_signal.store(number);
    arm_alarm();
    auto wanted = g_wanted.load();
    if (!wanted || wanted()) record(number);
    end_with(number);
}

}  // namespace

void install_fatal_signal_handler(FatalSignalFilter wanted, FatalSignalHandler handler) {
    g_wanted.store(wanted);
    g_handler.store(handler);
    start_recorder();

    stack_t alt{};
    alt.ss_sp = g_alternate_stack;
    alt.ss_size = sizeof g_alternate_stack;
    sigaltstack(&alt, nullptr);

    // A fault of the same kind inside the handler finds its signal blocked, and the kernel ends the
    // process with the default action; a fault on another thread waits for this one's record.
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (const auto& s : kFatalSignals) sigaction(s.number, &action, nullptr);
}

void abort_process() { end_with(SIGABRT); }

}  // namespace brisklet::platform
