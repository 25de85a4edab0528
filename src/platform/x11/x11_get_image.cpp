/*
 * Fetches a rectangle of pixels with a hand-built core GetImage request, so that they land
 * straight in the caller's buffer without an XImage being allocated.
 */
#include "platform/x11/x11_support.h"

// Kept apart and last: Xlib's internal header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform::x11 {

bool readImageInto(Display* display, Drawable drawable, int x, int y, int width, int height, int depth,
                   std::uint8_t* buffer, std::size_t capacity)
{
    bool ok = false;
    Display* dpy = display;  // the name Xlib's request macros expect
    LockDisplay(dpy);
    xGetImageReq* request;
    GetReq(GetImage, request);
    request->drawable = static_cast<CARD32>(drawable);
    request->x = static_cast<INT16>(x);
    request->y = static_cast<INT16>(y);
    request->width = static_cast<CARD16>(width);
    request->height = static_cast<CARD16>(height);
    request->planeMask = ~CARD32{0};
    request->format = ZPixmap;
    xGetImageReply reply;
    if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse) != 0) {
        // The reply counts its data in units of four bytes: 20000 bytes of pixels arrive as a
        // length of 5000.
        const std::size_t bytes = static_cast<std::size_t>(reply.length) << 2;
        if (bytes <= capacity && reply.depth == depth) {
            _XReadPad(dpy, reinterpret_cast<char*>(buffer), static_cast<long>(bytes));
            ok = true;
        } else {
            // Pixels that are refused must still be taken off the connection, or the next reply
            // would be read from the middle of them.
            _XEatDataWords(dpy, reply.length);
        }
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return ok;
}

}  // namespace platform::x11
