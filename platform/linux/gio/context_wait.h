#pragma once

#include <gio/gio.h>

#include <chrono>

namespace brisklet::platform {

// Turns `context` (the calling thread's own, pushed as its default) until `*done` is set by a
// callback it runs, or until `wait` has passed; answers whether `*done` was set.
inline bool turn_until_done(GMainContext* context, const bool* done, std::chrono::milliseconds wait) {
    bool timed_out = false;
    GSource* deadline = g_timeout_source_new(static_cast<guint>(wait.count()));
    g_source_set_callback(
        deadline, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out, nullptr);
    g_source_attach(deadline, context);
    while (!*done && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    return *done;
}

}  // namespace brisklet::platform
