/*
 * Holds one process-wide folder picker behind a mutex: install replaces it, and a read before any
 * install gets a picker that reports no folder right away.
 */
#include "core/disk/folder_picker.h"

#include <mutex>

namespace brisklet::disk {
namespace {

class NoPicker final : public FolderPicker {
public:
    void pick(FolderPickOptions, FolderPicked done) override { done(std::nullopt); }
};

std::mutex g_picker_lock;
std::shared_ptr<FolderPicker> g_picker;

}  // namespace

void install_folder_picker(std::shared_ptr<FolderPicker> picker) {
    std::lock_guard lock(g_picker_lock);
    g_picker = std::move(picker);
}

std::shared_ptr<FolderPicker> installed_folder_picker() {
    std::lock_guard lock(g_picker_lock);
    // The fallback is built fresh on each call and never stored, so a later install still takes
    // effect.
    if (!g_picker) return std::make_shared<NoPicker>();
    return g_picker;
}

}  // namespace brisklet::disk
