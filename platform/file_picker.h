#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brisklet::platform {

// What the open-file dialog is asked for: one filter, named `kind`, for one file extension in
// any letter case; no title and no starting folder.
struct FilePickOptions {
    std::string kind;
    std::string extension;  // without the dot: "ling"
};

// Receives the picked file's path, or nothing when the dialog was closed without one.
using FilePicked = std::function<void(std::optional<std::string> picked)>;

// The system's open-file dialog. pick() runs on the main thread, shows the dialog without
// blocking and returns at once; `done` runs once, on the main thread, when it closes.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    virtual void pick(FilePickOptions options, FilePicked done) = 0;
};

// Installed once by the program at set-up; until then the picker answers nothing at once.
void install_file_picker(std::shared_ptr<FilePicker> picker);
std::shared_ptr<FilePicker> installed_file_picker();

// "*.[lL][iI][nN][gG]" for "ling": the glob that matches the extension in any letter case.
std::string any_case_glob(const std::string& extension);

}  // namespace brisklet::platform
