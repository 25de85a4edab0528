#include "x11/x11_support.h"

// The one file that sees Xlib's private header: the per-connection error hook
// and the connection's state. Kept last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform::x11 {

namespace {

// The traps of this thread, innermost first through ErrorTrap::outer_.
thread_local ErrorTrap* innermost_trap = nullptr;

}  // namespace

struct ErrorRouting {
    // Called by Xlib while it converts an error from the wire, before the
    // process-wide handler. False: the error is done with.
    static Bool route(Display* display, XErrorEvent* error, xError*)
    {
        for (ErrorTrap* trap = innermost_trap; trap != nullptr; trap = trap->outer_) {
            if (trap->display_ != display || error->serial < trap->first_request_)
                continue;
            if (trap->error_code_ == 0)
                trap->error_code_ = error->error_code;
            break;
        }
        return False;
    }
};

DisplayPtr openDisplay()
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return display;
    // Every code, the extensions' too: codes 1 to 255.
    for (int code = 1; code < 256; ++code)
        XESetWireToError(display.get(), code, &ErrorRouting::route);
    return display;
}

bool connectionBroken(Display* display) { return (display->flags & XlibDisplayIOError) != 0; }

ErrorTrap::ErrorTrap(Display* display)
    : display_(display)
    , first_request_(XNextRequest(display))
    , outer_(innermost_trap)
{
    innermost_trap = this;
}

ErrorTrap::~ErrorTrap() { innermost_trap = outer_; }

bool ErrorTrap::sync()
{
    XSync(display_, False);
    return !failed();
}

void ErrorTrap::clear()
{
    error_code_ = 0;
    first_request_ = XNextRequest(display_);
}

std::optional<Property> readProperty(Display* display, Window window, Atom property, Atom type, long maxLongs)
{
    Property result;
    int format = 0;
    unsigned long items = 0;
    unsigned long bytesAfter = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, maxLongs, False, type, &result.type, &format,
                                          &items, &bytesAfter, &data);
    result.data.reset(data);
    if (status != Success || result.type == None)
        return std::nullopt;
    if (type != AnyPropertyType && result.type != type)
        return std::nullopt;
    result.format = format;
    result.items = items;
    return result;
}

std::vector<std::uint32_t> readCardinals(Display* display, Window window, Atom property, Atom type)
{
    std::vector<std::uint32_t> values;
    const auto prop = readProperty(display, window, property, type);
    if (!prop || prop->format != 32 || !prop->data)
        return values;
    // Xlib hands format-32 data over as an array of long, whatever its size.
    const auto* longs = reinterpret_cast<const unsigned long*>(prop->data.get());
    values.reserve(prop->items);
    for (unsigned long i = 0; i < prop->items; ++i)
        values.push_back(static_cast<std::uint32_t>(longs[i]));
    return values;
}

std::string latin1ToUtf8(const unsigned char* text, std::size_t length)
{
    std::string utf8;
    utf8.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return utf8;
}

}  // namespace platform::x11
