// What every window system (platform::WindowSystem) must do, whatever the
// system: find other programs' windows by point and title, read their titles
// and rectangles, capture their pixels exactly, black where there are none.
// A backend's test program instantiates both suites with its driver:
//   INSTANTIATE_TEST_SUITE_P(Paths, CaptureContract, ::testing::Values(...), backendName<WindowSystemDriver>);
//   INSTANTIATE_TEST_SUITE_P(X11, WindowSystemContract, ::testing::Values(...), backendName<WindowSystemDriver>);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract_support.h"
#include "platform.h"

namespace contract {

// A top-level window of another program, framed by the system, showing the
// driver's pattern over its client area.
class TestWindow {
public:
    virtual ~TestWindow() = default;
    virtual platform::WindowHandle handle() const = 0;
    // Where the client area's top-left corner is on the screen, as the
    // system has it (not as the window system under test says).
    virtual platform::Point clientOrigin() const = 0;
    // A child window (a widget) at (x, y) of the client area of `parent`: a
    // child added before, or the window itself (0). Returns the child's id.
    virtual std::uint64_t addChild(int x, int y, int width, int height, std::uint64_t parent = 0) = 0;
    virtual void destroy() = 0;
};

// Plays the other programs and the screen of the system under test.
class WindowSystemDriver {
public:
    virtual ~WindowSystemDriver() = default;

    virtual std::unique_ptr<platform::WindowSystem> createWindowSystem() = 0;

    // A window with a client area of width x height at about (x, y) on the
    // screen, titled `title` (untitled when empty), once it shows its
    // pattern; nullptr when it did not show.
    virtual std::unique_ptr<TestWindow> open(int x, int y, int width, int height, const std::string& title) = 0;

    // The pattern over a width x height client area: blocks of pure colours
    // in an order that does not repeat, so that an offset of one pixel shows.
    virtual Picture pattern(int width, int height) = 0;

    // The screen's pixels (screen coordinates); black off the screen.
    virtual Picture grabScreen(int x, int y, int width, int height) = 0;
};

using WindowSystemBackend = Backend<WindowSystemDriver>;

class WindowSystemContract : public ::testing::TestWithParam<WindowSystemBackend> {
protected:
    void SetUp() override;

    std::unique_ptr<TestWindow> open(int x, int y, int width, int height, const std::string& title = {});
    // Where the client area starts inside the outer rectangle, measured.
    platform::Point measuredClientOffset(const TestWindow& window);
    // Window coordinates of client rectangle (x, y, width, height).
    platform::Rect clientRect(const TestWindow& window, int x, int y, int width, int height);
    Picture capture(platform::WindowHandle window, const platform::Rect& rect);
    // The expected picture of `rect` (window coordinates) of an unobstructed
    // window: the screen where the window is, black outside it.
    Picture expectedFromScreen(const platform::Rect& outer, const platform::Rect& rect);

    std::unique_ptr<WindowSystemDriver> driver;  // first: gone last
    std::unique_ptr<platform::WindowSystem> system;
};

// The captures, apart: a backend with several ways to capture runs them once
// for each.
class CaptureContract : public WindowSystemContract {};

}  // namespace contract
