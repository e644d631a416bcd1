#pragma once

namespace brisklet::platform {

// Called on the thread that received a fatal signal, with the signal's short name ("SIGSEGV").
using FatalSignalHandler = void (*)(const char* signal_name);

// Routes the fatal signals (segmentation fault, bus error, illegal instruction, arithmetic fault,
// abort) to `handler`, on an alternate stack for the calling thread so that a stack overflow of
// that thread is caught too. The handler runs once per process; when it returns, the process ends
// with the signal's default action, also when a library installed a handler of its own since and
// calls this one from it. Another entry on the same thread ends the process at once; one on another
// thread waits for the first. A handler that hangs is cut short after a few seconds by an alarm,
// and the process still ends with the first fatal signal.
void install_fatal_signal_handler(FatalSignalHandler handler);

// Ends the process at once with an abnormal status, without running the fatal-signal handler.
[[noreturn]] void abort_process();

}  // namespace brisklet::platform
