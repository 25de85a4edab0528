// The Win32 window system against real windows (under Wine on Linux): windows
// with a known pattern, checked pixel by pixel. The window system contract
// runs here with windows of a thread of their own as the other programs; what
// only Windows has (GDI objects, 16-bit bitmaps, the fixed client offset,
// owned windows, DPI awareness, the taskbar identity) is tested below it.
#include "win32_test_support.h"  // first: windows.h without min and max macros

#include <gtest/gtest.h>
#include <shobjidl.h>

#include <algorithm>

#include "platform.h"
#include "window_system_contract.h"
#include "win32/win32_capture.h"
#include "win32/win32_support.h"

using platform::Rect;
using win32test::Image;
using win32test::TestWindow;

namespace {

// ---------------------------------------------------------------------------
// The contract

class Win32ContractWindow final : public contract::TestWindow {
public:
    Win32ContractWindow(win32test::WindowThread& thread, const win32test::WindowOptions& options)
        : window_(thread, options)
    {
    }
    bool show() { return window_.hwnd() != nullptr && window_.waitUntilShown(); }

    platform::WindowHandle handle() const override { return window_.handle(); }
    platform::Point clientOrigin() const override
    {
        const POINT origin = window_.clientOrigin();
        return {origin.x, origin.y};
    }
    std::uint64_t addChild(int x, int y, int width, int height, std::uint64_t parent) override
    {
        return platform::win32::toHandle(window_.addChild(x, y, width, height, platform::win32::toHwnd(parent)));
    }
    void destroy() override { window_.destroy(); }

private:
    win32test::TestWindow window_;
};

class Win32WindowSystemDriver final : public contract::WindowSystemDriver {
public:
    std::unique_ptr<platform::WindowSystem> createWindowSystem() override { return platform::createWindowSystem(); }
    std::unique_ptr<contract::TestWindow> open(int x, int y, int width, int height, const std::string& title) override
    {
        auto window = std::make_unique<Win32ContractWindow>(thread_, win32test::windowAt(x, y, width, height, title));
        if (!window->show())
            return nullptr;
        return window;
    }
    Image pattern(int width, int height) override { return win32test::patternImage(width, height); }
    Image grabScreen(int x, int y, int width, int height) override { return win32test::grabScreen(x, y, width, height); }

private:
    win32test::WindowThread thread_;  // owns the windows: declared first, gone last
};

contract::WindowSystemBackend win32Backend()
{
    return {"Win32", [] { return std::make_unique<Win32WindowSystemDriver>(); }};
}

}  // namespace

namespace contract {

INSTANTIATE_TEST_SUITE_P(Win32, CaptureContract, ::testing::Values(win32Backend()), backendName<WindowSystemDriver>);
INSTANTIATE_TEST_SUITE_P(Win32, WindowSystemContract, ::testing::Values(win32Backend()),
                         backendName<WindowSystemDriver>);

}  // namespace contract

namespace {

// ---------------------------------------------------------------------------
// What only Windows has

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

    win32test::WindowThread thread_;
    std::unique_ptr<platform::WindowSystem> system_;
};

// ---------------------------------------------------------------------------
// Capture

class CaptureTest : public Win32Fixture {};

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

// A window owned by another one (a tool window) is a top-level window of its
// own, though GetParent gives its owner.
TEST_F(WindowSystemTest, OwnedWindowIsATopLevelWindowOfItsOwn)
{
    const auto window = open(win32test::windowAt(100, 100, 300, 200, "window at point"));
    const HWND child = window->addChild(20, 30, 120, 80);
    const HWND grandchild = window->addChild(10, 10, 40, 30, child);  // a control inside a control
    ASSERT_TRUE(child && grandchild);
    const Rect outer = system_->windowRect(window->handle());
    const POINT client = window->clientOrigin();
    // The contract's point over the grandchild is over it here too.
    EXPECT_EQ(WindowFromPoint(POINT{client.x + 35, client.y + 45}), grandchild);
    EXPECT_EQ(system_->topLevelWindowAt({client.x + 35, client.y + 45}), window->handle());

    const HWND owned = window->addOwnedWindow(outer.right + 20, outer.top, 100, 60);
    ASSERT_EQ(GetParent(owned), window->hwnd());
    EXPECT_TRUE(win32test::waitFor(
        [&] { return system_->topLevelWindowAt({outer.right + 50, outer.top + 30}) == platform::win32::toHandle(owned); }));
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
