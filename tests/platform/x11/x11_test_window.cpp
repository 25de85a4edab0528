/*
 * Shows windows with known pixels and reads the screen back, so that tests can compare the two.
 * TestWindow draws its picture into a pixmap and makes that the window background, so the server
 * repaints it without any event handling here. Colours are in BGRA order and pass through the
 * visual's channel masks, by pixelValue on the way out and by scaleFrom in grabScreen on the way
 * back. The constructor only creates the window; showAndWait maps it and waits for the window
 * manager's frame to settle. The display is borrowed and must outlive the window.
 */
#include "x11_test_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace x11test {

namespace {

// Channels are only 0 or 255, which survive the trip through a narrower channel unchanged: with 5
// bits, 255 becomes 31 and then 255 again. The fourth value is 0, as in grabScreen's result.
const cv::Vec4b kColours[8] = {{0, 0, 0, 0},       {255, 0, 0, 0},   {0, 255, 0, 0},   {0, 0, 255, 0},
                               {255, 255, 0, 0},   {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};

// Unsigned arithmetic wraps, so overflow is well defined. The shifts carry high bits down into the
// low ones, which are all that the caller's % 8 keeps. Block (0, 0) hashes to 0 and so is black.
std::uint32_t mix(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t h = a * 73856093u ^ b * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Scales 0..255 to the width of the mask, rounding to nearest, and moves it into place. For mask
// 0xF800 the shift is 11 and the maximum 31, so 128 becomes 16 and the result is 0x8000. The
// mask's bits must be contiguous.
unsigned long scaleInto(unsigned long mask, int value)
{
    // With no bit set, the loop below would find nothing to stop at.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const unsigned long max = mask >> shift;
    return ((static_cast<unsigned long>(value) * max + 127) / 255) << shift;
}

// The reverse of scaleInto, exact for 8-bit channels. Narrower ones lose precision: the 16 that
// 128 became in 5 bits comes back as 132.
std::uint8_t scaleFrom(unsigned long mask, unsigned long pixel)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

unsigned long pixelValue(const Visual* visual, int depth, const cv::Vec4b& bgra)
{
    unsigned long pixel = scaleInto(visual->red_mask, bgra[2]) | scaleInto(visual->green_mask, bgra[1]) |
                          scaleInto(visual->blue_mask, bgra[0]);
    // At depth 32 the bits outside the three masks are alpha. With masks 0xFF0000, 0xFF00 and 0xFF
    // this adds 0xFF000000, whatever bgra[3] holds.
    if (depth == 32)
        pixel |= 0xFFFFFFFFul & ~(visual->red_mask | visual->green_mask | visual->blue_mask);  // opaque
    return pixel;
}

// Climbs from parent to parent up to the direct child of the root, which is the window itself when
// it has no frame. The climb is limited to 32 levels; None means that a query failed or the limit
// was reached.
Window frameOf(Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    for (int i = 0; i < 32; ++i) {
        Window r = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &r, &parent, &children, &count))
            return None;
        // The list is not used, but XQueryTree allocates it and the caller has to free it.
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return None;
}

}  // namespace

// The colour depends on the 4x4 block alone: pixel (5, 2) lies in block (1, 0). Window background
// and patternImage both come from here, so they agree pixel by pixel.
cv::Vec4b patternPixel(int x, int y) { return kColours[mix(static_cast<std::uint32_t>(x / 4), static_cast<std::uint32_t>(y / 4)) % 8]; }

cv::Mat patternImage(int width, int height)
{
    cv::Mat image(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec4b>(y, x) = patternPixel(x, y);
    return image;
}

WindowOptions windowAt(int x, int y, int width, int height, const std::string& netWmName)
{
    WindowOptions options;
    options.x = x;
    options.y = y;
    options.width = width;
    options.height = height;
    options.netWmName = netWmName;
    return options;
}

TestWindow::TestWindow(Display* display, const WindowOptions& options) : display_(display), options_(options)
{
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    visual_ = DefaultVisual(display_, screen);
    depth_ = DefaultDepth(display_, screen);
    XSetWindowAttributes attributes{};
    // The border pixel must be given: a window whose depth differs from its parent's cannot
    // inherit the border, and creating it would fail with BadMatch. The same goes for the colormap
    // below.
    unsigned long mask = CWBackPixmap | CWBorderPixel;
    if (options.argbVisual) {
        XVisualInfo info{};
        // When the screen has no such visual, the window keeps the default visual and depth.
        if (XMatchVisualInfo(display_, screen, 32, TrueColor, &info)) {
            visual_ = info.visual;
            depth_ = 32;
            colormap_ = XCreateColormap(display_, root, visual_, AllocNone);
            attributes.colormap = colormap_;
            mask |= CWColormap;
        }
    }

    // The picture, as a pixmap the server paints the window with.
    const bool solid = options.solidColour[0] >= 0;
    // A negative first component selects the pattern, and this converted value then goes unused.
    const cv::Vec4b solidColour(static_cast<uchar>(options.solidColour[0]), static_cast<uchar>(options.solidColour[1]),
                                static_cast<uchar>(options.solidColour[2]), 0);
    // Needs the final visual_ and depth_, since a background pixmap must have the depth of its
    // window.
    background_ = makePixmap([&](int x, int y) { return solid ? solidColour : patternPixel(x, y); });

    attributes.background_pixmap = background_;
    attributes.border_pixel = 0;
    window_ = XCreateWindow(display_, root, options.x, options.y, static_cast<unsigned>(options.width),
                            static_cast<unsigned>(options.height), 0, depth_, InputOutput, visual_, mask, &attributes);

    XSizeHints hints{};
    // Marks position and size as chosen by the user, which window managers commonly respect
    // instead of placing the window themselves.
    hints.flags = USPosition | USSize;
    hints.x = options.x;
    hints.y = options.y;
    hints.width = options.width;
    hints.height = options.height;
    XSetWMNormalHints(display_, window_, &hints);
    // An empty name leaves the property absent rather than setting it to an empty string.
    if (!options.netWmName.empty()) {
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                        XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(options.netWmName.data()),
                        static_cast<int>(options.netWmName.size()));
    }
    // The STRING type stands for Latin-1; the bytes are passed on unconverted.
    if (!options.wmName.empty()) {
        XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(options.wmName.data()),
                        static_cast<int>(options.wmName.size()));
    }
    XSync(display_, False);
}

// Fills an image on the client side and uploads it in one request. The size is that of options_,
// even after moveResize. The caller owns the pixmap.
Pixmap TestWindow::makePixmap(const std::function<cv::Vec4b(int, int)>& colour) const
{
    const Window root = RootWindow(display_, DefaultScreen(display_));
    const Pixmap pixmap = XCreatePixmap(display_, root, static_cast<unsigned>(options_.width),
                                        static_cast<unsigned>(options_.height), static_cast<unsigned>(depth_));
    XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(options_.width), static_cast<unsigned>(options_.height), 32, 0);
    // Has to come from malloc, because XDestroyImage below releases the buffer with free.
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * options_.height));
    for (int y = 0; y < options_.height; ++y)
        for (int x = 0; x < options_.width; ++x)
            XPutPixel(image, x, y, pixelValue(visual_, depth_, colour(x, y)));
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(options_.width),
              static_cast<unsigned>(options_.height));
    XFreeGC(display_, gc);
    XDestroyImage(image);
    return pixmap;
}

// The picture must have 8-bit channels, at least three of them in BGR order, and cover at least
// the width and height in options_, as it is read without a bounds check.
void TestWindow::showPicture(const cv::Mat& picture)
{
    if (window_ == None)
        return;
    const int channels = picture.channels();
    const Pixmap next = makePixmap([&](int x, int y) {
        const uchar* p = picture.ptr<uchar>(y) + x * channels;
        return cv::Vec4b(p[0], p[1], p[2], 0);
    });
    // Setting the background does not repaint; XClearWindow does. The old pixmap is released only
    // once the window has the new one.
    XSetWindowBackgroundPixmap(display_, window_, next);
    XClearWindow(display_, window_);
    if (background_ != None)
        XFreePixmap(display_, background_);
    background_ = next;
    XSync(display_, False);
}

TestWindow::~TestWindow()
{
    destroy();
    if (background_ != None)
        XFreePixmap(display_, background_);
    if (colormap_ != None)
        XFreeColormap(display_, colormap_);
    XSync(display_, False);
}

bool TestWindow::showAndWait()
{
    XMapWindow(display_, window_);
    XSync(display_, False);
    // Under a window manager, mapping is only a request: the frame and the viewable state come
    // later, so they are polled for.
    if (!waitFor([&] { return isFramedAndViewable(display_, window_); }))
        return false;
    // The window manager draws the frame a moment later: wait until the
    // frame's pixels stop changing.
    cv::Mat previous;
    // True once two grabs in a row are equal. The first round has nothing to compare with and so
    // always asks for another.
    return waitFor([&] {
        XWindowAttributes attributes;
        const Window frame = frameOf(display_, window_);
        if (frame == None || !XGetWindowAttributes(display_, frame, &attributes))
            return false;
        // The position is that of the border's outer corner, but the size leaves the border out:
        // width 300 with border 1 covers 302 pixels.
        const cv::Mat now = grabScreen(display_, attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                                       attributes.height + 2 * attributes.border_width);
        // Sizes are compared first because cv::norm throws on matrices of different size, as when
        // the frame grows between two grabs.
        const bool same = !previous.empty() && previous.size() == now.size() &&
                          cv::norm(previous, now, cv::NORM_INF) == 0;
        previous = now;
        if (!same)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return same;
    });
}

// The position is relative to the parent, which is the test window when none is given. The child
// needs no cleanup of its own, since destroying a window destroys its subwindows.
Window TestWindow::addChild(int x, int y, int width, int height, Window parent)
{
    const Window child = XCreateSimpleWindow(display_, parent == None ? window_ : parent, x, y,
                                             static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0,
                                             WhitePixel(display_, DefaultScreen(display_)));
    XMapWindow(display_, child);
    XSync(display_, False);
    return child;
}

// Resetting window_ makes a second call, such as the destructor's, do nothing. The pixmap and
// colormap stay until the destructor.
void TestWindow::destroy()
{
    if (window_ != None) {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        window_ = None;
    }
}

void TestWindow::raise()
{
    XRaiseWindow(display_, window_);
    XSync(display_, False);
}

// XSync does not wait for a window manager that handles the request, so the new geometry may come
// after the return. A window larger than its background pixmap shows it tiled.
void TestWindow::moveResize(int x, int y, int width, int height)
{
    XMoveResizeWindow(display_, window_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
}

void TestWindow::iconify()
{
    XIconifyWindow(display_, window_, DefaultScreen(display_));
    XSync(display_, False);
}

// The condition is tested before the clock, so it runs at least once, and a true result counts
// even after the deadline.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

cv::Mat grabScreen(Display* display, int x, int y, int width, int height)
{
    cv::Mat result = cv::Mat::zeros(height, width, CV_8UC4);
    const int screen = DefaultScreen(display);
    const cv::Rect wanted(x, y, width, height);
    // XGetImage fails for an area that reaches beyond the screen, so only the visible part is
    // fetched and the rest stays zero.
    const cv::Rect part = wanted & cv::Rect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    if (part.area() == 0)
        return result;
    XImage* image = XGetImage(display, RootWindow(display, screen), part.x, part.y, static_cast<unsigned>(part.width),
                              static_cast<unsigned>(part.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return result;
    const Visual* visual = DefaultVisual(display, screen);
    for (int row = 0; row < part.height; ++row)
        for (int column = 0; column < part.width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // Shifts back into the wanted area: with x = -10, part.x is 0 and the first column
            // fetched lands in column 10.
            result.at<cv::Vec4b>(part.y - y + row, part.x - x + column) =
                cv::Vec4b(scaleFrom(visual->blue_mask, pixel), scaleFrom(visual->green_mask, pixel),
                          scaleFrom(visual->red_mask, pixel), 0);
        }
    XDestroyImage(image);
    return result;
}

bool isFramedAndViewable(Display* display, Window window)
{
    auto has = [&](const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // A length of 0 fetches no content; the returned type alone tells whether the property
        // exists, as it is None for a missing one.
        XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 0, False, AnyPropertyType, &type,
                           &format, &items, &after, &data);
        if (data)
            XFree(data);
        return type != None;
    };
    XWindowAttributes attributes;
    // The window manager sets both properties on windows it manages. IsViewable also requires
    // every ancestor, and so the frame, to be mapped.
    return has("WM_STATE") && has("_NET_FRAME_EXTENTS") && XGetWindowAttributes(display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

}  // namespace x11test
