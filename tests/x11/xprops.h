// Reading and setting the window properties that the tests under a window
// manager look at: titles, the manager's window lists.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace xtest {

// A 32-bit property of a window (empty: none).
inline std::vector<long> Property(Display* dpy, Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1024, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    if (data) XFree(data);
    return out;
}

inline std::string WindowName(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
        data)
        out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
}

inline void SetWindowName(Display* dpy, Window w, const std::string& name) {
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(name.data()), int(name.size()));
}

// A client window in the window manager's task list, by title (0: none).
inline Window ClientByTitle(Display* dpy, Window root, const std::string& title) {
    for (long w : Property(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW))
        if (WindowName(dpy, Window(w)) == title) return Window(w);
    return 0;
}

// openbox announces itself before it takes windows: a window mapped while it
// is still starting is never managed. A probe of our own, mapped again until
// it is, shows when it does. wait(pred, limitMs) sleeps on the connection.
template <class Wait>
bool ProbeIsManaged(Display* dpy, Window root, Wait wait) {
    const Window probe = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
    SetWindowName(dpy, probe, "probe");
    bool managed = false;
    for (int attempt = 0; attempt < 20 && !managed; ++attempt) {
        XUnmapWindow(dpy, probe);
        XMapWindow(dpy, probe);
        XFlush(dpy);
        managed = wait([&] { return ClientByTitle(dpy, root, "probe") != 0; }, 1000);
    }
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    return managed;
}

}  // namespace xtest
