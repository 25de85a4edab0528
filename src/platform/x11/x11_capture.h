// Capture of a rectangle of a top-level window on X11.
//
// The window's frame (the root's child that holds it, title bar included) is
// redirected with Composite, so that its own pixels come through where other
// windows cover it; without Composite the pixels are read from the screen.
// The pixels are read through the XCB side of the connection: MIT-SHM moves
// them through one shared segment that is reused while the pixels read keep
// fitting in it; without it a plain GetImage reply holds them until the next
// read. The frame's geometry is followed through structure events
// rather than asked for at every call, so that a steady capture costs one
// round trip. Drawing into a redirected frame is followed with DAMAGE while
// the picture version is being asked for, so that the live view can leave a
// still picture alone.
//
// When captures follow each other closely (a run at a high FPS limit), the
// next read is asked for as soon as one has arrived, into a second segment:
// the server writes those pixels on its own core while the program works on
// the ones it has. A capture uses such a read only if it is for the same
// pixels, nothing about the window changed since, and it was asked for at
// most the read-ahead time before; else it reads afresh.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "x11/x11_support.h"

namespace platform::x11 {

struct CaptureOptions {
    bool useSharedMemory = true;
    bool useComposite = true;
    // How closely captures must follow each other for the next read to be
    // asked for in advance, and how old such a read may be when it is used.
    // A quarter of a millisecond is a sixteenth of a game's frame at 240 Hz:
    // a split is seen at most that much later than with a read when asked.
    // The frames of a run paced by its FPS Limit are mostly further apart
    // (with the run's sleep and event processing) and read when asked.
    // Zero: every capture reads when it is called.
    std::chrono::microseconds readAhead{250};
};

// One System V shared memory segment attached to the server, private to this
// user, marked for removal as soon as both sides have it attached.
class SharedSegment {
public:
    static std::unique_ptr<SharedSegment> create(xcb_connection_t* connection, std::size_t bytes);
    ~SharedSegment();
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    xcb_shm_seg_t id() const { return id_; }
    std::uint8_t* data() { return static_cast<std::uint8_t*>(address_); }
    std::size_t size() const { return size_; }

private:
    SharedSegment(xcb_connection_t* connection, std::size_t size) : connection_(connection), size_(size) {}

    xcb_connection_t* connection_;
    std::size_t size_;
    void* address_ = nullptr;
    xcb_shm_seg_t id_ = 0;
    bool attached_ = false;
};

// Frees what an XCB reply function returned.
struct CFreeDeleter {
    void operator()(void* data) const { std::free(data); }
};
template <typename T>
using CPtr = std::unique_ptr<T, CFreeDeleter>;

// An X resource of the capturer's connection (a named Composite pixmap, a
// DAMAGE object), freed by `free` when the handle goes; an error (the
// server freed it with its window already) is caught.
class ServerResource {
public:
    using Free = void (*)(Display*, XID);
    ServerResource() = default;
    ServerResource(Display* display, XID id, Free free) : display_(display), id_(id), free_(free) {}
    ~ServerResource() { reset(); }
    ServerResource(const ServerResource&) = delete;
    ServerResource& operator=(const ServerResource&) = delete;
    ServerResource(ServerResource&& other) noexcept { *this = std::move(other); }
    ServerResource& operator=(ServerResource&& other) noexcept;
    XID get() const { return id_; }
    explicit operator bool() const { return id_ != None; }
    void reset();

private:
    Display* display_ = nullptr;
    XID id_ = None;
    Free free_ = nullptr;
};

class WindowCapturer {
public:
    // `display` from openDisplay(): its X errors are caught by ErrorTraps.
    WindowCapturer(Display* display, const CaptureOptions& options);
    ~WindowCapturer();
    WindowCapturer(const WindowCapturer&) = delete;
    WindowCapturer& operator=(const WindowCapturer&) = delete;

    // `rect` relative to the outer top-left corner of the window's frame.
    // Black where the window has no pixels, everywhere when it is gone,
    // unmapped or the server reports an error.
    BgraImage capture(Window window, Rect rect);

    // The title of `window` as far as the events of the window being captured
    // tell, without asking the server: nothing when `window` is not the one
    // being captured, is gone, or a name of it changed since its title was
    // last remembered. Reads what the server has sent so far (no round trip).
    std::optional<std::string> knownTitle(Window window);
    // The title just read from the server, kept until a name of it changes.
    void rememberTitle(Window window, const std::string& title);

    // See WindowSystem::pictureVersion. Known only for the window being
    // captured, read from its own pixmap (Composite) and watched with DAMAGE:
    // what the screen shows of a window also changes with the windows above
    // it. Reads what the server has sent so far (no round trip). The first
    // call, and the first after nobody asked for kDrawingFollowedUnasked,
    // starts following the drawing and knows nothing yet.
    std::optional<std::uint64_t> pictureVersion(Window window);
    static constexpr std::chrono::seconds kDrawingFollowedUnasked{1};

    bool usesSharedMemory() const { return shm_available_; }
    bool usesComposite() const { return composite_available_; }

private:
    // What is known about the window being captured.
    struct Target {
        Window window = None;
        Window frame = None;  // the root's child holding `window`
        bool exists = false;
        bool viewable = false;
        bool redirected = false;
        Rect outer;  // root coordinates, border included
        int depth = 0;
        Visual* visual = nullptr;
        ServerResource pixmap;
        ServerResource damage;  // reports drawing into the frame's pixmap
        bool stale = false;           // map state or size changed: read it again
        bool reselect = false;        // the frame changed: start from the window
        std::uint64_t generation = 0;  // counts every change seen
        std::optional<std::string> title;  // as last read; dropped when a name changes
    };

    // The pixels a read asks for.
    struct ReadRequest {
        Drawable drawable = None;
        int depth = 0;
        Visual* visual = nullptr;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const ReadRequest&) const = default;
    };
    // A read asked for in advance, into shared_[buffer].
    struct ReadAhead {
        xcb_shm_get_image_cookie_t cookie{};
        int buffer = 0;
        ReadRequest request;
        std::uint64_t generation = 0;  // of the target when it was asked for
        std::chrono::steady_clock::time_point asked;
    };
    // A shared segment and the image header that describes the pixels in it.
    struct SharedBuffer {
        std::unique_ptr<SharedSegment> segment;
        ImageHeaderPtr image;
    };

    BgraImage captureRegion(Window window, Rect rect, std::optional<ReadRequest>& sharedRead);
    void selectTarget(Window window);
    void releaseTarget();
    void refreshTarget();
    void processEvents();
    void handleEvent(const XEvent& event);
    // Every change of the target or of its pixels.
    void noteChange();
    // Starts following drawing into the target's frame with DAMAGE; stops
    // when the picture version has not been asked for a while.
    void followDrawing();
    void stopFollowingUnaskedDrawing();

    // Reads `width` x `height` pixels at (x, y) of `drawable` into an image of
    // the given depth; nullptr on failure. Valid until the next read.
    XImage* read(const ReadRequest& request);
    XImage* readShared(const ReadRequest& request);
    XImage* readPlain(const ReadRequest& request);
    // An image header for the request's pixels over `data` (nullptr: none
    // yet), laid out as the server sends them.
    ImageHeaderPtr imageHeader(const ReadRequest& request, std::uint8_t* data);
    // The header of shared_[buffer], made to hold the request's pixels;
    // nullptr when no segment can be had.
    XImage* sharedImage(int buffer, const ReadRequest& request);
    // Asks for the request's pixels into shared_[buffer], without waiting.
    xcb_shm_get_image_cookie_t askShared(int buffer, const ReadRequest& request);
    // Waits until the server has written the pixels asked for; false when it
    // reported an error instead (the window went away meanwhile).
    bool awaitShared(xcb_shm_get_image_cookie_t cookie);
    // Asks for the request's pixels now, into the buffer the last capture
    // did not return.
    void startReadAhead(const ReadRequest& request);
    // The pixels of the read asked for in advance if it serves `request`;
    // nullptr (and the read dropped) otherwise.
    XImage* takeReadAhead(const ReadRequest& request);
    void dropReadAhead();
    // Moves the events that arrived with an XCB reply into Xlib's queue,
    // where the checks after a read look for them.
    void takeEventsAlong();

    BgraImage black(int width, int height);

    Display* display_;
    xcb_connection_t* connection_;  // the XCB side of display_
    Window root_;
    int screen_width_;
    int screen_height_;
    bool shm_available_ = false;
    bool composite_available_ = false;
    bool damage_available_ = false;
    int damage_event_base_ = 0;
    std::uint64_t picture_changes_ = 0;
    std::chrono::steady_clock::time_point version_asked_;
    Atom net_wm_name_;
    Target target_;

    std::chrono::microseconds read_ahead_window_;
    SharedBuffer shared_[2];
    int shared_last_ = 0;  // the buffer of the last shared read; a read ahead goes into the other
    std::optional<ReadAhead> read_ahead_;
    std::chrono::steady_clock::time_point last_capture_end_;

    CPtr<xcb_get_image_reply_t> plain_reply_;  // holds the pixels of plain_image_
    ImageHeaderPtr plain_image_;
    std::vector<std::uint8_t> output_;
};

}  // namespace platform::x11
