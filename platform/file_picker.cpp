/*
 * Keeps one process-wide file picker behind a lock, and builds letter-case-blind globs for file
 * filters. Until a picker is installed, callers get one that answers no file at once.
 */
#include "platform/file_picker.h"

#include <cctype>
#include <mutex>

namespace brisklet::platform {
namespace {

class NoPicker final : public FilePicker {
public:
    void pick(FilePickOptions, FilePicked done) override { done(std::nullopt); }
};

std::mutex g_picker_lock;
std::shared_ptr<FilePicker> g_picker;

}  // namespace

void install_file_picker(std::shared_ptr<FilePicker> picker) {
    std::lock_guard lock(g_picker_lock);
    g_picker = std::move(picker);
}

std::shared_ptr<FilePicker> installed_file_picker() {
    std::lock_guard lock(g_picker_lock);
    // This picker is not stored, so a picker installed later is what the next call returns.
    if (!g_picker) return std::make_shared<NoPicker>();
    return g_picker;
}

std::string any_case_glob(const std::string& extension) {
    std::string glob = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            glob += '[';
            glob += static_cast<char>(std::tolower(c));
            glob += static_cast<char>(std::toupper(c));
            glob += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?') {
            glob += '[';
            glob += static_cast<char>(c);
            glob += ']';
        } else {
            glob += static_cast<char>(c);
        }
    }
    return glob;
}

}  // namespace brisklet::platform
