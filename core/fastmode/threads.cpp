#include "core/fastmode/threads.h"

#include <system_error>
#include <thread>

#include "platform/thread_name.h"

namespace brisklet::fastmode {

ThreadStarter system_threads() {
    return [](std::string name, std::function<void()> body) -> std::optional<std::string> {
        try {
            std::thread([name = std::move(name), body = std::move(body)] {
                if (!name.empty()) platform::set_current_thread_name(name);
                body();
            }).detach();  // each body holds what it uses and ends on its own
        } catch (const std::system_error& error) {
            return std::string(error.what());
        }
        return std::nullopt;
    };
}

}  // namespace brisklet::fastmode
