// A note the window lays over its own web view: drawn by GTK, so it shows and its button answers
// while the page's process is busy.
#include <memory>
#include <string>

#include "app/shell/gtk_records.h"

namespace brisklet::shell {
namespace {

// The preview page's own look: its surface, text, border and primary button, by theme.
constexpr const char* kLightNote =
    "#window-note { background-color: #fffbf4; color: #2a2520; border: 1px solid #e6ddcf; border-radius: 10px;"
    " padding: 10px 10px 10px 16px; box-shadow: 0 6px 20px rgba(60, 45, 30, 0.12); }"
    "#window-note label { color: #2a2520; }"
    "#window-note button { background-image: none; background-color: #3a6fd8; color: #ffffff; border: 1px solid #3a6fd8;"
    " border-radius: 8px; padding: 5px 14px; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }"
    "#window-note button label { color: #ffffff; }"
    "#window-note button:hover { background-color: #2f5fc0; }"
    "#window-note button:focus { outline-color: #2a2520; }";
constexpr const char* kDarkNote =
    "#window-note { background-color: #232322; color: #ececea; border: 1px solid #353533; border-radius: 10px;"
    " padding: 10px 10px 10px 16px; box-shadow: 0 8px 24px rgba(0, 0, 0, 0.35); }"
    "#window-note label { color: #ececea; }"
    "#window-note button { background-image: none; background-color: #7aa2f0; color: #10131a; border: 1px solid #7aa2f0;"
    " border-radius: 8px; padding: 5px 14px; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }"
    "#window-note button label { color: #10131a; }"
    "#window-note button:hover { background-color: #93b4f3; }"
    "#window-note button:focus { outline-color: #ececea; }";

// Styles the widget and everything in it.
void style_tree(GtkWidget* widget, GtkCssProvider* provider) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_foreach(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
            style_tree(child, static_cast<GtkCssProvider*>(data));
        }, provider);
}

void on_note_button(GtkButton*, gpointer data) {
    // The job may remove the note, and this button with it: it runs from a copy.
    const Job job = *static_cast<Job*>(data);
    if (job) job();
}

void free_note_job(gpointer data, GClosure*) { delete static_cast<Job*>(data); }

}  // namespace

bool GtkShell::show_note(const std::string& label, WindowNote note) {
    const auto it = windows_.find(label);
    if (it == windows_.end() || it->second->overlay == nullptr) return false;
    hide_note(label);
    WindowRecord* record = it->second.get();

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_widget_set_name(box, "window-note");
    GtkWidget* text = gtk_label_new(note.text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 52);
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
    GtkWidget* button = gtk_button_new_with_label(note.button.c_str());
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    g_signal_connect_data(button, "clicked", G_CALLBACK(on_note_button), new Job(std::move(note.on_button)),
                          free_note_job, static_cast<GConnectFlags>(0));
    gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), button, FALSE, FALSE, 0);
    // Centred under the page's waiting line, clear of the window's edges.
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(box, 32);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);

    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, note.dark ? kDarkNote : kLightNote, -1, nullptr);
    style_tree(box, provider);
    g_object_unref(provider);

    gtk_overlay_add_overlay(GTK_OVERLAY(record->overlay), box);
    gtk_widget_show_all(box);
    record->note = box;
    return true;
}

void GtkShell::hide_note(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end() || it->second->note == nullptr) return;
    gtk_widget_destroy(std::exchange(it->second->note, nullptr));
    // The view under it draws that area again: a page busy in the engine's compositing would
    // otherwise leave the note's empty box on screen.
    if (it->second->overlay != nullptr) gtk_widget_queue_draw(it->second->overlay);
}

}  // namespace brisklet::shell
