#include "app/shell/render_node.h"

#include <string_view>
#include <system_error>

#include "platform/worker_thread.h"

namespace brisklet::shell {

bool has_render_node(const std::filesystem::path& dri_folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(dri_folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
    }
    return false;
}

void RenderNodeProbe::start(std::filesystem::path dri_folder) {
    auto thread = platform::start_thread("gpu-probe", [answer = answer_, dri_folder = std::move(dri_folder)] {
        answer->store(has_render_node(dri_folder) ? Answer::present : Answer::absent);
    });
    // Nothing waits for it: the answer is read when a window is built, unknown until then.
    if (thread.ok()) thread->detach();
}

}  // namespace brisklet::shell
