#pragma once

#include <filesystem>

namespace brisklet::shell {

// Whether the folder of DRM devices holds a render node ("renderD" and a number): the device
// through which a GPU draws for programs. Without one, GL is Mesa's software rasteriser. A
// missing or unreadable folder counts as none.
bool has_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

// Looks for a render node once and, without one (virtual machines, virtual displays), turns
// WebKit's DMA-BUF renderer off: there it renders every frame with the software rasteriser and
// copies it through shared memory, while its X11 path draws the first frame far sooner. A choice
// already made in the environment stands. Call first in main, before any thread starts (it may
// set an environment variable); /dev is a memory file system, so the look cannot hang.
void choose_web_renderer();

// What choose_web_renderer found: false before it ran or where a render node exists.
bool software_rendering();

}  // namespace brisklet::shell
