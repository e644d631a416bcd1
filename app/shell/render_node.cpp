/*
 * Scans the DRM device folder for a render node and, finding none, sets the flag that
 * software_rendering reads and turns off WebKit's DMA-BUF renderer, keeping any value already in
 * the environment.
 */
#include "app/shell/render_node.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

namespace brisklet::shell {
namespace {

std::atomic<bool> software{false};

}  // namespace

bool has_render_node(const std::filesystem::path& dri_folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(dri_folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The name must be "renderD" followed only by digits, at least one: "renderD128" passes,
        // while "renderD" alone or "renderD12a" does not.
        if (name.size() > 7 && name.starts_with("renderD") &&
            name.find_first_not_of("0123456789", 7) == std::string::npos)
            return true;
    }
    return false;
}

void choose_web_renderer() {
    if (has_render_node()) return;
    software = true;
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

bool software_rendering() { return software; }

}  // namespace brisklet::shell
