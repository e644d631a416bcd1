// Loaded by the web engine into each page process: tells the window's view, once its page is made
// in this process, which process holds it.
#include <unistd.h>

#include <webkit2/webkit-web-extension.h>

namespace {

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    WebKitUserMessage* message =
        webkit_user_message_new("page-process", g_variant_new_uint32(static_cast<guint32>(getpid())));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
