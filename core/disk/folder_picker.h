#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brisklet::disk {

// What the folder dialog is asked for.
struct FolderPickOptions {
    std::string title;            // empty: the dialog's own title
    std::string start_folder;     // empty: the dialog's own choice
    bool allow_create = true;     // offer to create new folders
};

// Receives the picked folder's path, or nothing when the dialog was closed without one.
using FolderPicked = std::function<void(std::optional<std::string> picked)>;

// The system's pick-a-folder dialog. pick() is called on the main thread, shows the dialog
// without blocking and returns at once; `done` runs once, later, when the dialog closes.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    virtual void pick(FolderPickOptions options, FolderPicked done) = 0;
};

// The program installs its dialog once at set-up; modules read it when they need it. Until one
// is installed, the picker answers nothing at once.
void install_folder_picker(std::shared_ptr<FolderPicker> picker);
std::shared_ptr<FolderPicker> installed_folder_picker();

}  // namespace brisklet::disk
