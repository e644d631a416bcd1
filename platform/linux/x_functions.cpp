/*
 * Resolves the X11 and XScreenSaver calls once, into one table that every caller shares.
 */
#include "platform/linux/x_functions.h"

namespace brisklet::platform {

const XFunctions& x_functions() {
    // A function-local static built by a lambda, so the libraries load on the first call only, and
    // once even when threads race to it.
    static const XFunctions functions = [] {
        XFunctions f;
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        // When libX11.so.6 cannot be opened, x11 is null and bind_symbol sets each of these calls
        // to nullptr.
        bind_symbol(x11, "XOpenDisplay", f.open_display);
        bind_symbol(x11, "XCloseDisplay", f.close_display);
        bind_symbol(x11, "XSync", f.sync);
        bind_symbol(x11, "XInternAtom", f.intern_atom);
        bind_symbol(x11, "XGetWindowProperty", f.get_window_property);
        bind_symbol(x11, "XFree", f.free);
        bind_symbol(x11, "XQueryPointer", f.query_pointer);
        bind_symbol(x11, "XQueryExtension", f.query_extension);
        bind_symbol(x11, "XPending", f.pending);
        bind_symbol(x11, "XNextEvent", f.next_event);
        bind_symbol(x11, "XFlush", f.flush);
        // libXss is opened on its own, so its absence leaves only the ss_ members nullptr.
        void* xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
        bind_symbol(xss, "XScreenSaverQueryExtension", f.ss_query_extension);
        bind_symbol(xss, "XScreenSaverQueryVersion", f.ss_query_version);
        bind_symbol(xss, "XScreenSaverSuspend", f.ss_suspend);
        bind_symbol(xss, "XScreenSaverAllocInfo", f.ss_alloc_info);
        bind_symbol(xss, "XScreenSaverQueryInfo", f.ss_query_info);
        return f;
    }();
    return functions;
}

}  // namespace brisklet::platform
