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

// Long enough for the crash hook to read and rewrite a small file; then the alarm ends the process.
constexpr unsigned kHandlerSeconds = 10;

std::atomic<FatalSignalHandler> g_handler{nullptr};

// The crash hook reads JSON and writes a file on this stack, so it is generous.
alignas(16) char g_alternate_stack[256 * 1024];

const char* signal_name(int number) {
    for (const auto& s : kFatalSignals)
        if (s.number == number) return s.name;
    return "signal";
}

void on_fatal_signal(int number) {
    // SA_RESETHAND has already put the default action back, so a fault inside the hook ends the process.
    signal(SIGALRM, SIG_DFL);
    alarm(kHandlerSeconds);
    if (auto handler = g_handler.load()) handler(signal_name(number));
    // A fault re-executes its instruction on return; a raised signal stays pending until then.
    raise(number);
}

}  // namespace

void install_fatal_signal_handler(FatalSignalHandler handler) {
    g_handler.store(handler);

    stack_t alt{};
    alt.ss_sp = g_alternate_stack;
    alt.ss_size = sizeof g_alternate_stack;
    sigaltstack(&alt, nullptr);

    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const auto& s : kFatalSignals) sigaction(s.number, &action, nullptr);
}

void abort_process() {
    signal(SIGABRT, SIG_DFL);
    sigset_t only_abort;
    sigemptyset(&only_abort);
    sigaddset(&only_abort, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &only_abort, nullptr);
    std::abort();
}

}  // namespace brisklet::platform
