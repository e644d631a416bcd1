#pragma once

#include <pthread.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/scan/raw_folder.h"

namespace brisklet::testing {

using scan::RawFile;
using scan::RawFolder;

inline RawFile file(std::string name, std::uint64_t size, std::uint64_t modified = 0) {
    return RawFile{std::move(name), size, modified};
}

inline RawFolder folder(std::string name, std::vector<RawFile> files = {}, std::vector<RawFolder> folders = {}) {
    RawFolder out;
    out.name = std::move(name);
    out.files = std::move(files);
    out.folders = std::move(folders);
    return out;
}

inline RawFolder with_small(RawFolder f, std::uint64_t size, std::uint64_t count) {
    f.small_size = size;
    f.small_count = count;
    return f;
}

// A folder that takes `size` bytes itself (its own blocks).
inline RawFolder with_own(RawFolder f, std::uint64_t size) {
    f.own_size = size;
    return f;
}

// A chain of `levels` folders "d0/d1/..." below the top, each holding one file of `file_size`.
inline RawFolder chain(std::size_t levels, std::uint64_t file_size) {
    RawFolder top = folder("top");
    RawFolder* at = &top;
    for (std::size_t i = 0; i < levels; ++i) {
        at->folders.push_back(folder("d" + std::to_string(i), {file("f", file_size)}));
        at = &at->folders.back();
    }
    return top;
}

// Runs `body` on a thread whose stack is only `bytes` big: code that takes a stack frame
// per tree level crashes there long before it would on a normal 8 MiB stack.
inline bool run_on_small_stack(const std::function<void()>& body, std::size_t bytes = 256 * 1024) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    return started;
}

}  // namespace brisklet::testing
