/*
 * Checks the DRM folder for a render node and, finding none, turns off WebKit's DMA-BUF renderer
 * unless the environment already sets it.
 */
#include "app/shell/web_renderer.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace brisklet::shell {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    // An error opening or advancing the iterator ends the scan, so an unreadable folder counts as
    // having no render node.
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 7 && name.starts_with("renderD") &&
            name.find_first_not_of("0123456789", 7) == std::string::npos)
            return true;
    }
    return false;
}

void choose_web_renderer() {
    if (!has_render_node("/dev/dri")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace brisklet::shell
