/*
 * Checks a platform::WindowSystem on windows that the driver opens: captured pixels, the window at
 * a point, titles, and search by title. Captures are compared with the driver's pattern or its
 * grab of the screen, so the expected pixels do not come from the capture under test. Rectangles
 * passed to capture() count from the window's outer corner, while the pattern starts at the client
 * area. measuredClientOffset() links the two by setting the driver's client origin against
 * windowRect(), so a wrong windowRect() also shows up as wrong pixels.
 */
#include "window_system_contract.h"

#include <algorithm>
#include <climits>

namespace contract {

using platform::Rect;

void WindowSystemContract::SetUp()
{
    driver = GetParam().makeDriver();
    ASSERT_NE(driver, nullptr);
    // The driver makes the system under test, so it has to exist first. A fatal failure here skips
    // the test body, which uses both unchecked.
    system = driver->createWindowSystem();
    ASSERT_NE(system, nullptr);
}

std::unique_ptr<TestWindow> WindowSystemContract::open(int x, int y, int width, int height, const std::string& title)
{
    auto window = driver->open(x, y, width, height, title);
    // Does not end the test, because the function returns a value. Each test asserts the window
    // itself before using it.
    EXPECT_NE(window, nullptr) << "the window did not show its pattern";
    return window;
}

platform::Point WindowSystemContract::measuredClientOffset(const TestWindow& window)
{
    // With the client at (64, 74) on the screen and the outer corner at (60, 50), the offset is
    // (4, 24): the left border, and the top border with the title bar.
    const platform::Point origin = window.clientOrigin();
    const Rect outer = system->windowRect(window.handle());
    return {origin.x - outer.left, origin.y - outer.top};
}

Rect WindowSystemContract::clientRect(const TestWindow& window, int x, int y, int width, int height)
{
    const platform::Point offset = measuredClientOffset(window);
    // Rect holds edges, not sizes. With an offset of (4, 24), the client rectangle at (10, 7) of
    // 50 x 30 becomes {14, 31, 64, 61}.
    return Rect{offset.x + x, offset.y + y, offset.x + x + width, offset.y + y + height};
}

Picture WindowSystemContract::capture(platform::WindowHandle window, const Rect& rect)
{
    return Picture::of(system->capture(window, rect));
}

Picture WindowSystemContract::expectedFromScreen(const Rect& outer, const Rect& rect)
{
    Picture expected = Picture::black(rect.width(), rect.height());
    // Clips `rect` to the window, still in window coordinates. {-7, -5, 10, 12} on a larger window
    // leaves 0, 0, 10, 12: a grab of 10 x 12 pixels that lands at (7, 5) of the 17 x 17 picture,
    // with black above and to the left.
    const int left = std::max(rect.left, 0);
    const int top = std::max(rect.top, 0);
    const int right = std::min(rect.right, outer.width());
    const int bottom = std::min(rect.bottom, outer.height());
    // No overlap. {w + 5, 0, w + 25, 10} gives left = w + 5 and right = w, and going on would ask
    // the driver for a negative width.
    if (right <= left || bottom <= top)
        return expected;
    const Picture inside = driver->grabScreen(outer.left + left, outer.top + top, right - left, bottom - top);
    // Row by row, since the two pictures can differ in width. A pixel takes four bytes.
    for (int row = 0; row < inside.height; ++row)
        std::copy_n(inside.pixel(0, row), std::size_t(inside.width) * 4,
                    expected.pixel(left - rect.left, top + row - rect.top));
    return expected;
}

// ---------------------------------------------------------------------------
// Capture

TEST_P(CaptureContract, ClientAreaIsPixelExact)
{
    const auto window = open(60, 50, 320, 240, "capture exact");
    ASSERT_NE(window, nullptr);
    struct Case {
        int x, y, width, height;
    };
    // The whole client area, a part from its middle, the last three columns, and single pixels,
    // the last of them in the bottom-right corner. An offset wrong by one shows in the pattern.
    const Case cases[] = {{0, 0, 320, 240}, {10, 7, 50, 30}, {317, 0, 3, 240}, {5, 9, 1, 1}, {319, 239, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "client rectangle " << c.x << "," << c.y << " " << c.width << "x" << c.height);
        const Picture expected = driver->pattern(320, 240).crop(c.x, c.y, c.width, c.height);
        EXPECT_TRUE(sameBgr(capture(window->handle(), clientRect(*window, c.x, c.y, c.width, c.height)), expected));
    }
}

TEST_P(CaptureContract, RectangleStartsAtTheOuterCornerWithTheTitleBar)
{
    const auto window = open(80, 70, 240, 160, "capture frame");
    ASSERT_NE(window, nullptr);
    const Rect outer = system->windowRect(window->handle());
    const platform::Point offset = measuredClientOffset(*window);
    // Fatal, because the title bar checks below need rows above the client area that are more than
    // a border.
    ASSERT_GT(offset.y, offset.x) << "a title bar above the client";

    const Rect whole{0, 0, outer.width(), outer.height()};
    const Picture captured = capture(window->handle(), whole);
    EXPECT_TRUE(sameBgr(captured, expectedFromScreen(outer, whole)));
    // The pattern starts exactly at the client offset; the rows above it are
    // the title bar, which has pixels of its own (not black, not the pattern).
    EXPECT_TRUE(sameBgr(captured.crop(offset.x, offset.y, 240, 160), driver->pattern(240, 160)));
    const Picture titleBar = captured.crop(0, 0, outer.width(), offset.y);
    EXPECT_FALSE(sameBgr(titleBar, Picture::black(outer.width(), offset.y)));
    // Compares only the topmost row, from the column where the client starts. A capture that began
    // at the client area instead of the outer corner would show the pattern's first row here.
    EXPECT_FALSE(sameBgr(titleBar.crop(offset.x, 0, 240, 1), driver->pattern(240, 1)));
    // Rectangle (0, 0, 200, 10): ten rows of 200 pixels from the corner.
    EXPECT_TRUE(sameBgr(capture(window->handle(), {0, 0, 200, 10}), captured.crop(0, 0, 200, 10)));
}

TEST_P(CaptureContract, PixelsOutsideTheWindowAreBlack)
{
    const auto window = open(300, 200, 160, 120, "capture outside");
    ASSERT_NE(window, nullptr);
    const Rect outer = system->windowRect(window->handle());
    const int w = outer.width();
    const int h = outer.height();
    const Rect cases[] = {
        {w - 10, 5, w + 20, 30},     // past the right edge
        {-7, -5, 10, 12},            // before the top-left corner
        {5, h - 3, 40, h + 9},       // past the bottom edge
        {-20, -20, w + 20, h + 20},  // around the whole window
        {w + 5, 0, w + 25, 10},      // beside it: all black
        {-30, -30, -1, -1},          // above and left of it: all black
    };
    for (const Rect& rect : cases) {
        SCOPED_TRACE(testing::Message() << "rectangle " << rect.left << "," << rect.top << "," << rect.right << ","
                                        << rect.bottom);
        EXPECT_TRUE(sameBgr(capture(window->handle(), rect), expectedFromScreen(outer, rect)));
    }
    // Far away, near the limits of 32-bit coordinates.
    const Rect farAway[] = {{INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MIN + 3}, {INT32_MAX - 3, 0, INT32_MAX, 2}};
    // These are only 5 x 3 and 3 x 2 pixels, but their edges sit at the ends of the range. Adding
    // the window's screen position of about 300 to the second one's left edge would overflow 32
    // bits.
    for (const Rect& rect : farAway)
        EXPECT_TRUE(sameBgr(capture(window->handle(), rect), Picture::black(rect.width(), rect.height())));
}

TEST_P(CaptureContract, ClosedWindowGivesBlackOfTheRequestedSize)
{
    auto window = open(50, 60, 120, 90, "capture closes");
    ASSERT_NE(window, nullptr);
    // Handle and rectangle are taken while the window lives: afterwards windowRect() is empty and
    // the client offset can no longer be measured.
    const platform::WindowHandle handle = window->handle();
    const Rect rect = clientRect(*window, 0, 0, 120, 90);
    // This capture has to succeed first, so that the black picture below shows that no pixels from
    // it are handed out again after the window has closed.
    ASSERT_TRUE(sameBgr(capture(handle, rect), driver->pattern(120, 90)));
    window->destroy();

    EXPECT_EQ(system->windowTitle(handle), "");
    EXPECT_EQ(system->windowRect(handle), Rect{});
    EXPECT_TRUE(sameBgr(capture(handle, rect), Picture::black(120, 90)));
    // A size not asked for before: the result follows the request, not the earlier capture or the
    // window.
    EXPECT_TRUE(sameBgr(capture(handle, {0, 0, 33, 17}), Picture::black(33, 17)));

    // A window closed before it was ever captured, and handles that never
    // named one (0 would be the whole screen to some systems).
    auto other = open(50, 60, 100, 80, "capture closes too");
    ASSERT_NE(other, nullptr);
    const platform::WindowHandle otherHandle = other->handle();
    other.reset();
    EXPECT_TRUE(sameBgr(capture(otherHandle, {0, 0, 64, 48}), Picture::black(64, 48)));
    EXPECT_TRUE(sameBgr(capture(0, {0, 0, 5, 4}), Picture::black(5, 4)));
    for (const platform::WindowHandle bogus : {0xFFFFFFFFFull, 0xFFFFFFFFFFull})
        EXPECT_TRUE(sameBgr(capture(bogus, {0, 0, 5, 4}), Picture::black(5, 4))) << bogus;
}

// ---------------------------------------------------------------------------
// Windows and titles

TEST_P(WindowSystemContract, TopLevelWindowAtPoint)
{
    const auto window = open(100, 100, 300, 200, "window at point");
    ASSERT_NE(window, nullptr);
    const std::uint64_t child = window->addChild(20, 30, 120, 80);
    // In client coordinates the grandchild covers x 30 to 70 and y 40 to 70, inside the child's 20
    // to 140 and 30 to 110. So (35, 45) hits the grandchild, (100, 90) only the child, and (250,
    // 150) neither.
    window->addChild(10, 10, 40, 30, child);  // a widget inside a widget
    const Rect outer = system->windowRect(window->handle());
    const platform::Point client = window->clientOrigin();
    const int cx = client.x;
    const int cy = client.y;

    EXPECT_EQ(system->topLevelWindowAt({cx + 35, cy + 45}), window->handle()) << "over the grandchild";
    EXPECT_EQ(system->topLevelWindowAt({cx + 100, cy + 90}), window->handle()) << "over the child";
    EXPECT_EQ(system->topLevelWindowAt({cx + 250, cy + 150}), window->handle()) << "over the client itself";
    EXPECT_EQ(system->topLevelWindowAt({outer.left + 40, outer.top + 5}), window->handle()) << "over the title bar";

    // Over the bare screen: no window of ours, and nothing with a title.
    const platform::WindowHandle bare = system->topLevelWindowAt({outer.right + 50, outer.bottom + 50});
    EXPECT_NE(bare, window->handle());
    // Which handle comes back is left open: 0 will do, and so will a desktop window, as long as
    // its title reads as empty.
    EXPECT_EQ(system->windowTitle(bare), "");

    // A window on top takes the points it covers.
    const auto top = open(cx + 200, cy + 100, 200, 150, "window on top");
    ASSERT_NE(top, nullptr);
    const Rect topOuter = system->windowRect(top->handle());
    EXPECT_EQ(system->topLevelWindowAt({topOuter.left + 30, topOuter.top + 30}), top->handle());
    // The second window begins about 200 pixels right and 100 down, so this point stays uncovered
    // and must still give the lower window.
    EXPECT_EQ(system->topLevelWindowAt({cx + 35, cy + 45}), window->handle());
}

TEST_P(WindowSystemContract, TitlesAsUtf8)
{
    // A title read into a shorter fixed buffer would come back cut and fail the comparison.
    const std::string longTitle(1000, 'x');
    // The flag lies outside the Basic Multilingual Plane: two units in UTF-16, four bytes in
    // UTF-8. Converting unit by unit would break it.
    const auto unicode = open(10, 10, 80, 60, "Prüfung — 速度 ✓ ünïcödé 🏁");
    // All of these characters exist in Latin-1, where é is one byte. The result must still be
    // UTF-8, with two bytes for it.
    const auto latin = open(30, 30, 80, 60, "Café crème");
    const auto long_ = open(50, 50, 80, 60, longTitle);
    const auto untitled = open(70, 70, 80, 60);
    ASSERT_TRUE(unicode && latin && long_ && untitled);

    EXPECT_EQ(system->windowTitle(unicode->handle()), "Prüfung — 速度 ✓ ünïcödé 🏁");
    EXPECT_EQ(system->windowTitle(latin->handle()), "Café crème");
    EXPECT_EQ(system->windowTitle(long_->handle()), longTitle);
    EXPECT_EQ(system->windowTitle(untitled->handle()), "");
    EXPECT_EQ(system->windowTitle(0), "");
    // Cut down to 32 bits this handle would be 0.
    EXPECT_EQ(system->windowTitle(0x100000000ull), "");  // names no window
}

TEST_P(WindowSystemContract, FindWindowByExactTitle)
{
    // The titles are near misses of each other: A is the beginning of AB, and the lower-case one
    // differs from AB in case alone. A search by prefix or without case would find the wrong
    // window or one too many.
    const auto a = open(10, 10, 80, 60, "Vantrel find A");
    const auto ab = open(30, 30, 80, 60, "Vantrel find AB");
    const auto lower = open(40, 40, 80, 60, "vantrel find ab");
    const auto unicode = open(50, 50, 80, 60, "Vantrel — 速度");
    const auto untitled = open(60, 60, 80, 60);
    ASSERT_TRUE(a && ab && lower && unicode && untitled);

    EXPECT_EQ(system->findWindow("Vantrel find A"), a->handle());
    EXPECT_EQ(system->findWindow("Vantrel find AB"), ab->handle());
    EXPECT_EQ(system->findWindow("vantrel find ab"), lower->handle());
    EXPECT_EQ(system->findWindow("Vantrel — 速度"), unicode->handle());
    EXPECT_EQ(system->findWindow("Vantrel find"), 0u);
    EXPECT_EQ(system->findWindow("vantrel find a"), 0u) << "titles compare with case";
    EXPECT_EQ(system->findWindow(""), 0u) << "an untitled window counts as no window";

    const std::vector<platform::WindowHandle> windows = system->topLevelWindows();
    for (const TestWindow* window : {a.get(), ab.get(), lower.get(), unicode.get(), untitled.get()})
        EXPECT_NE(std::find(windows.begin(), windows.end(), window->handle()), windows.end());
    // The untitled window was opened last, so it lies above the others. It is listed here although
    // findWindow("") does not return it.
    EXPECT_EQ(windows.front(), untitled->handle()) << "topmost first";

    // Gone from both once the system has taken note (a window manager's
    // list follows a moment later).
    const platform::WindowHandle gone = ab->handle();
    ab->destroy();
    // The lower-case window is still open, so a search that ignored case would keep returning it
    // and this wait would run out.
    EXPECT_TRUE(waitUntil([&] { return system->findWindow("Vantrel find AB") == 0; }))
        << "not the window whose title differs in case";
    EXPECT_TRUE(waitUntil([&] {
        const auto now = system->topLevelWindows();
        return std::find(now.begin(), now.end(), gone) == now.end();
    }));
}

}  // namespace contract
