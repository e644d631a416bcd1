#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app/shell/chooser_texts.h"

namespace brisklet::shell {

// Shows a native file chooser without blocking; `done` gets the picked path (or nothing) on the
// main loop, and the dialog is released after it. The pet stays below it while it is open.
void show_chooser(GtkFileChooserNative* native, std::function<void(std::optional<std::string>)> done);

}  // namespace brisklet::shell
