// Small C++ wrappers around Xlib: the backend's connections and how X errors
// on them are caught, owning pointers for what Xlib allocates, and readers of
// window properties and images.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// X errors on the backend's connections.
//
// openDisplay() hooks the new connection's own error conversion, so that its
// errors never reach the process-wide handler (XSetErrorHandler): that one is
// shared by every thread and connection, two threads swapping it (the
// keyboard's listener, the window system) would lose each other's errors, and
// Xlib's default one ends the process. The hook hands an error to the
// innermost ErrorTrap, on the thread that reads it, that covers the failing
// request (same connection, request sent while the trap lives); an error that
// no trap covers is dropped, and what failed shows in what follows. Other
// connections of the process (the toolkit's) keep the process-wide handler.
//
// A connection is used by one thread at a time (under a mutex where threads
// share it), so the thread that reads an error is the one that sent the
// request.

// nullptr when the display cannot be opened.
DisplayPtr openDisplay();

// true once the connection to the server has broken down.
bool connectionBroken(Display* display);

// Catches the errors of the requests this thread sends on `display` (a
// connection from openDisplay()) from its construction on, until it ends.
// Traps nest: an error goes to the innermost trap that covers its request.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far, so that
    // their errors have arrived. true when no error was recorded.
    bool sync();
    bool failed() const { return error_code_ != 0; }
    unsigned char errorCode() const { return error_code_; }
    // Forgets what was recorded; from now on only later requests count.
    void clear();

private:
    friend struct ErrorRouting;

    Display* display_;
    unsigned long first_request_;  // serial of the first request covered
    ErrorTrap* outer_;
    unsigned char error_code_ = 0;
};

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// An XImage whose pixel memory belongs to someone else (a shared memory
// segment or a kept reply): only the header is freed.
struct ImageHeaderDeleter {
    void operator()(XImage* image) const
    {
        image->data = nullptr;
        XDestroyImage(image);
    }
};
using ImageHeaderPtr = std::unique_ptr<XImage, ImageHeaderDeleter>;

// A window property as the server returns it. For format 32 the items are
// longs in Xlib's memory layout; use the typed readers below.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    XPtr<unsigned char> data;
};

// nullopt when the window has no such property or the request fails
// (call under an ErrorTrap).
std::optional<Property> readProperty(Display* display, Window window, Atom property, Atom type = AnyPropertyType,
                                     long maxLongs = 1 << 16);

// Format-32 items of a property as 32-bit values (window ids, cardinals).
std::vector<std::uint32_t> readCardinals(Display* display, Window window, Atom property, Atom type);

// ISO 8859-1 to UTF-8 (the STRING encoding of window names).
std::string latin1ToUtf8(const unsigned char* text, std::size_t length);

}  // namespace platform::x11
