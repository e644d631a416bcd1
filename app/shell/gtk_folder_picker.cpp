#include "app/shell/gtk_folder_picker.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/shell/gtk_chooser.h"
#include "app/shell/gtk_pet_window.h"

namespace brisklet::shell {
namespace {

struct Pending {
    std::function<void(std::optional<std::string>)> done;
};

// The chosen path of an accepted chooser; nothing for any other answer.
std::optional<std::string> accepted_path(GtkFileChooser* chooser, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    gchar* file = gtk_file_chooser_get_filename(chooser);
    if (!file) return std::nullopt;
    std::string picked = file;
    g_free(file);
    return picked;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    uncover_pet();
    std::optional<std::string> picked = accepted_path(GTK_FILE_CHOOSER(dialog), response);
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
    if (pending->done) pending->done(std::move(picked));
}

// Return in the location entry picks the folder typed there. The entry completes a folder's name
// with a "/" and then takes Return as "open the completion" (listing the folder's subfolders)
// instead of answering: without the trailing "/" the dialog answers with that folder.
gboolean on_folder_key(GtkWidget* dialog, GdkEventKey* event, gpointer) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter)
        return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!focus || !GTK_IS_ENTRY(focus)) return FALSE;
    std::string text = gtk_entry_get_text(GTK_ENTRY(focus));
    if (text.size() < 2 || text.back() != '/') return FALSE;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    gtk_entry_set_text(GTK_ENTRY(focus), text.c_str());
    gtk_editable_set_position(GTK_EDITABLE(focus), -1);
    return FALSE;  // the dialog goes on and answers for the folder now in the entry
}

void on_folder_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::optional<std::string> picked = accepted_path(GTK_FILE_CHOOSER(dialog), response);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (pending->done) pending->done(std::move(picked));
}

// One dialog at a time, on the main thread only: GTK's own folder dialog, opening where the last
// one was answered (else in the home folder), modal to the owner window, ready for a typed path.
class GtkFolderPicker final : public disk::FolderPicker, public std::enable_shared_from_this<GtkFolderPicker> {
public:
    GtkFolderPicker(ChooserTextsSource texts, std::function<GtkWindow*()> owner)
        : texts_(std::move(texts)), owner_(std::move(owner)) {}

    void pick(disk::FolderPickOptions options, disk::FolderPicked done) override {
        // A second request while one is open gets no folder; the open dialog keeps its caller.
        if (open_) {
            if (done) done(std::nullopt);
            return;
        }
        const ChooserTexts texts = texts_ ? texts_() : ChooserTexts{};
        const std::string& title = options.title.empty() ? texts.title : options.title;
        GtkWindow* owner = owner_ ? owner_() : nullptr;
        // The buttons in the program's language; GTK's own words where none is given.
        const std::string cancel = texts.cancel.empty() ? g_dgettext("gtk30", "_Cancel") : texts.cancel;
        const std::string accept = texts.accept.empty() ? g_dgettext("gtk30", "_Open") : texts.accept;
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                        cancel.c_str(), GTK_RESPONSE_CANCEL, accept.c_str(),
                                                        GTK_RESPONSE_ACCEPT, nullptr);
        cover_pet_while_mapped(dialog);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        gtk_file_chooser_set_create_folders(chooser, options.allow_create ? TRUE : FALSE);
        // The chooser reads the folder itself, off this thread; one that is gone shows its parent.
        const std::string start = !options.start_folder.empty() ? options.start_folder
                                  : !last_.empty()              ? last_
                                                                : std::string(g_get_home_dir());
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
        open_ = true;
        auto answer = [self = shared_from_this(), done = std::move(done)](std::optional<std::string> picked) {
            self->open_ = false;
            if (picked) self->last_ = *picked;
            if (done) done(std::move(picked));
        };
        g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_folder_key), nullptr);
        g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new Pending{std::move(answer)});
        gtk_window_present(GTK_WINDOW(dialog));
    }

private:
    const ChooserTextsSource texts_;
    const std::function<GtkWindow*()> owner_;
    bool open_ = false;
    std::string last_;
};

}  // namespace

void show_chooser(GtkFileChooserNative* native, std::function<void(std::optional<std::string>)> done) {
    g_signal_connect(native, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    // A portal's dialog is another program's window: the pet is kept below from here to the answer.
    cover_pet();
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::shared_ptr<disk::FolderPicker> gtk_folder_picker(ChooserTextsSource texts, std::function<GtkWindow*()> owner) {
    return std::make_shared<GtkFolderPicker>(std::move(texts), std::move(owner));
}

}  // namespace brisklet::shell
