#pragma once

#include <memory>

#include "platform/file_picker.h"

namespace brisklet::shell {

// The open-file dialog of the GTK shell (GtkFileChooserNative: the desktop portal where one
// runs, GTK's own dialog elsewhere), shown without blocking the main loop.
std::shared_ptr<platform::FilePicker> gtk_file_picker();

}  // namespace brisklet::shell
