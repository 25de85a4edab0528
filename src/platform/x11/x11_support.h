// Small C++ wrappers around Xlib: owning pointers for what Xlib allocates, a
// trap that turns X errors into a flag, and readers of window properties.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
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

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// An XImage whose pixel memory belongs to someone else (a shared memory
// segment or a kept buffer): only the header is freed.
struct ImageHeaderDeleter {
    void operator()(XImage* image) const
    {
        image->data = nullptr;
        XDestroyImage(image);
    }
};
using ImageHeaderPtr = std::unique_ptr<XImage, ImageHeaderDeleter>;

// While it lives, X errors of `display` are recorded here instead of going to
// Xlib's default handler, which would end the process. Errors of other
// connections go on to the handler that was installed before. Traps nest.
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
    void clear() { error_code_ = 0; }

private:
    static int handleError(Display* display, XErrorEvent* event);

    Display* display_;
    XErrorHandler previous_handler_;
    ErrorTrap* outer_;
    unsigned char error_code_ = 0;
    static std::atomic<ErrorTrap*> innermost_;
};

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

// What XGetImage does (ZPixmap, all planes), but into `buffer` instead of
// freshly allocated memory. false on an error reply (call under an ErrorTrap)
// or when the pixels would not fit.
bool readImageInto(Display* display, Drawable drawable, int x, int y, int width, int height, int depth,
                   std::uint8_t* buffer, std::size_t capacity);

// ISO 8859-1 to UTF-8 (the STRING encoding of window names).
std::string latin1ToUtf8(const unsigned char* text, std::size_t length);

}  // namespace platform::x11
