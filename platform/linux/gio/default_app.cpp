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

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    g_app_info_launch_default_for_uri_finish(result, &launch->error);
    launch->done = true;
}

}  // namespace

SysStatus launch_default_for_uri(const std::string& uri, std::chrono::milliseconds wait) {
    constexpr const char* kCall = "g_app_info_launch_default_for_uri";
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Left behind when the wait runs out: the launch may still answer into it.
    auto* launch = new Launch;
    GCancellable* cancel = g_cancellable_new();
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, cancel, on_launched, launch);
    turn_until_done(context, &launch->done, wait);
    std::optional<SysError> failure;
    if (!launch->done) {
        g_cancellable_cancel(cancel);
        failure = SysError{kCall, uri, ETIMEDOUT, "no answer from the launch"};
    } else if (launch->error) {
        failure = SysError{kCall, uri, launch_error_code(launch->error), launch->error->message};
        g_error_free(launch->error);
    }
    g_object_unref(cancel);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (launch->done) delete launch;
    if (failure) return *failure;
    return {};
}

UriOpener default_uri_opener() {
    return [](const std::string& uri) { return launch_default_for_uri(uri, kLaunchWait); };
}

}  // namespace brisklet::platform
