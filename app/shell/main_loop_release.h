#pragma once

#include <glib.h>

#include <memory>

namespace brisklet::shell {

// A shared owner of `object` that has it deleted on the thread running the default main context
// (GTK's main loop), whichever thread lets go of it last: what holds WebKit or JavaScriptCore
// objects is never released anywhere else. Let go of on that thread, it is deleted at once;
// elsewhere, its deletion is queued to that loop.
template <class T>
std::shared_ptr<T> released_on_main_loop(T* object) {
    return std::shared_ptr<T>(object, [](T* held) {
        if (g_main_context_is_owner(g_main_context_default())) {
            delete held;
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                delete static_cast<T*>(data);
                return G_SOURCE_REMOVE;
            },
            held, nullptr);
    });
}

}  // namespace brisklet::shell
