// The timer of the end-to-end tests: a separate X client that, like a timer
// program's global hotkeys, listens to every key press on the display through
// XInput2 raw events and prints the keysym name of each press on its own line
// ("F1"). It prints "ready" once its selection is in force, so that no press
// after that line is missed. Runs until it is killed or the display goes.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdio>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "timer_keylogger: cannot open the display\n");
        return 1;
    }
    int opcode = 0;
    int event_base = 0;
    int error_base = 0;
    int major = 2;
    int minor = 1;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        std::fprintf(stderr, "timer_keylogger: no XInput 2.1\n");
        return 1;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode ||
            !XGetEventData(display, &event.xcookie))
            continue;
        if (event.xcookie.evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0);
            const char* name = keysym == NoSymbol ? nullptr : XKeysymToString(keysym);
            std::printf("%s\n", name ? name : "?");
            std::fflush(stdout);
        }
        XFreeEventData(display, &event.xcookie);
    }
}
