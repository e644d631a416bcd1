#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <optional>

#include "platform/linux/gio/context_wait.h"
#include "platform/open_path.h"

namespace brisklet::platform {
namespace {

constexpr std::chrono::milliseconds kLaunchWait{10000};

struct Launch {
    bool done = false;
    GError* error = nullptr;
};

// The errno value of the launch's failures that the callers tell apart; 0 for the others.
int launch_error_code(const GError* error) {
    if (error->domain != G_IO_ERROR) return 0;
    switch (error->code) {
    case G_IO_ERROR_NOT_SUPPORTED: return ENOTSUP;  // no application for the file's type
    case G_IO_ERROR_NOT_FOUND: return ENOENT;
    case G_IO_ERROR_PERMISSION_DENIED: return EACCES;
    default: return 0;
    }
}

// Whether the application set up for the URI's kind of file runs in a terminal. The kind is
// guessed from the name alone: nothing is read from the file.
bool handler_needs_terminal(const std::string& uri) {
    GFile* file = g_file_new_for_uri(uri.c_str());
    char* name = g_file_get_basename(file);
    g_object_unref(file);
    if (!name) return false;
    char* type = g_content_type_guess(name, nullptr, 0, nullptr);
    g_free(name);
    GAppInfo* app = type ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
    g_free(type);
    if (!app) return false;
    const bool terminal = G_IS_DESKTOP_APP_INFO(app) &&
                          g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(app), G_KEY_FILE_DESKTOP_KEY_TERMINAL);
    g_object_unref(app);
    return terminal;
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    g_app_info_launch_default_for_uri_finish(result, &launch->error);
    launch->done = true;
}

void on_folder_launched(GObject* app, GAsyncResult* result, gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    g_app_info_launch_uris_finish(G_APP_INFO(app), result, &launch->error);
    launch->done = true;
}

// Runs `begin` (which starts an asynchronous launch answering into the Launch) on a main context
// of the calling thread's own and waits for its answer at most `wait`.
template <class Begin>
SysStatus run_launch(const char* call, const std::string& uri, std::chrono::milliseconds wait, Begin begin) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Left behind when the wait runs out: the launch may still answer into it.
    auto* launch = new Launch;
    GCancellable* cancel = g_cancellable_new();
    begin(cancel, launch);
    turn_until_done(context, &launch->done, wait);
    std::optional<SysError> failure;
    if (!launch->done) {
        g_cancellable_cancel(cancel);
        failure = SysError{call, uri, ETIMEDOUT, "no answer from the launch"};
    } else if (launch->error) {
        int code = launch_error_code(launch->error);
        // GIO says only "failed" when the application needs a terminal and none is installed.
        if (g_error_matches(launch->error, G_IO_ERROR, G_IO_ERROR_FAILED) && handler_needs_terminal(uri)) code = ENOTTY;
        failure = SysError{call, uri, code, launch->error->message};
        g_error_free(launch->error);
    }
    g_object_unref(cancel);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (launch->done) delete launch;
    if (failure) return *failure;
    return {};
}

SysStatus launch_folder_handler(const std::string& uri, std::chrono::milliseconds wait) {
    constexpr const char* kCall = "g_app_info_launch_uris";
    GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (!app) return SysError{kCall, uri, ENOTSUP, "No application is registered as handling folders"};
    const SysStatus launched = run_launch(kCall, uri, wait, [&](GCancellable* cancel, Launch* launch) {
        GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
        g_app_info_launch_uris_async(app, uris, nullptr, cancel, on_folder_launched, launch);
        g_list_free(uris);
    });
    g_object_unref(app);
    return launched;
}

}  // namespace

SysStatus launch_default_for_uri(const std::string& uri, std::chrono::milliseconds wait) {
    return run_launch("g_app_info_launch_default_for_uri", uri, wait, [&](GCancellable* cancel, Launch* launch) {
        g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, cancel, on_launched, launch);
    });
}

UriOpener default_folder_opener() {
    return [](const std::string& uri) { return launch_folder_handler(uri, kLaunchWait); };
}

UriOpener default_uri_opener() {
    return [](const std::string& uri) { return launch_default_for_uri(uri, kLaunchWait); };
}

}  // namespace brisklet::platform
