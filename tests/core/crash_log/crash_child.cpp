// Installs the crash hook with a given data folder, then crashes as asked:
//   crash_child <data dir> panic | panic-thread <name> | segv | worker-segv | overflow | terminate
//                          | two-panics | chained-segv | chained-worker-segv | chained-kill <signal number>
//                          | heap-overrun | pending-kill <signal number> | job-throws
// job-throws is no crash: a worker's job throws, and the child ends with 0 when the pool answered
// its waiter with a failure and ran the next job of the same key.
// The chained modes first put a handler in front of the hook's, as a library that starts later
// does: it calls the handler it found and then raises the signal again.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/crash_log.h"
#include "platform/bounded_workers.h"
#include "platform/thread_name.h"

using namespace brisklet;

namespace {

[[noreturn]] void panic_here() { crash::panic("the child was asked to panic"); }

// Read through volatiles so that the compiler cannot see the fault coming and replace it.
volatile int* volatile g_null_target = nullptr;
volatile int g_depth_limit = 1 << 30;

int write_through_null() {
    *g_null_target = 1;
    return *g_null_target;
}

// Each frame keeps a buffer alive so that the recursion cannot become a loop.
int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > g_depth_limit) return 0;
    return recurse(depth + 1) + frame[0];
}

struct sigaction g_found[NSIG];

void chaining_handler(int number, siginfo_t* info, void* context) {
    const struct sigaction& found = g_found[number];
    if (found.sa_flags & SA_SIGINFO)
        found.sa_sigaction(number, info, context);
    else if (found.sa_handler != SIG_DFL && found.sa_handler != SIG_IGN)
        found.sa_handler(number);
    raise(number);
}

void put_chaining_handler_in_front() {
    for (int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction action {};
        action.sa_sigaction = chaining_handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, &g_found[number]);
    }
}

// Writes past the end of a block over the size of the free space behind it; the next block taken
// from that space finds it broken inside the allocator, with the allocator's lock held, and aborts.
void overrun_the_heap() {
    auto* block = static_cast<unsigned char*>(std::malloc(64 * 1024));
    volatile std::size_t* next_size = reinterpret_cast<std::size_t*>(block + malloc_usable_size(block));
    *next_size = ~std::size_t{0xf};
    void* volatile next = std::malloc(100 * 1024);
    std::free(next);
}

[[noreturn]] void throw_something() { throw std::runtime_error("nobody catches this"); }

// An exception that leaves a noexcept function ends in std::terminate.
void throw_out_of_thread() noexcept { throw_something(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    crash::install_hook("0.3.0", "official", "linux-test", argv[1]);
    std::string mode = argv[2];

    if (mode == "panic") panic_here();
    // A library tells of a fatal error, then ends the process its own way (GLib's g_error traps).
    if (mode == "library-error" && argc > 3) {
        crash::record_fatal_error("library-error/test", "readPIDFromPeer: Unexpected short read");
        raise(std::stoi(argv[3]));
        return 0;
    }
    if (mode == "panic-thread" && argc > 3) {
        std::string name = argv[3];
        std::thread([name] {
            platform::set_current_thread_name(name);
            panic_here();
        }).join();
    }
    if (mode == "segv") return write_through_null();
    if (mode == "worker-segv") {
        std::thread([] {
            platform::set_current_thread_name("worker");
            write_through_null();
        }).join();
    }
    if (mode == "overflow") return recurse(0);
    if (mode == "pending-kill" && argc > 3) {
        // Sent to the process while the main thread holds it off; the main thread takes it on letting
        // it in, unless another thread took it meanwhile.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, std::stoi(argv[3]));
        pthread_sigmask(SIG_BLOCK, &only, nullptr);
        kill(getpid(), std::stoi(argv[3]));
        for (int i = 0; i < 50; ++i) usleep(10000);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        for (int i = 0; i < 100; ++i) usleep(10000);
    }
    if (mode.rfind("chained-", 0) == 0) put_chaining_handler_in_front();
    if (mode == "chained-segv") return write_through_null();
    if (mode == "chained-worker-segv") {
        // No thread takes SIGALRM unless the handler lets it.
        sigset_t alarm_only;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
        std::thread([] {
            platform::set_current_thread_name("worker");
            write_through_null();
        }).join();
    }
    if (mode == "chained-kill" && argc > 3) {
        kill(getpid(), std::stoi(argv[3]));
        for (int i = 0; i < 100; ++i) usleep(10000);
    }
    if (mode == "heap-overrun") {
        std::thread([] {
            platform::set_current_thread_name("worker");
            overrun_the_heap();
        }).join();
    }
    if (mode == "terminate") {
        std::thread([] {
            platform::set_current_thread_name("worker-7");
            throw_out_of_thread();
        }).join();
    }
    if (mode == "job-throws") {
        using Admit = platform::BoundedWorkers::Admit;
        platform::BoundedWorkers pool({.thread_name = "disk-action", .workers = 1, .cap = 2});
        auto thrown = pool.submit("key", Admit::kAlways, [] { throw std::runtime_error("a job's own failure"); });
        if (!thrown || thrown->wait_for(std::chrono::seconds(20)) || !thrown->threw()) return 4;
        const auto next = pool.run_within<int>("key", Admit::kAlways, std::chrono::seconds(20), [] { return 7; });
        return next == 7 ? 0 : 5;
    }
    if (mode == "two-panics") {
        std::thread a([] { platform::set_current_thread_name("alpha"); panic_here(); });
        std::thread b([] { platform::set_current_thread_name("beta"); panic_here(); });
        a.join();
        b.join();
    }
    std::fprintf(stderr, "crash_child: nothing crashed for mode %s\n", mode.c_str());
    return 3;
}
