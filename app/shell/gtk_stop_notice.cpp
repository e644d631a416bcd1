#include "app/shell/gtk_stop_notice.h"

#include <gtk/gtk.h>

namespace brisklet::shell {

bool open_display() {
    // The pet window and the desktop probes speak X11.
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

bool show_stop_notice(const std::string& title, const std::string& text, const std::string& close_label) {
    if (!open_display()) return false;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_add_button(GTK_DIALOG(dialog), close_label.c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the display see the dialog go before the process ends.
    while (gtk_events_pending()) gtk_main_iteration();
    return true;
}

}  // namespace brisklet::shell
