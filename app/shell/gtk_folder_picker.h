#pragma once

#include <memory>

#include "core/disk/folder_picker.h"

namespace brisklet::shell {

// The folder dialog of the GTK shell (GtkFileChooserNative, select-folder mode): shown without
// blocking the main loop; the answer arrives through the loop when the dialog closes.
std::shared_ptr<disk::FolderPicker> gtk_folder_picker();

}  // namespace brisklet::shell
