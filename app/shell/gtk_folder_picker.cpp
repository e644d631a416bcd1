#include "app/shell/gtk_folder_picker.h"

#include <gtk/gtk.h>

#include <memory>

#include "app/shell/gtk_chooser.h"

namespace brisklet::shell {
namespace {

struct Pending {
    std::function<void(std::optional<std::string>)> done;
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

class GtkFolderPicker final : public disk::FolderPicker {
public:
    void pick(disk::FolderPickOptions options, disk::FolderPicked done) override {
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            options.title.empty() ? nullptr : options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
            nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        gtk_file_chooser_set_create_folders(chooser, options.allow_create ? TRUE : FALSE);
        if (!options.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.start_folder.c_str());
        show_chooser(native, std::move(done));
    }
};

}  // namespace

void show_chooser(GtkFileChooserNative* native, std::function<void(std::optional<std::string>)> done) {
    g_signal_connect(native, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::shared_ptr<disk::FolderPicker> gtk_folder_picker() { return std::make_shared<GtkFolderPicker>(); }

}  // namespace brisklet::shell
