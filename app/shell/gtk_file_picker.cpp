/*
 * Implements the platform file picker over GtkFileChooserNative. Each pick builds a new modal,
 * local-only, single-file open dialog with one filter and hands it to show_chooser, which answers
 * `done` later. The texts are asked of texts_ on every pick and the owner window of owner_, and
 * either function may be empty.
 */
#include "app/shell/gtk_file_picker.h"

#include <gtk/gtk.h>

#include "app/shell/gtk_chooser.h"

namespace brisklet::shell {
namespace {

class GtkFilePicker final : public platform::FilePicker {
public:
    GtkFilePicker(ChooserTextsSource texts, std::function<GtkWindow*()> owner)
        : texts_(std::move(texts)), owner_(std::move(owner)) {}

    void pick(platform::FilePickOptions options, platform::FilePicked done) override {
        const ChooserTexts texts = texts_ ? texts_() : ChooserTexts{};
        // An empty text becomes null, so GTK uses its own default for that title or label.
        const auto text = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            text(texts.title), owner_ ? owner_() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, text(texts.accept),
            text(texts.cancel));
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, options.kind.c_str());
        // The one filter, named after options.kind, matches the extension in any case through
        // any_case_glob.
        gtk_file_filter_add_pattern(filter, platform::any_case_glob(options.extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        show_chooser(native, std::move(done));
    }

private:
    const ChooserTextsSource texts_;
    const std::function<GtkWindow*()> owner_;
};

}  // namespace

std::shared_ptr<platform::FilePicker> gtk_file_picker(ChooserTextsSource texts, std::function<GtkWindow*()> owner) {
    return std::make_shared<GtkFilePicker>(std::move(texts), std::move(owner));
}

}  // namespace brisklet::shell
