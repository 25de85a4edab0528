// Real X11 windows for tests and benchmarks: plain Xlib windows that show a
// known pattern (as their background, so the server repaints them without an
// event loop), with titles set the way programs set them.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace x11test {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The pattern's colour at a client pixel: blocks of 4 x 4 pixels in one of
// eight pure colours (each channel 0 or 255, exact at every depth), in an
// order that does not repeat along a row or a column, so that an offset of
// even one pixel shows.
cv::Vec4b patternPixel(int x, int y);

// The pattern over a width x height client area, BGRA with 0 in the fourth byte.
cv::Mat patternImage(int width, int height);

struct WindowOptions {
    int x = 100;  // requested position (the window manager may honour it)
    int y = 100;
    int width = 320;
    int height = 240;
    std::string netWmName;  // UTF-8 _NET_WM_NAME; none when empty
    std::string wmName;     // WM_NAME as ISO 8859-1 STRING; none when empty
    bool argbVisual = false;  // a 32-bit visual with alpha
    cv::Scalar solidColour{-1, -1, -1, -1};  // BGR fill instead of the pattern
};

WindowOptions windowAt(int x, int y, int width, int height, const std::string& netWmName = {});

class TestWindow {
public:
    TestWindow(Display* display, const WindowOptions& options);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    Window id() const { return window_; }

    // Maps the window and waits until the window manager has framed it and
    // shows it. false on timeout.
    bool showAndWait();

    // A child window (a "widget") filled with one colour, at client (x, y).
    Window addChild(int x, int y, int width, int height, Window parent = None);

    // Replaces the window's picture with `picture` (BGR or BGRA, the client
    // area's size) and has the server repaint it.
    void showPicture(const cv::Mat& picture);

    void destroy();
    void raise();
    void moveResize(int x, int y, int width, int height);
    void iconify();

private:
    // A pixmap of the client area's size holding colour(x, y) at each pixel.
    Pixmap makePixmap(const std::function<cv::Vec4b(int, int)>& colour) const;

    Display* display_;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    Window window_ = None;
    Pixmap background_ = None;
    WindowOptions options_;
    Colormap colormap_ = None;
};

// Polls `condition` every 10 ms until it holds or `timeoutMs` pass.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// The screen's pixels at (x, y), width x height, as BGRA (fourth byte 0);
// pixels off the screen are black. Read with plain XGetImage.
cv::Mat grabScreen(Display* display, int x, int y, int width, int height);

// Whether the window manager has put a frame around `window` (WM_STATE and
// _NET_FRAME_EXTENTS set) and it is viewable.
bool isFramedAndViewable(Display* display, Window window);

}  // namespace x11test
