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

// One dialog at a time, on the main thread only: it opens where the last one was answered (else
// in the home folder), modal to the owner window, so that typing a path and Return picks it.
class GtkFolderPicker final : public disk::FolderPicker, public std::enable_shared_from_this<GtkFolderPicker> {
public:
    GtkFolderPicker(std::string title, std::function<GtkWindow*()> owner)
        : title_(std::move(title)), owner_(std::move(owner)) {}

    void pick(disk::FolderPickOptions options, disk::FolderPicked done) override {
        // A second request while one is open gets no folder; the open dialog keeps its caller.
        if (open_) {
            if (done) done(std::nullopt);
            return;
        }
        const std::string& title = options.title.empty() ? title_ : options.title;
        GtkWindow* owner = owner_ ? owner_() : nullptr;
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        gtk_file_chooser_set_create_folders(chooser, options.allow_create ? TRUE : FALSE);
        // The chooser reads the folder itself, off this thread; one that is gone shows its parent.
        const std::string start = !options.start_folder.empty() ? options.start_folder
                                  : !last_.empty()              ? last_
                                                                : std::string(g_get_home_dir());
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
        open_ = true;
        show_chooser(native, [self = shared_from_this(), done = std::move(done)](std::optional<std::string> picked) {
            self->open_ = false;
            if (picked) self->last_ = *picked;
            if (done) done(std::move(picked));
        });
    }

private:
    const std::string title_;
    const std::function<GtkWindow*()> owner_;
    bool open_ = false;
    std::string last_;
};

}  // namespace

void show_chooser(GtkFileChooserNative* native, std::function<void(std::optional<std::string>)> done) {
    g_signal_connect(native, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::shared_ptr<disk::FolderPicker> gtk_folder_picker(std::string title, std::function<GtkWindow*()> owner) {
    return std::make_shared<GtkFolderPicker>(std::move(title), std::move(owner));
}

}  // namespace brisklet::shell
