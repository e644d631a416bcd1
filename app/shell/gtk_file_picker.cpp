#include "app/shell/gtk_file_picker.h"

#include <gtk/gtk.h>

#include "app/shell/gtk_chooser.h"

namespace brisklet::shell {
namespace {

class GtkFilePicker final : public platform::FilePicker {
public:
    void pick(platform::FilePickOptions options, platform::FilePicked done) override {
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, options.kind.c_str());
        gtk_file_filter_add_pattern(filter, platform::any_case_glob(options.extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        show_chooser(native, std::move(done));
    }
};

}  // namespace

std::shared_ptr<platform::FilePicker> gtk_file_picker() { return std::make_shared<GtkFilePicker>(); }

}  // namespace brisklet::shell
