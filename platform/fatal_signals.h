#pragma once

namespace brisklet::platform {

// What the thread that received a fatal signal was, gathered inside the signal handler.
struct FatalSignalReport {
    const char* signal_name = "";        // "SIGSEGV"
    const char* thread_name = nullptr;   // the name the program gave that thread; none when never named
    bool main_thread = false;
};

// Inside the signal handler, on the thread that received it: whether to record the signal at all.
// Must be safe inside a signal handler.
using FatalSignalFilter = bool (*)();

// Records the signal; runs outside the signal handler, so it may allocate and take locks.
using FatalSignalHandler = void (*)(const FatalSignalReport& report);

// Routes the fatal signals (segmentation fault, bus error, illegal instruction, arithmetic fault,
// abort) to `handler`, once per process. The signal handler itself (on an alternate stack for the
// calling thread, so that a stack overflow of that thread is caught too) only gathers the report;
// `handler` runs on a recorder thread started here, so that it takes none of the locks the
// interrupted code may hold (the allocator's among them), while the thread that received the signal
// waits for it. Then the process ends with the signal's default action, also when a library
// installed a handler of its own since and calls this one from it. Another entry on the same thread
// ends the process at once; one on another thread waits for the first. A handler that hangs is cut
// short after a few seconds by an alarm, and the process still ends with the first fatal signal.
void install_fatal_signal_handler(FatalSignalFilter wanted, FatalSignalHandler handler);

// Ends the process at once with an abnormal status, without running the fatal-signal handler.
[[noreturn]] void abort_process();

}  // namespace brisklet::platform
