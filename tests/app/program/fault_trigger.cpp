// Linked only into the test build of the program: when BRISKLET_FAULT_TRIGGER names a file, the main
// loop looks for it every 100 ms and, once it holds "main" or "worker", writes through a null pointer
// on the main thread or on a new thread named "worker". Meanwhile it reports on standard error which
// library's handler is in force for SIGSEGV, so that tests can wait for the web engine's.
#include <dlfcn.h>
#include <glib.h>
#include <signal.h>

#include <cstdio>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/thread_name.h"

namespace {

// Read through volatiles so that the compiler cannot see the fault coming and replace it.
volatile int* volatile g_null_target = nullptr;

void write_through_null() { *g_null_target = 1; }

void report_segv_handler() {
    static void* reported = nullptr;
    struct sigaction current {};
    sigaction(SIGSEGV, nullptr, &current);
    void* handler = reinterpret_cast<void*>(current.sa_sigaction);
    if (handler == reported) return;
    reported = handler;
    Dl_info info{};
    const char* library = dladdr(handler, &info) && info.dli_fname ? info.dli_fname : "?";
    std::fprintf(stderr, "[fault-trigger] SIGSEGV handler in %s\n", library);
    std::fflush(stderr);
}

gboolean look_for_trigger(gpointer file) {
    report_segv_handler();
    std::ifstream in(static_cast<const char*>(file));
    std::string where;
    if (!(in >> where)) return G_SOURCE_CONTINUE;
    if (where == "main") write_through_null();
    if (where == "worker")
        std::thread([] {
            brisklet::platform::set_current_thread_name("worker");
            write_through_null();
        }).detach();  // the process ends with it
    return G_SOURCE_REMOVE;
}

const bool g_armed = [] {
    const char* file = std::getenv("BRISKLET_FAULT_TRIGGER");
    if (!file || !*file) return false;
    g_timeout_add(100, look_for_trigger, g_strdup(file));
    return true;
}();

}  // namespace
