#include "platform/fatal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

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

std::atomic<FatalSignalHandler> g_handler{nullptr};

// 0 until the first fatal signal arrives; then the id of the thread that runs the handler for it.
std::atomic<pid_t> g_handling_thread{0};

// The first fatal signal, for the alarm to end the process with.
std::atomic<int> g_first_signal{0};

// The crash hook reads JSON and writes a file on this stack, so it is generous.
alignas(16) char g_alternate_stack[256 * 1024];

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

void on_fatal_signal(int number, siginfo_t*, void*) {
    const pid_t self = gettid();
    pid_t first = 0;
    if (!g_handling_thread.compare_exchange_strong(first, self)) {
        // A fault inside the handler, or a handler in front of ours calling it again: no second record.
        if (first == self) end_with(number);
        // Another thread is recording; it ends the process, or the alarm does (with the first signal).
        unblock_for_this_thread(SIGALRM);
        for (;;) pause();
    }
    g_first_signal.store(number);
    arm_alarm();
    if (auto handler = g_handler.load()) handler(signal_name(number));
    end_with(number);
}

}  // namespace

void install_fatal_signal_handler(FatalSignalHandler handler) {
    g_handler.store(handler);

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
