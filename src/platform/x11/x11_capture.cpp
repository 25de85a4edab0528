#include "x11/x11_capture.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/Xlib-xcb.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "x11/x11_windows.h"

namespace platform::x11 {

namespace {

// Pixel layout of every common 24- and 32-bit visual: 4 bytes in memory
// order blue, green, red, unused — already the layout of a BgraImage.
bool isBgrx(const XImage* image)
{
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
           image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
}

// Maps a colour channel of any width, given by its mask, to 0..255.
class ChannelScale {
public:
    explicit ChannelScale(unsigned long mask)
    {
        if (mask == 0)
            return;
        while ((mask & 1) == 0) {
            mask >>= 1;
            ++shift_;
        }
        max_ = mask;
    }
    std::uint8_t operator()(unsigned long pixel) const
    {
        if (max_ == 0)
            return 0;
        const unsigned long value = (pixel >> shift_) & max_;
        return static_cast<std::uint8_t>((value * 255 + max_ / 2) / max_);
    }

private:
    int shift_ = 0;
    unsigned long max_ = 0;
};

// Copies `image` (width x height) into `out` at (x, y); `out` is outWidth
// pixels wide, 4 bytes each.
void copyInto(const XImage* image, std::uint8_t* out, int outWidth, int x, int y)
{
    const std::size_t outStride = static_cast<std::size_t>(outWidth) * 4;
    if (isBgrx(image)) {
        for (int row = 0; row < image->height; ++row)
            std::memcpy(out + (y + row) * outStride + static_cast<std::size_t>(x) * 4,
                        image->data + static_cast<std::size_t>(row) * image->bytes_per_line,
                        static_cast<std::size_t>(image->width) * 4);
        return;
    }
    // Other depths (16-bit, 30-bit, 24 bits packed in 3 bytes): slow but exact.
    const ChannelScale red(image->red_mask);
    const ChannelScale green(image->green_mask);
    const ChannelScale blue(image->blue_mask);
    auto* source = const_cast<XImage*>(image);
    for (int row = 0; row < image->height; ++row) {
        std::uint8_t* pixel = out + (y + row) * outStride + static_cast<std::size_t>(x) * 4;
        for (int column = 0; column < image->width; ++column, pixel += 4) {
            const unsigned long value = XGetPixel(source, column, row);
            pixel[0] = blue(value);
            pixel[1] = green(value);
            pixel[2] = red(value);
            pixel[3] = 0;
        }
    }
}

// The part of `wanted` that lies inside `bounds` (both with exclusive right
// and bottom); empty when they do not meet.
Rect intersect(const Rect& wanted, const Rect& bounds)
{
    Rect r{std::max(wanted.left, bounds.left), std::max(wanted.top, bounds.top), std::min(wanted.right, bounds.right),
           std::min(wanted.bottom, bounds.bottom)};
    if (r.right <= r.left || r.bottom <= r.top)
        return Rect{};
    return r;
}

// A header made for one visual may describe the pixels of another drawable
// of the same depth: the drawable's visual says what the masks are.
void takeMasksOf(const Visual* visual, XImage* image)
{
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
}

bool sharedMemoryPresent(xcb_connection_t* connection)
{
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (extension == nullptr || !extension->present)
        return false;
    const CPtr<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    return version != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<SharedSegment> SharedSegment::create(xcb_connection_t* connection, std::size_t bytes)
{
    std::unique_ptr<SharedSegment> segment(new SharedSegment(connection, bytes));
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0)
        return nullptr;
    void* address = shmat(shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    segment->address_ = address;
    segment->id_ = xcb_generate_id(connection);
    // Read-write: the server writes the pixels into it. An error (a display
    // on another machine) comes back here rather than to Xlib.
    const CPtr<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment->id_, std::uint32_t(shmid), 0)));
    // Both sides hold it now (or never will): the system frees it when the
    // last one detaches, even if this process dies.
    shmctl(shmid, IPC_RMID, nullptr);
    if (error || xcb_connection_has_error(connection))
        return nullptr;  // the destructor detaches our side
    segment->attached_ = true;
    return segment;
}

SharedSegment::~SharedSegment()
{
    if (attached_)
        std::free(xcb_request_check(connection_, xcb_shm_detach_checked(connection_, id_)));
    if (address_ != nullptr)
        shmdt(address_);
}

ServerResource& ServerResource::operator=(ServerResource&& other) noexcept
{
    if (this != &other) {
        reset();
        display_ = other.display_;
        id_ = other.id_;
        free_ = other.free_;
        other.id_ = None;
    }
    return *this;
}

void ServerResource::reset()
{
    if (id_ != None) {
        ErrorTrap trap(display_);
        free_(display_, id_);
        trap.sync();
        id_ = None;
    }
}

// ---------------------------------------------------------------------------

WindowCapturer::WindowCapturer(Display* display, const CaptureOptions& options)
    : display_(display)
    , connection_(XGetXCBConnection(display))
    , root_(DefaultRootWindow(display))
    , screen_width_(DisplayWidth(display, DefaultScreen(display)))
    , screen_height_(DisplayHeight(display, DefaultScreen(display)))
    , net_wm_name_(XInternAtom(display, "_NET_WM_NAME", False))
    , read_ahead_window_(options.readAhead)
{
    shm_available_ = options.useSharedMemory && sharedMemoryPresent(connection_);

    int major = 0;
    int minor = 0;

    int eventBase = 0;
    int errorBase = 0;
    if (options.useComposite && XCompositeQueryExtension(display_, &eventBase, &errorBase)) {
        major = 0;
        minor = 2;  // window pixmaps came with 0.2
        composite_available_ = XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
    }
    if (composite_available_ && XDamageQueryExtension(display_, &damage_event_base_, &errorBase)) {
        major = 1;
        minor = 0;
        damage_available_ = XDamageQueryVersion(display_, &major, &minor) && major >= 1;
    }

    // Follow the screen's size (RandR changes it) for captures from the screen.
    ErrorTrap trap(display_);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, root_, &attributes))
        XSelectInput(display_, root_, attributes.your_event_mask | StructureNotifyMask);
    trap.sync();
}

WindowCapturer::~WindowCapturer() { releaseTarget(); }

BgraImage WindowCapturer::capture(Window window, Rect rect)
{
    using Clock = std::chrono::steady_clock;
    stopFollowingUnaskedDrawing();
    const bool following = Clock::now() - last_capture_end_ <= read_ahead_window_;
    std::optional<ReadRequest> sharedRead;
    BgraImage image = captureRegion(window, rect, sharedRead);
    if (following && sharedRead)
        startReadAhead(*sharedRead);
    last_capture_end_ = Clock::now();
    return image;
}

BgraImage WindowCapturer::captureRegion(Window window, Rect rect, std::optional<ReadRequest>& sharedRead)
{
    // Sizes in 64 bits: a rectangle from far left to far right must not
    // overflow. Frames live in 16-bit coordinates, so a rectangle that starts
    // beyond them holds nothing but black.
    const auto side = [](std::int32_t from, std::int32_t to) {
        return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{to} - from, 1, INT32_MAX));
    };
    const int width = side(rect.left, rect.right);
    const int height = side(rect.top, rect.bottom);
    if (window == None || rect.left > INT32_MAX - width || rect.top > INT32_MAX - height)
        return black(width, height);
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;

    ErrorTrap trap(display_);
    // A change that arrives while the pixels are read (the window moves,
    // resizes, unmaps or closes) makes them doubtful: read again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        processEvents();
        if (target_.window != window || target_.reselect)
            selectTarget(window);
        else if (target_.stale)
            refreshTarget();
        if (!target_.exists || !target_.viewable)
            return black(width, height);

        // The part of the rectangle inside the frame, in frame coordinates.
        const Rect frameBounds{0, 0, target_.outer.width(), target_.outer.height()};
        Rect part = intersect(rect, frameBounds);
        const bool fromPixmap = static_cast<bool>(target_.pixmap);
        Drawable source = fromPixmap ? target_.pixmap.get() : root_;
        int depth = target_.depth;
        Visual* visual = target_.visual;
        int sourceX = part.left;
        int sourceY = part.top;
        if (!fromPixmap) {
            // From the screen: only what lies on it.
            const Rect screen{-target_.outer.left, -target_.outer.top, screen_width_ - target_.outer.left,
                              screen_height_ - target_.outer.top};
            part = intersect(part, screen);
            sourceX = target_.outer.left + part.left;
            sourceY = target_.outer.top + part.top;
            depth = DefaultDepth(display_, DefaultScreen(display_));
            visual = DefaultVisual(display_, DefaultScreen(display_));
        }
        if (part.width() <= 0)
            return black(width, height);

        const std::uint64_t generationBefore = target_.generation;
        trap.clear();
        const ReadRequest request{source, depth, visual, sourceX, sourceY, part.width(), part.height()};
        XImage* image = takeReadAhead(request);
        if (image == nullptr)
            image = read(request);
        processEvents();
        if (image == nullptr || trap.failed()) {
            // Most likely the window went away under us: find out afresh.
            releaseTarget();
            continue;
        }
        if (!target_.exists)
            return black(width, height);
        // The screen shows a moved window elsewhere; a pixmap moves with it.
        if (target_.stale || target_.reselect || (!fromPixmap && target_.generation != generationBefore)) {
            if (attempt < 2)
                continue;
        }

        if (image == shared_[shared_last_].image.get())
            sharedRead = request;
        if (part == rect && isBgrx(image) && image->bytes_per_line == width * 4)
            return BgraImage{width, height, reinterpret_cast<std::uint8_t*>(image->data)};
        BgraImage result = black(width, height);
        copyInto(image, result.pixels, width, part.left - rect.left, part.top - rect.top);
        return result;
    }
    return black(width, height);
}

std::optional<std::string> WindowCapturer::knownTitle(Window window)
{
    stopFollowingUnaskedDrawing();
    XEventsQueued(display_, QueuedAfterReading);
    processEvents();
    if (window == None || window != target_.window || !target_.exists)
        return std::nullopt;
    return target_.title;
}

std::optional<std::uint64_t> WindowCapturer::pictureVersion(Window window)
{
    XEventsQueued(display_, QueuedAfterReading);
    processEvents();
    if (window == None || window != target_.window || !target_.exists || !target_.pixmap || target_.stale ||
        target_.reselect)
        return std::nullopt;
    version_asked_ = std::chrono::steady_clock::now();
    if (!target_.damage) {
        // Drawing is followed from now on; what was drawn before is unknown.
        followDrawing();
        return std::nullopt;
    }
    return picture_changes_;
}

void WindowCapturer::followDrawing()
{
    if (!target_.redirected || !damage_available_)
        return;
    // Reports once the window is drawn into; taken back (and re-armed) as
    // each report arrives.
    ErrorTrap trap(display_);
    const Damage damage = XDamageCreate(display_, target_.frame, XDamageReportNonEmpty);
    if (trap.sync())
        target_.damage = ServerResource(display_, damage, [](Display* d, XID id) { XDamageDestroy(d, id); });
    // A version remembered from before tells nothing about the pixels now.
    ++picture_changes_;
}

void WindowCapturer::stopFollowingUnaskedDrawing()
{
    // Nobody has asked for the picture version for a while (the live view
    // is off or not seen): following drawing would only cost a report and
    // an answer to the server for each frame the window draws.
    if (target_.damage && std::chrono::steady_clock::now() - version_asked_ > kDrawingFollowedUnasked)
        target_.damage.reset();
}

void WindowCapturer::rememberTitle(Window window, const std::string& title)
{
    if (window != None && window == target_.window && target_.exists)
        target_.title = title;
}

BgraImage WindowCapturer::black(int width, int height)
{
    output_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    return BgraImage{width, height, output_.data()};
}

void WindowCapturer::selectTarget(Window window)
{
    releaseTarget();
    target_.window = window;
    ErrorTrap trap(display_);
    const Window frame = topLevelAncestor(display_, root_, window);
    if (frame == None)
        return;  // gone
    target_.frame = frame;
    // Listen first, then read: no change can fall between the two. Property
    // changes tell when the title must be read again.
    XSelectInput(display_, window, StructureNotifyMask | PropertyChangeMask);
    if (frame != window)
        XSelectInput(display_, frame, StructureNotifyMask);
    if (composite_available_ && frame != root_) {
        XCompositeRedirectWindow(display_, frame, CompositeRedirectAutomatic);
        target_.redirected = trap.sync();
        trap.clear();
    }
    target_.exists = true;
    refreshTarget();
}

void WindowCapturer::refreshTarget()
{
    target_.stale = false;
    noteChange();
    target_.pixmap.reset();
    ErrorTrap trap(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, target_.frame, &attributes)) {
        target_.exists = false;
        return;
    }
    target_.viewable = attributes.map_state == IsViewable;
    target_.depth = attributes.depth;
    target_.visual = attributes.visual;
    const int border = attributes.border_width;
    target_.outer = Rect{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
                         attributes.y + attributes.height + 2 * border};
    if (attributes.c_class == InputOnly)
        target_.viewable = false;  // has no pixels
    if (target_.redirected && target_.viewable) {
        // The pixmap belongs to the window's current storage; a resize or a
        // new mapping gives it new storage, hence the new name every time.
        const Pixmap pixmap = XCompositeNameWindowPixmap(display_, target_.frame);
        if (trap.sync())
            target_.pixmap = ServerResource(display_, pixmap, [](Display* d, XID id) { XFreePixmap(d, id); });
    }
}

void WindowCapturer::releaseTarget()
{
    dropReadAhead();
    noteChange();
    target_.pixmap.reset();
    target_.damage.reset();
    if (target_.exists) {
        ErrorTrap trap(display_);
        XSelectInput(display_, target_.window, NoEventMask);
        if (target_.frame != target_.window)
            XSelectInput(display_, target_.frame, NoEventMask);
        if (target_.redirected)
            XCompositeUnredirectWindow(display_, target_.frame, CompositeRedirectAutomatic);
        trap.sync();
    }
    target_ = Target{};
}

void WindowCapturer::processEvents()
{
    // Only what has already been read from the connection: the events that
    // the server sent before its last reply. No round trip.
    while (XEventsQueued(display_, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handleEvent(event);
    }
}

void WindowCapturer::noteChange()
{
    ++target_.generation;
    ++picture_changes_;
}

void WindowCapturer::handleEvent(const XEvent& event)
{
    if (damage_available_ && event.type == damage_event_base_ + XDamageNotify) {
        const auto& report = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (target_.damage && report.damage == target_.damage.get()) {
            ++picture_changes_;
            // Empties the damage so that the next drawing is reported again.
            // The request goes with the next one that is sent, the capture
            // that the change brings about, and is taken before it: a
            // drawing between the two is in that capture, a later one is
            // reported. Sent alone it would wake the server once more for
            // every frame the window draws.
            XDamageSubtract(display_, report.damage, None, None);
        }
        return;
    }
    const Window window = event.xany.window;
    if (event.type == ConfigureNotify && window == root_) {
        screen_width_ = event.xconfigure.width;
        screen_height_ = event.xconfigure.height;
        noteChange();
        return;
    }
    if (target_.window == None || (window != target_.window && window != target_.frame))
        return;
    switch (event.type) {
    case PropertyNotify:
        if (window == target_.window && (event.xproperty.atom == XA_WM_NAME || event.xproperty.atom == net_wm_name_))
            target_.title.reset();
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == target_.window)
            target_.exists = false;
        else
            target_.reselect = true;  // the window manager let go of it
        noteChange();
        break;
    case ConfigureNotify:
        if (event.xconfigure.window == target_.frame && !event.xconfigure.send_event) {
            const int border = event.xconfigure.border_width;
            const Rect outer{event.xconfigure.x, event.xconfigure.y,
                             event.xconfigure.x + event.xconfigure.width + 2 * border,
                             event.xconfigure.y + event.xconfigure.height + 2 * border};
            if (outer.width() != target_.outer.width() || outer.height() != target_.outer.height())
                target_.stale = true;
            target_.outer = outer;
            noteChange();
        }
        break;
    case ReparentNotify:
        target_.reselect = true;  // a new frame
        noteChange();
        break;
    case MapNotify:
    case UnmapNotify:
        target_.stale = true;
        noteChange();
        break;
    default:
        break;
    }
}

XImage* WindowCapturer::read(const ReadRequest& request)
{
    if (shm_available_) {
        if (XImage* image = readShared(request))
            return image;
    }
    return readPlain(request);
}

ImageHeaderPtr WindowCapturer::imageHeader(const ReadRequest& request, std::uint8_t* data)
{
    // Rows padded as the server pads them at this depth.
    int pad = 32;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem > 0; xcb_format_next(&format))
        if (format.data->depth == request.depth)
            pad = format.data->scanline_pad;
    // The masks are the drawable's: the callers take them at every read.
    return ImageHeaderPtr(XCreateImage(display_, request.visual, static_cast<unsigned>(request.depth), ZPixmap, 0,
                                       reinterpret_cast<char*>(data), static_cast<unsigned>(request.width),
                                       static_cast<unsigned>(request.height), pad, 0));
}

XImage* WindowCapturer::sharedImage(int buffer, const ReadRequest& request)
{
    // 4 bytes a pixel hold every depth up to 32. The segment is kept while
    // the pixels fit; it is made anew when they outgrow it, or when they have
    // shrunk so far that it would hold on to much unused memory.
    SharedBuffer& shared = shared_[buffer];
    const std::size_t needed =
        static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.height) * 4;
    if (!shared.segment || shared.segment->size() < needed || shared.segment->size() / 4 > needed) {
        shared.image.reset();
        shared.segment.reset();
        shared.segment = SharedSegment::create(connection_, needed);
        if (!shared.segment) {
            shm_available_ = false;  // e.g. a display on another machine
            return nullptr;
        }
    }
    XImage* image = shared.image.get();
    if (!image || image->width != request.width || image->height != request.height || image->depth != request.depth) {
        shared.image = imageHeader(request, shared.segment->data());
        image = shared.image.get();
        if (!image || static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(request.height) >
                          shared.segment->size()) {
            shared.image.reset();
            return nullptr;
        }
    }
    takeMasksOf(request.visual, image);
    return image;
}

xcb_shm_get_image_cookie_t WindowCapturer::askShared(int buffer, const ReadRequest& request)
{
    return xcb_shm_get_image(connection_, static_cast<xcb_drawable_t>(request.drawable),
                             static_cast<std::int16_t>(request.x), static_cast<std::int16_t>(request.y),
                             static_cast<std::uint16_t>(request.width), static_cast<std::uint16_t>(request.height),
                             ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shared_[buffer].segment->id(), 0);
}

bool WindowCapturer::awaitShared(xcb_shm_get_image_cookie_t cookie)
{
    // The server writes the pixels before it replies; an error comes instead
    // of the reply.
    xcb_generic_error_t* error = nullptr;
    const CPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(connection_, cookie, &error));
    const CPtr<xcb_generic_error_t> owned(error);
    takeEventsAlong();
    return reply != nullptr && error == nullptr;
}

void WindowCapturer::takeEventsAlong() { XEventsQueued(display_, QueuedAfterReading); }

XImage* WindowCapturer::readShared(const ReadRequest& request)
{
    // Into the buffer of the last capture, whose pixels are done with now: a
    // program that reads only when it captures touches one segment.
    XImage* image = sharedImage(shared_last_, request);
    if (image == nullptr || !awaitShared(askShared(shared_last_, request)))
        return nullptr;
    return image;
}

void WindowCapturer::startReadAhead(const ReadRequest& request)
{
    const int buffer = 1 - shared_last_;
    if (sharedImage(buffer, request) == nullptr)
        return;
    const xcb_shm_get_image_cookie_t cookie = askShared(buffer, request);
    xcb_flush(connection_);
    read_ahead_ = ReadAhead{cookie, buffer, request, target_.generation, std::chrono::steady_clock::now()};
}

XImage* WindowCapturer::takeReadAhead(const ReadRequest& request)
{
    if (!read_ahead_)
        return nullptr;
    const ReadAhead ahead = *read_ahead_;
    const bool serves = ahead.request == request && ahead.generation == target_.generation &&
                        std::chrono::steady_clock::now() - ahead.asked <= read_ahead_window_;
    if (!serves) {
        dropReadAhead();
        return nullptr;
    }
    read_ahead_.reset();
    if (!awaitShared(ahead.cookie))
        return nullptr;
    shared_last_ = ahead.buffer;
    return shared_[ahead.buffer].image.get();
}

void WindowCapturer::dropReadAhead()
{
    // Requests are served in order: whatever is read next arrives after the
    // dropped read has been written, so its buffer can be used again at once.
    if (read_ahead_)
        xcb_discard_reply(connection_, read_ahead_->cookie.sequence);
    read_ahead_.reset();
}

XImage* WindowCapturer::readPlain(const ReadRequest& request)
{
    const auto [drawable, depth, visual, x, y, width, height] = request;
    xcb_generic_error_t* error = nullptr;
    CPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(drawable),
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        &error));
    const CPtr<xcb_generic_error_t> owned(error);
    takeEventsAlong();
    if (!reply || error != nullptr || reply->depth != depth)
        return nullptr;
    if (!plain_image_ || plain_image_->width != width || plain_image_->height != height ||
        plain_image_->depth != depth) {
        plain_image_ = imageHeader(request, nullptr);
        if (!plain_image_)
            return nullptr;
    }
    takeMasksOf(visual, plain_image_.get());
    // The pixels stay in the reply, kept until the next read.
    const std::size_t needed =
        static_cast<std::size_t>(plain_image_->bytes_per_line) * static_cast<std::size_t>(height);
    if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < needed)
        return nullptr;
    plain_image_->data = reinterpret_cast<char*>(xcb_get_image_data(reply.get()));
    plain_reply_ = std::move(reply);
    return plain_image_.get();
}

}  // namespace platform::x11
