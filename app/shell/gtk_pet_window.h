#pragma once

#include <memory>

#include "platform/pet_window.h"

typedef struct _GtkWidget GtkWidget;

namespace brisklet::shell {

// The pet window on GTK 3 under X11: an override-redirect popup with an RGBA visual that never
// takes the focus and lets every click through (an empty input shape). It goes back on top of
// every other window, maximised and full-screen ones too, whenever another is mapped or restacked.
// Without a compositor the window is shaped to the picture's opaque pixels. Made on the main
// thread after gtk_init.
std::shared_ptr<platform::PetWindowBackend> gtk_pet_window();

// Our own dialogs that the pet must not cover (the folder and file choosers) report being
// shown and gone, in pairs; while any is shown the pet lies below the other windows instead of
// above them. Main thread only.
void cover_pet();
void uncover_pet();

// Calls cover_pet() while the window is mapped, uncover_pet() once it is unmapped.
void cover_pet_while_mapped(GtkWidget* window);

}  // namespace brisklet::shell
