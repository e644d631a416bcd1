#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dlfcn.h>

namespace brisklet::platform {

// The X library calls of the platform layer, loaded at run time, so that programs and tests that
// never ask for the desktop's state do not depend on libX11 and libXss. A call whose library or
// symbol is missing is nullptr.
struct XFunctions {
    decltype(&XOpenDisplay) open_display = nullptr;
    decltype(&XCloseDisplay) close_display = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XInternAtom) intern_atom = nullptr;
    decltype(&XGetWindowProperty) get_window_property = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XQueryPointer) query_pointer = nullptr;
    decltype(&XQueryExtension) query_extension = nullptr;
    decltype(&XPending) pending = nullptr;
    decltype(&XNextEvent) next_event = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XScreenSaverQueryExtension) ss_query_extension = nullptr;
    decltype(&XScreenSaverQueryVersion) ss_query_version = nullptr;
    decltype(&XScreenSaverSuspend) ss_suspend = nullptr;
    decltype(&XScreenSaverAllocInfo) ss_alloc_info = nullptr;
    decltype(&XScreenSaverQueryInfo) ss_query_info = nullptr;
};

// Loaded on first use.
const XFunctions& x_functions();

// The symbol `name` of a library opened with dlopen (nullptr when either is missing).
template <class F>
void bind_symbol(void* handle, const char* name, F& out) {
    out = handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

}  // namespace brisklet::platform
