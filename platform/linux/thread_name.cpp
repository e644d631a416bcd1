#include "platform/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace brisklet::platform {

namespace {

// A fixed buffer rather than a std::string: the crash handler reads it inside a signal handler.
constexpr std::size_t kNameCapacity = 64;
thread_local char t_name[kNameCapacity];
thread_local bool t_named = false;

// The kernel keeps at most 15 bytes of a thread's name.
constexpr std::size_t kSystemNameLimit = 15;

}  // namespace

void set_current_thread_name(std::string_view name) {
    std::size_t n = std::min(name.size(), kNameCapacity - 1);
    std::memcpy(t_name, name.data(), n);
    t_name[n] = '\0';
    t_named = true;

    char system_name[kSystemNameLimit + 1];
    std::size_t m = std::min(n, kSystemNameLimit);
    std::memcpy(system_name, name.data(), m);
    system_name[m] = '\0';
    pthread_setname_np(pthread_self(), system_name);
}

bool current_thread_name(char* out, std::size_t out_size) {
    if (!t_named || out_size == 0) return false;
    std::size_t n = std::min(std::strlen(t_name), out_size - 1);
    std::memcpy(out, t_name, n);
    out[n] = '\0';
    return true;
}

bool is_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace brisklet::platform
