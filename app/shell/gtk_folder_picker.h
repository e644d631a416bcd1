#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell/chooser_texts.h"
#include "core/disk/folder_picker.h"

namespace brisklet::shell {

// The folder dialog of the GTK shell (GtkFileChooserDialog, select-folder mode): shown without
// blocking the main loop; the answer arrives through the loop when the dialog closes. It carries
// the title of `texts` unless the request brings its own, and its buttons, and is modal to the
// window `owner` answers (none: a dialog of its own). The pet stays below it while it is open.
std::shared_ptr<disk::FolderPicker> gtk_folder_picker(ChooserTextsSource texts, std::function<GtkWindow*()> owner);

}  // namespace brisklet::shell
