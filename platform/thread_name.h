#pragma once

#include <cstddef>
#include <string_view>

namespace brisklet::platform {

// Gives the calling thread a name. The full name (up to 63 bytes) is kept for the crash log's
// thread label; system tools see it cut to what the system allows.
void set_current_thread_name(std::string_view name);

// Copies the name given to the calling thread into `out` (NUL-terminated, cut to fit) and
// answers true; answers false when the thread was never named. Safe inside a signal handler.
bool current_thread_name(char* out, std::size_t out_size);

// Whether the calling thread is the process's initial thread. Safe inside a signal handler.
bool is_main_thread();

}  // namespace brisklet::platform
