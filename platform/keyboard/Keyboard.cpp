#include "platform/keyboard/Keyboard.h"

#include <dlfcn.h>

#include <cstdlib>

namespace platform::keyboard {

namespace {

// The X libraries are optional at run time: they are looked up only when a display is set.
struct XApi {
    void* x11 = nullptr;
    void* xtst = nullptr;
    void* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    unsigned char (*keysymToKeycode)(void*, unsigned long) = nullptr;
    int (*fakeKeyEvent)(void*, unsigned int, int, unsigned long) = nullptr;
    int (*flush)(void*) = nullptr;

    bool load() {
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst)
            return false;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(x11, "XCloseDisplay"));
        keysymToKeycode =
            reinterpret_cast<decltype(keysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(x11, "XFlush"));
        fakeKeyEvent = reinterpret_cast<decltype(fakeKeyEvent)>(dlsym(xtst, "XTestFakeKeyEvent"));
        return openDisplay && closeDisplay && keysymToKeycode && flush && fakeKeyEvent;
    }
    ~XApi() {
        if (xtst)
            dlclose(xtst);
        if (x11)
            dlclose(x11);
    }
};

constexpr unsigned long kShiftLeftKeysym = 0xFFE1;

}  // namespace

bool pressLeftShift() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    XApi api;
    if (!api.load())
        return false;
    void* dpy = api.openDisplay(nullptr);
    if (!dpy)
        return false;
    unsigned char code = api.keysymToKeycode(dpy, kShiftLeftKeysym);
    bool posted = false;
    if (code != 0) {
        posted = api.fakeKeyEvent(dpy, code, 1, 0) && api.fakeKeyEvent(dpy, code, 0, 0);
        api.flush(dpy);
    }
    api.closeDisplay(dpy);
    return posted;
}

}  // namespace platform::keyboard
