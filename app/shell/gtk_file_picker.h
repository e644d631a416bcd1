#pragma once

#include <functional>
#include <memory>

#include "app/shell/chooser_texts.h"
#include "platform/file_picker.h"

namespace brisklet::shell {

// The open-file dialog of the GTK shell (GtkFileChooserNative: the desktop portal where one
// runs, GTK's own dialog elsewhere), shown without blocking the main loop, with the title and
// buttons of `texts`, modal to the window `owner` answers (none: a dialog of its own).
std::shared_ptr<platform::FilePicker> gtk_file_picker(ChooserTextsSource texts, std::function<GtkWindow*()> owner);

}  // namespace brisklet::shell
