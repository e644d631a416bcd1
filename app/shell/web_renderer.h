#pragma once

#include <filesystem>

namespace brisklet::shell {

// Whether `dri` (normally /dev/dri) holds a GPU render node ("renderD" and a number).
bool has_render_node(const std::filesystem::path& dri);

// Picks WebKit's way of handing page frames to the windows. Without a render node (virtual
// machines, virtual displays, remote X) WebKit's DMA-BUF renderer renders with the software GL
// driver and copies every frame through shared memory; its X11 path draws the first frame far
// sooner there. With a render node WebKit's own choice stands, as does a choice already made in
// the environment. Call first in main, before any thread starts.
void choose_web_renderer();

}  // namespace brisklet::shell
