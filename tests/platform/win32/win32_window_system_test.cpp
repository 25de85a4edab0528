// The Win32 window system against real windows (under Wine on Linux): windows
// with a known pattern, checked pixel by pixel.
#include "win32_test_support.h"  // first: windows.h without min and max macros

#include <gtest/gtest.h>
#include <shobjidl.h>

#include <algorithm>
#include <climits>

#include "platform.h"
#include "win32/win32_capture.h"
#include "win32/win32_support.h"

using platform::Rect;
using win32test::Image;
using win32test::TestWindow;

namespace {

class Win32Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        system_ = platform::createWindowSystem();
        ASSERT_NE(system_, nullptr);
    }

    std::unique_ptr<TestWindow> open(const win32test::WindowOptions& options)
    {
        auto window = std::make_unique<TestWindow>(thread_, options);
        EXPECT_NE(window->hwnd(), nullptr);
        EXPECT_TRUE(window->waitUntilShown()) << "the window did not show its pattern";
        return window;
    }

    // Where the client area really starts inside the outer rectangle (the
    // frame Wine draws differs from the offset "Select Window" assumes).
    platform::Point measuredClientOffset(const TestWindow& window)
    {
        const POINT origin = window.clientOrigin();
        const Rect outer = system_->windowRect(window.handle());
        return {origin.x - outer.left, origin.y - outer.top};
    }

    // Window coordinates of client rectangle (x, y, width, height).
    Rect clientRect(const TestWindow& window, int x, int y, int width, int height)
    {
        const platform::Point offset = measuredClientOffset(window);
        return Rect{offset.x + x, offset.y + y, offset.x + x + width, offset.y + y + height};
    }

    Image capture(platform::WindowHandle window, const Rect& rect)
    {
        return win32test::toImage(system_->capture(window, rect));
    }

    // The expected picture of `rect` (window coordinates) of an unobstructed
    // window: the screen where the window is, black outside it.
    static Image expectedFromScreen(const Rect& outer, const Rect& rect)
    {
        Image expected = Image::black(rect.width(), rect.height());
        const int left = std::max(rect.left, 0);
        const int top = std::max(rect.top, 0);
        const int right = std::min(rect.right, outer.width());
        const int bottom = std::min(rect.bottom, outer.height());
        if (right <= left || bottom <= top)
            return expected;
        const Image inside = win32test::grabScreen(outer.left + left, outer.top + top, right - left, bottom - top);
        for (int row = 0; row < inside.height; ++row)
            std::copy_n(inside.pixel(0, row), std::size_t(inside.width) * 4,
                        expected.pixel(left - rect.left, top + row - rect.top));
        return expected;
    }

    win32test::WindowThread thread_;
    std::unique_ptr<platform::WindowSystem> system_;
};

// ---------------------------------------------------------------------------
// Capture

class CaptureTest : public Win32Fixture {};

TEST_F(CaptureTest, ClientAreaIsPixelExact)
{
    const auto window = open(win32test::windowAt(60, 50, 320, 240, "capture exact"));
    struct Case {
        int x, y, width, height;
    };
    const Case cases[] = {{0, 0, 320, 240}, {10, 7, 50, 30}, {317, 0, 3, 240}, {5, 9, 1, 1}, {319, 239, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "client rectangle " << c.x << "," << c.y << " " << c.width << "x" << c.height);
        const Image expected = win32test::patternImage(320, 240).crop(c.x, c.y, c.width, c.height);
        EXPECT_TRUE(win32test::sameBgr(capture(window->handle(), clientRect(*window, c.x, c.y, c.width, c.height)),
                                       expected));
    }
}

TEST_F(CaptureTest, RectangleStartsAtTheOuterCornerWithTheTitleBar)
{
    const auto window = open(win32test::windowAt(80, 70, 240, 160, "capture frame"));
    const Rect outer = system_->windowRect(window->handle());
    const platform::Point offset = measuredClientOffset(*window);
    ASSERT_GT(offset.y, offset.x) << "a title bar above the client";

    const Rect whole{0, 0, outer.width(), outer.height()};
    const Image captured = capture(window->handle(), whole);
    EXPECT_TRUE(win32test::sameBgr(captured, expectedFromScreen(outer, whole)));
    // The pattern starts exactly at the client offset; the rows above it are
    // the title bar, which has pixels of its own (not black, not the pattern).
    EXPECT_TRUE(win32test::sameBgr(captured.crop(offset.x, offset.y, 240, 160), win32test::patternImage(240, 160)));
    const Image titleBar = captured.crop(0, 0, outer.width(), offset.y);
    EXPECT_FALSE(win32test::sameBgr(titleBar, Image::black(outer.width(), offset.y)));
    EXPECT_FALSE(win32test::sameBgr(titleBar.crop(offset.x, 0, 240, 1), win32test::patternImage(240, 1)));
    // Rectangle (0, 0, 200, 10): ten rows of 200 pixels from the corner.
    EXPECT_TRUE(win32test::sameBgr(capture(window->handle(), {0, 0, 200, 10}), captured.crop(0, 0, 200, 10)));
}

TEST_F(CaptureTest, PixelsOutsideTheWindowAreBlack)
{
    const auto window = open(win32test::windowAt(300, 200, 160, 120, "capture outside"));
    const Rect outer = system_->windowRect(window->handle());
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
        EXPECT_TRUE(win32test::sameBgr(capture(window->handle(), rect), expectedFromScreen(outer, rect)));
    }
    // Far away, near the limits of 32-bit coordinates.
    const Rect farAway[] = {{INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MIN + 3}, {INT32_MAX - 3, 0, INT32_MAX, 2}};
    for (const Rect& rect : farAway)
        EXPECT_TRUE(win32test::sameBgr(capture(window->handle(), rect), Image::black(rect.width(), rect.height())));
}

TEST_F(CaptureTest, ClosedWindowGivesBlackOfTheRequestedSize)
{
    auto window = open(win32test::windowAt(50, 60, 120, 90, "capture closes"));
    const platform::WindowHandle handle = window->handle();
    const Rect rect = clientRect(*window, 0, 0, 120, 90);
    ASSERT_TRUE(win32test::sameBgr(capture(handle, rect), win32test::patternImage(120, 90)));
    window->destroy();

    EXPECT_EQ(system_->windowTitle(handle), "");
    EXPECT_EQ(system_->windowRect(handle), Rect{});
    EXPECT_TRUE(win32test::sameBgr(capture(handle, rect), Image::black(120, 90)));
    EXPECT_TRUE(win32test::sameBgr(capture(handle, {0, 0, 33, 17}), Image::black(33, 17)));

    // A window closed before it was ever captured, and handles that never
    // named one (0 would be the whole screen to GetWindowDC).
    auto other = open(win32test::windowAt(50, 60, 100, 80, "capture closes too"));
    const platform::WindowHandle otherHandle = other->handle();
    other.reset();
    EXPECT_TRUE(win32test::sameBgr(capture(otherHandle, {0, 0, 64, 48}), Image::black(64, 48)));
    EXPECT_TRUE(win32test::sameBgr(capture(0, {0, 0, 5, 4}), Image::black(5, 4)));
    EXPECT_TRUE(win32test::sameBgr(capture(0xFFFFFFFFFull, {0, 0, 5, 4}), Image::black(5, 4)));
}

TEST_F(CaptureTest, CapturesLeaveNoGdiObjectsBehind)
{
    const auto window = open(win32test::windowAt(40, 40, 64, 48, "capture leaves nothing"));
    const Rect rect = clientRect(*window, 0, 0, 64, 48);
    const auto objects = [] { return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS); };
    system_->capture(window->handle(), rect);  // whatever GDI sets up once
    const DWORD before = objects();
    if (before == 0)
        GTEST_SKIP() << "GetGuiResources counts nothing here (Wine does not implement it)";
    for (int i = 0; i < 100; ++i)
        system_->capture(window->handle(), rect);
    system_->capture(0, rect);
    system_->capture(window->handle(), {-50, -50, -10, -10});
    EXPECT_EQ(objects(), before);
}

// A display of 16 bits per pixel gives 16-bit compatible bitmaps: the copy
// still comes out as 4 bytes per pixel, each channel expanded from its bits.
TEST_F(CaptureTest, SixteenBitSourceGivesFourBytesPerPixel)
{
    constexpr int width = 40;
    constexpr int height = 24;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 16;  // BI_RGB at 16 bits: 5 bits a channel
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC source = CreateCompatibleDC(nullptr);
    HBITMAP section = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    HGDIOBJ previous = SelectObject(source, section);
    const Image pattern = win32test::patternImage(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = pattern.pixel(x, y);
            static_cast<std::uint16_t*>(bits)[y * width + x] =
                std::uint16_t((p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3));
        }

    Image copied = Image::black(width - 3, height - 2);
    platform::win32::Bitmap bitmap;
    ASSERT_TRUE(platform::win32::copyFromDc(source, 3, 2, width - 3, height - 2, bitmap, copied.bgra.data()));
    BITMAP format{};
    ASSERT_TRUE(GetObjectW(bitmap.get(), sizeof format, &format));
    EXPECT_EQ(format.bmBitsPixel, 16) << "the compatible bitmap has the source's format";
    bitmap.reset();
    SelectObject(source, previous);
    DeleteObject(section);
    DeleteDC(source);

    // 31 of 31 is full intensity: 255 where the system replicates the high
    // bits into the low ones (Wine), 248 where it shifts them (Windows).
    for (int y = 0; y < copied.height; ++y)
        for (int x = 0; x < copied.width; ++x)
            for (int channel = 0; channel < 3; ++channel) {
                const int got = copied.pixel(x, y)[channel];
                if (pattern.pixel(x + 3, y + 2)[channel] == 0)
                    ASSERT_EQ(got, 0) << "pixel " << x << "," << y;
                else
                    ASSERT_GE(got, 248) << "pixel " << x << "," << y;
            }
}

// ---------------------------------------------------------------------------
// Windows, titles and the screen

class WindowSystemTest : public Win32Fixture {};

TEST_F(WindowSystemTest, RectanglesAndTheFixedClientOffset)
{
    const auto window = open(win32test::windowAt(120, 80, 320, 240, "outer rectangle"));
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(window->hwnd(), &outer));
    EXPECT_EQ(system_->windowRect(window->handle()), (Rect{outer.left, outer.top, outer.right, outer.bottom}));
    EXPECT_EQ(system_->windowRect(window->handle()).left, 120);
    EXPECT_EQ(system_->windowRect(window->handle()).top, 80);
    EXPECT_EQ(system_->clientSize(window->handle()), (platform::Size{320, 240}));
    // "Select Window" puts the region at 8, 31 of every window, measured or not.
    EXPECT_EQ(system_->clientOffset(window->handle()), (platform::Point{8, 31}));

    const platform::WindowHandle gone = window->handle();
    window->destroy();
    EXPECT_EQ(system_->windowRect(gone), Rect{});
    EXPECT_EQ(system_->clientSize(gone), platform::Size{});
    EXPECT_EQ(system_->clientOffset(gone), platform::Point{});
    EXPECT_EQ(system_->clientSize(0), platform::Size{});
}

TEST_F(WindowSystemTest, TopLevelWindowAtPoint)
{
    const auto window = open(win32test::windowAt(100, 100, 300, 200, "window at point"));
    const HWND child = window->addChild(20, 30, 120, 80);
    const HWND grandchild = window->addChild(10, 10, 40, 30, child);  // a control inside a control
    ASSERT_TRUE(child && grandchild);
    const Rect outer = system_->windowRect(window->handle());
    const POINT client = window->clientOrigin();
    const int cx = client.x;
    const int cy = client.y;

    ASSERT_EQ(WindowFromPoint(POINT{cx + 35, cy + 45}), grandchild) << "the test needs a point over the control";
    EXPECT_EQ(system_->topLevelWindowAt({cx + 35, cy + 45}), window->handle()) << "over the grandchild";
    EXPECT_EQ(system_->topLevelWindowAt({cx + 100, cy + 90}), window->handle()) << "over the child";
    EXPECT_EQ(system_->topLevelWindowAt({cx + 250, cy + 150}), window->handle()) << "over the client itself";
    EXPECT_EQ(system_->topLevelWindowAt({outer.left + 40, outer.top + 5}), window->handle()) << "over the title bar";

    // Over the bare screen: no window of ours, and nothing with a title.
    const platform::WindowHandle bare = system_->topLevelWindowAt({outer.right + 50, outer.bottom + 50});
    EXPECT_NE(bare, window->handle());
    EXPECT_EQ(system_->windowTitle(bare), "");

    // A window owned by another one (a tool window) is a top-level window
    // of its own, though GetParent gives its owner.
    const HWND owned = window->addOwnedWindow(outer.right + 20, outer.top, 100, 60);
    ASSERT_EQ(GetParent(owned), window->hwnd());
    EXPECT_TRUE(win32test::waitFor(
        [&] { return system_->topLevelWindowAt({outer.right + 50, outer.top + 30}) == platform::win32::toHandle(owned); }));

    // A window on top takes the points it covers.
    const auto top = open(win32test::windowAt(cx + 200, cy + 100, 200, 150, "window on top"));
    const Rect topOuter = system_->windowRect(top->handle());
    EXPECT_EQ(system_->topLevelWindowAt({topOuter.left + 30, topOuter.top + 30}), top->handle());
    EXPECT_EQ(system_->topLevelWindowAt({cx + 35, cy + 45}), window->handle());
}

TEST_F(WindowSystemTest, TitlesAsUtf8)
{
    const std::string longTitle(1000, 'x');
    const auto unicode = open(win32test::windowAt(10, 10, 80, 60, "Prüfung — 速度 ✓ ünïcödé 🏁"));
    const auto latin = open(win32test::windowAt(30, 30, 80, 60, "Café crème"));
    const auto long_ = open(win32test::windowAt(50, 50, 80, 60, longTitle));
    const auto untitled = open(win32test::windowAt(70, 70, 80, 60));

    EXPECT_EQ(system_->windowTitle(unicode->handle()), "Prüfung — 速度 ✓ ünïcödé 🏁");
    EXPECT_EQ(system_->windowTitle(latin->handle()), "Café crème");
    EXPECT_EQ(system_->windowTitle(long_->handle()), longTitle);
    EXPECT_EQ(system_->windowTitle(untitled->handle()), "");
    EXPECT_EQ(system_->windowTitle(0), "");
    EXPECT_EQ(system_->windowTitle(0x100000000ull), "");  // names no window
}

TEST_F(WindowSystemTest, FindWindowByExactTitle)
{
    const auto a = open(win32test::windowAt(10, 10, 80, 60, "Vantrel find A"));
    const auto ab = open(win32test::windowAt(30, 30, 80, 60, "Vantrel find AB"));
    const auto lower = open(win32test::windowAt(40, 40, 80, 60, "vantrel find ab"));
    const auto unicode = open(win32test::windowAt(50, 50, 80, 60, "Vantrel — 速度"));
    const auto untitled = open(win32test::windowAt(60, 60, 80, 60));

    EXPECT_EQ(system_->findWindow("Vantrel find A"), a->handle());
    EXPECT_EQ(system_->findWindow("Vantrel find AB"), ab->handle());
    EXPECT_EQ(system_->findWindow("vantrel find ab"), lower->handle());
    EXPECT_EQ(system_->findWindow("Vantrel — 速度"), unicode->handle());
    EXPECT_EQ(system_->findWindow("Vantrel find"), 0u);
    EXPECT_EQ(system_->findWindow("vantrel find a"), 0u) << "titles compare with case";
    EXPECT_EQ(system_->findWindow(""), 0u) << "an untitled window counts as no window";

    const std::vector<platform::WindowHandle> windows = system_->topLevelWindows();
    for (const TestWindow* window : {a.get(), ab.get(), lower.get(), unicode.get(), untitled.get()})
        EXPECT_NE(std::find(windows.begin(), windows.end(), window->handle()), windows.end());
    EXPECT_EQ(windows.front(), untitled->handle()) << "topmost first";

    const platform::WindowHandle gone = ab->handle();
    ab->destroy();
    EXPECT_EQ(system_->findWindow("Vantrel find AB"), 0u) << "not the window whose title differs in case";
    const std::vector<platform::WindowHandle> after = system_->topLevelWindows();
    EXPECT_EQ(std::find(after.begin(), after.end(), gone), after.end());
}

TEST_F(WindowSystemTest, VirtualScreenIsTheWholeScreen)
{
    system_->setProcessDpiAware();
    EXPECT_TRUE(IsProcessDPIAware());
    EXPECT_EQ(system_->virtualScreen(), (Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
    EXPECT_GT(system_->virtualScreen().width(), 0);
}


TEST(TaskbarIdentity, IsTheProcesssExplicitApplicationId)
{
    platform::setTaskbarIdentity("mycompany.myproduct.subproduct.version");
    PWSTR id = nullptr;
    if (FAILED(GetCurrentProcessExplicitAppUserModelID(&id)))
        GTEST_SKIP() << "the system keeps no application id (Wine accepts it and forgets it)";
    EXPECT_EQ(platform::win32::toUtf8(id), "mycompany.myproduct.subproduct.version");
    CoTaskMemFree(id);
}

}  // namespace
