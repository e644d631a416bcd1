#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/disk/folder_picker.h"

typedef struct _GtkWindow GtkWindow;

namespace brisklet::shell {

// The folder dialog of the GTK shell (GtkFileChooserDialog, select-folder mode): shown without
// blocking the main loop; the answer arrives through the loop when the dialog closes. It carries
// `title` unless the request brings its own, and is modal to the window `owner` answers (none:
// a dialog of its own).
std::shared_ptr<disk::FolderPicker> gtk_folder_picker(std::string title, std::function<GtkWindow*()> owner);

}  // namespace brisklet::shell
