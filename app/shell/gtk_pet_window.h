#pragma once

#include <memory>

#include "platform/pet_window.h"

namespace brisklet::shell {

// The pet window on GTK 3 under X11: an override-redirect popup with an RGBA visual that never
// takes the focus and lets every click through (an empty input shape). Without a compositor the
// window is shaped to the picture's opaque pixels. Made on the main thread after gtk_init.
std::shared_ptr<platform::PetWindowBackend> gtk_pet_window();

}  // namespace brisklet::shell
