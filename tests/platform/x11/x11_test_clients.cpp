/*
 * Lets the keyboard tests act as other X clients: they press keys, record presses, follow raw
 * events through a child process, and read or change the server's keyboard map. The helpers that
 * talk to X directly each open a connection of their own. FocusedWindow reads its events on the
 * caller's thread and only when asked, while XinputListener collects lines on a reader thread and
 * shares the result under a mutex. Waiting is done by polling with waitUntil, whose conditions
 * often do the work themselves, such as draining events.
 */
#include "x11_test_clients.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace keyboard_test {

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool run(const std::string& command)
{
    const int status = std::system(command.c_str());
    // -1 means that no shell was started, and WIFEXITED rules out one ended by a signal, whose
    // exit status would mean nothing.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------

FocusedWindow::FocusedWindow()
{
    // Without a server the window stays unfocused; hasFocus() is how the caller learns of it.
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return;
    const int screen = DefaultScreen(display_);
    // Outside the window manager's care: mapped and focused at once, whatever
    // state the window manager is in.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display_, screen);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 50, 50, 300, 120, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(display_, window_, "keyboard test window");
    // Selected before the window is mapped, or the MapNotify that the loop below waits for could
    // be missed.
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display_, window_);

    bool mapped = false;
    waitUntil([&] {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            mapped = mapped || event.type == MapNotify;
            focused_ = focused_ || event.type == FocusIn;
        }
        // Focusing a window that is not yet viewable is a BadMatch error, so this waits for
        // MapNotify, then asks again on each poll until FocusIn arrives.
        if (mapped && !focused_) {
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            XSync(display_, False);
        }
        return focused_;
    });
}

FocusedWindow::~FocusedWindow()
{
    if (display_)
        XCloseDisplay(display_);
}

void FocusedWindow::drain()
{
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Xlib caches the key map. Without the refresh, a key just bound to a spare code, such as
        // F13, would be looked up in the old map and not found.
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
        else if (event.type == KeyPress)
            presses_.push_back(XLookupKeysym(&event.xkey, 0));
    }
}

std::vector<KeySym> FocusedWindow::presses()
{
    if (display_)
        drain();
    return presses_;
}

bool FocusedWindow::waitForPress(KeySym keysym)
{
    // Presses pile up from construction on, so an earlier press of the same keysym satisfies the
    // wait at once.
    return waitUntil([&] {
        const auto all = presses();
        return std::find(all.begin(), all.end(), keysym) != all.end();
    });
}

// ---------------------------------------------------------------------------

XinputListener::XinputListener()
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Line buffering, so that each event arrives as it is printed.
    const char* argv[] = {"stdbuf", "-oL", "xinput", "test-xi2", "--root", nullptr};
    // posix_spawnp returns an error number, not -1. Zero in pid_ keeps the destructor from
    // signalling a process that was never started.
    if (posix_spawnp(&pid_, "stdbuf", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the reader would never see end of file when the
    // child exits.
    close(fds[1]);
    pipe_ = fdopen(fds[0], "r");
    reader_ = std::thread([this] {
        char line[512];
        bool in_raw_press = false;
        while (pipe_ && std::fgets(line, sizeof line, pipe_)) {
            const std::string text(line);
            if (text.starts_with("EVENT type")) {
                in_raw_press = text.find("(RawKeyPress)") != std::string::npos;
            } else if (in_raw_press) {
                const auto detail = text.find("detail:");
                if (detail != std::string::npos) {
                    std::lock_guard lock(mutex_);
                    // 7 is the length of "detail:", and atoi skips the blanks after it: "detail:
                    // 71" gives 71.
                    raw_presses_.push_back(std::atoi(text.c_str() + detail + 7));
                    in_raw_press = false;
                }
            }
        }
    });
}

XinputListener::~XinputListener()
{
    // The order matters: the child's end closes the pipe, which ends the reader's fgets, so join
    // returns, and only then may the stream be closed.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
        reader_.join();
    if (pipe_)
        std::fclose(pipe_);
}

std::vector<int> XinputListener::rawPresses() const
{
    std::lock_guard lock(mutex_);
    return raw_presses_;
}

// ---------------------------------------------------------------------------

std::vector<int> emptyKeycodes()
{
    std::vector<int> result;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return result;
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display, KeyCode(min_keycode), max_keycode - min_keycode + 1, &per);
    for (int keycode = min_keycode; map && keycode <= max_keycode; ++keycode) {
        // The map is flat, with `per` symbols for each key code: with a minimum of 8 and 7 symbols
        // each, code 10 starts at index 14.
        const KeySym* syms = map + (keycode - min_keycode) * per;
        if (std::all_of(syms, syms + per, [](KeySym s) { return s == NoSymbol; }))
            result.push_back(keycode);
    }
    if (map)
        XFree(map);
    XCloseDisplay(display);
    return result;
}

int keycodeOf(KeySym keysym)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const int keycode = XKeysymToKeycode(display, keysym);
    XCloseDisplay(display);
    return keycode;
}

namespace {
void setKeysym(int keycode, KeySym keysym)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XChangeKeyboardMapping(display, keycode, 1, &keysym, 1);
    XSync(display, False);
    XCloseDisplay(display);
}
}  // namespace

ExtraKeys::ExtraKeys(const std::vector<KeySym>& keysyms)
{
    const std::vector<int> empty = emptyKeycodes();
    // Stops at the shorter list, so keysyms beyond the number of empty codes stay unbound. Only
    // codes that were empty are used, so writing NoSymbol later restores them.
    for (std::size_t i = 0; i < keysyms.size() && i < empty.size(); ++i) {
        setKeysym(empty[i], keysyms[i]);
        keycodes_.push_back(empty[i]);
    }
}

ExtraKeys::~ExtraKeys()
{
    for (const int keycode : keycodes_)
        setKeysym(keycode, NoSymbol);
}

bool pressAlone(KeySym keysym)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const int keycode = XKeysymToKeycode(display, keysym);
    if (keycode != 0) {
        XTestFakeKeyEvent(display, unsigned(keycode), True, CurrentTime);
        XTestFakeKeyEvent(display, unsigned(keycode), False, CurrentTime);
        // Has the server process both events before the connection closes.
        XSync(display, False);
    }
    XCloseDisplay(display);
    return keycode != 0;
}

}  // namespace keyboard_test
