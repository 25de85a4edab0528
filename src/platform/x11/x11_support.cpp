#include "platform/x11/x11_support.h"

namespace platform::x11 {

std::atomic<ErrorTrap*> ErrorTrap::innermost_{nullptr};

ErrorTrap::ErrorTrap(Display* display)
    : display_(display)
    , previous_handler_(XSetErrorHandler(&ErrorTrap::handleError))
    , outer_(innermost_.exchange(this))
{
}

ErrorTrap::~ErrorTrap()
{
    innermost_.store(outer_);
    XSetErrorHandler(previous_handler_);
}

bool ErrorTrap::sync()
{
    XSync(display_, False);
    return !failed();
}

int ErrorTrap::handleError(Display* display, XErrorEvent* event)
{
    ErrorTrap* trap = innermost_.load();
    if (trap == nullptr) {
        // A handler left installed by another thread's own trap: drop the
        // error rather than end the process.
        return 0;
    }
    for (ErrorTrap* t = trap; t != nullptr; t = t->outer_) {
        if (t->display_ == display) {
            if (t->error_code_ == 0)
                t->error_code_ = event->error_code;
            return 0;
        }
    }
    // Another connection of the process: its own handler decides. Walk out to
    // the handler that was there before any of our traps.
    ErrorTrap* outermost = trap;
    while (outermost->outer_ != nullptr)
        outermost = outermost->outer_;
    if (outermost->previous_handler_ != nullptr && outermost->previous_handler_ != &ErrorTrap::handleError)
        return outermost->previous_handler_(display, event);
    return 0;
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
