#include "app/shell/gtk_file_picker.h"

#include <gtk/gtk.h>

namespace brisklet::shell {
namespace {

struct Pending {
    platform::FilePicked done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::optional<std::string> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            picked = file;
            g_free(file);
        }
    }
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    if (pending->done) pending->done(std::move(picked));
}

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
        g_signal_connect(native, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }
};

}  // namespace

std::shared_ptr<platform::FilePicker> gtk_file_picker() { return std::make_shared<GtkFilePicker>(); }

}  // namespace brisklet::shell
