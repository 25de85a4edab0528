// The X11 window system against a real X server (Xvfb) and window manager
// (openbox): real windows with a known pattern, checked pixel by pixel. The
// window system contract runs here with Xlib windows as the other programs,
// its captures once for each capture path; what only X11 has (Composite,
// DAMAGE, reads ahead, the frame extents of the window manager, Latin-1
// names) is tested below it.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "capture_windows.h"
#include "gui_test_main.h"
#include "special_files.h"
#include "window_system_contract.h"
#include "x11/x11_capture.h"
#include "x11/x11_window_system.h"
#include "x11_test_window.h"

#include <X11/Xatom.h>

using platform::Rect;
using x11test::TestWindow;
using x11test::WindowOptions;

namespace {

cv::Mat toMat(const platform::BgraImage& image)
{
    return cv::Mat(image.height, image.width, CV_8UC4, image.pixels).clone();
}

// Blue, green and red equal everywhere (the fourth byte means nothing).
::testing::AssertionResult sameBgr(const cv::Mat& actual, const cv::Mat& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.cols << "x" << actual.rows << ", expected "
                                             << expected.cols << "x" << expected.rows;
    for (int y = 0; y < actual.rows; ++y)
        for (int x = 0; x < actual.cols; ++x) {
            const cv::Vec4b a = actual.at<cv::Vec4b>(y, x);
            const cv::Vec4b e = expected.at<cv::Vec4b>(y, x);
            if (a[0] != e[0] || a[1] != e[1] || a[2] != e[2])
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << cv::Vec3i(a[0], a[1], a[2]) << ", expected "
                       << cv::Vec3i(e[0], e[1], e[2]);
        }
    return ::testing::AssertionSuccess();
}

cv::Mat blackImage(int width, int height) { return cv::Mat::zeros(height, width, CV_8UC4); }

// The expected picture of `rect` (frame coordinates) of an unobstructed
// window: the screen where the frame is, black outside the frame.
cv::Mat expectedFromScreen(Display* display, const Rect& outer, const Rect& rect)
{
    cv::Mat expected = blackImage(rect.width(), rect.height());
    const cv::Rect wanted(rect.left, rect.top, rect.width(), rect.height());
    const cv::Rect inside = wanted & cv::Rect(0, 0, outer.width(), outer.height());
    if (inside.area() > 0)
        x11test::grabScreen(display, outer.left + inside.x, outer.top + inside.y, inside.width, inside.height)
            .copyTo(expected(inside - wanted.tl()));
    return expected;
}

QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr, QString* error = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (error)
        *error = QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The connection the tests open their windows on, one for the whole program.
// A closed connection's window ids go to the next one the server accepts; a
// window manager that has not yet let go of the old windows would take a new
// window for the old one of the same id, with its place and size.
Display* testDisplay()
{
    static const x11test::DisplayPtr display(XOpenDisplay(nullptr));
    return display.get();
}

class X11Fixture : public ::testing::Test {
protected:

    // An X error that the window system lets through would reach this
    // process-wide handler (Xlib's default one would end the process).
    void SetUp() override
    {
        ASSERT_NE(testDisplay(), nullptr) << "these tests need an X server";
        escaped_errors_ = 0;
        previous_handler_ = XSetErrorHandler(&countEscapedError);
    }
    void TearDown() override
    {
        XSetErrorHandler(previous_handler_);
        EXPECT_EQ(escaped_errors_, 0) << "X errors escaped the window system";
    }
    static int countEscapedError(Display* display, XErrorEvent*)
    {
        if (display != testDisplay())
            ++escaped_errors_;
        return 0;
    }

    static Display* display() { return testDisplay(); }

    std::unique_ptr<TestWindow> open(WindowOptions options)
    {
        auto window = std::make_unique<TestWindow>(display(), options);
        EXPECT_TRUE(window->showAndWait()) << "the window manager did not show the window";
        return window;
    }

    static inline int escaped_errors_ = 0;
    XErrorHandler previous_handler_ = nullptr;
};

// ---------------------------------------------------------------------------
// The contract, with Xlib windows of the test's own connection as the other
// programs. Every X error of the window system's connection must be caught
// by it: one that reaches the process-wide handler fails the test.

contract::Picture toPicture(const cv::Mat& bgra)
{
    contract::Picture picture = contract::Picture::black(bgra.cols, bgra.rows);
    for (int y = 0; y < bgra.rows; ++y)
        std::memcpy(picture.pixel(0, y), bgra.ptr(y), std::size_t(bgra.cols) * 4);
    return picture;
}

class X11ContractWindow final : public contract::TestWindow {
public:
    X11ContractWindow(Display* display, const WindowOptions& options) : display_(display), window_(display, options) {}
    bool show() { return window_.showAndWait(); }

    platform::WindowHandle handle() const override { return window_.id(); }
    platform::Point clientOrigin() const override
    {
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(display_, window_.id(), DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }
    std::uint64_t addChild(int x, int y, int width, int height, std::uint64_t parent) override
    {
        return window_.addChild(x, y, width, height, static_cast<Window>(parent));
    }
    void destroy() override { window_.destroy(); }

private:
    Display* display_;
    x11test::TestWindow window_;
};

class X11WindowSystemDriver final : public contract::WindowSystemDriver {
public:
    explicit X11WindowSystemDriver(const platform::x11::CaptureOptions& options) : options_(options)
    {
        EXPECT_NE(testDisplay(), nullptr) << "these tests need an X server";
        escaped_errors_ = 0;
        previous_handler_ = XSetErrorHandler(&countEscapedError);
    }
    ~X11WindowSystemDriver() override
    {
        XSetErrorHandler(previous_handler_);
        EXPECT_EQ(escaped_errors_, 0) << "X errors escaped the window system";
    }

    std::unique_ptr<platform::WindowSystem> createWindowSystem() override
    {
        return platform::x11::createX11WindowSystem(options_);
    }
    std::unique_ptr<contract::TestWindow> open(int x, int y, int width, int height, const std::string& title) override
    {
        if (!testDisplay())
            return nullptr;
        auto window = std::make_unique<X11ContractWindow>(testDisplay(), x11test::windowAt(x, y, width, height, title));
        if (!window->show())
            return nullptr;
        return window;
    }
    contract::Picture pattern(int width, int height) override { return toPicture(x11test::patternImage(width, height)); }
    contract::Picture grabScreen(int x, int y, int width, int height) override
    {
        return toPicture(x11test::grabScreen(testDisplay(), x, y, width, height));
    }

private:
    static int countEscapedError(Display* display, XErrorEvent*)
    {
        if (display != testDisplay())
            ++escaped_errors_;
        return 0;
    }

    platform::x11::CaptureOptions options_;
    XErrorHandler previous_handler_ = nullptr;
    static inline int escaped_errors_ = 0;
};

contract::WindowSystemBackend x11Backend(const char* name, platform::x11::CaptureOptions options)
{
    return {name, [options] { return std::make_unique<X11WindowSystemDriver>(options); }};
}

}  // namespace

namespace contract {

INSTANTIATE_TEST_SUITE_P(Paths, CaptureContract,
                         ::testing::Values(x11Backend("CompositeShm", {true, true}),
                                           x11Backend("CompositePlain", {false, true}),
                                           x11Backend("ScreenShm", {true, false}),
                                           x11Backend("ScreenPlain", {false, false})),
                         backendName<WindowSystemDriver>);
INSTANTIATE_TEST_SUITE_P(X11, WindowSystemContract, ::testing::Values(x11Backend("X11", {})),
                         backendName<WindowSystemDriver>);

}  // namespace contract

namespace {

// ---------------------------------------------------------------------------
// Capture, through each of its paths.

struct CaptureMode {
    const char* name;
    platform::x11::CaptureOptions options;
    bool ownPixelsWhenCovered;  // Composite lets a covered window's pixels through
};

const CaptureMode kCaptureModes[] = {
    {"CompositeShm", {true, true}, true},
    {"CompositePlain", {false, true}, true},
    {"ScreenShm", {true, false}, false},
    {"ScreenPlain", {false, false}, false},
};

class CaptureTest : public X11Fixture, public ::testing::WithParamInterface<CaptureMode> {
protected:
    void SetUp() override
    {
        X11Fixture::SetUp();
        system_ = platform::x11::createX11WindowSystem(GetParam().options);
        ASSERT_NE(system_, nullptr);
    }

    // Frame coordinates of client rectangle (x, y, width, height).
    Rect clientRect(platform::WindowHandle window, int x, int y, int width, int height)
    {
        const platform::Point offset = system_->clientOffset(window);
        return Rect{offset.x + x, offset.y + y, offset.x + x + width, offset.y + y + height};
    }

    cv::Mat capture(platform::WindowHandle window, const Rect& rect) { return toMat(system_->capture(window, rect)); }

    // The picture version once the window's drawing has been reported: the
    // same for half a second.
    std::optional<std::uint64_t> settledVersion(platform::WindowHandle window)
    {
        std::optional<std::uint64_t> last = system_->pictureVersion(window);
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::optional<std::uint64_t> now = system_->pictureVersion(window);
            if (now == last && i >= 4)
                return now;
            last = now;
        }
        return last;
    }

    std::unique_ptr<platform::WindowSystem> system_;
};

TEST_P(CaptureTest, CaptureRegionWrapsTheCaptureWithoutCopying)
{
    const auto window = open(x11test::windowAt(60, 50, 200, 100, "capture region"));
    const Rect rect = clientRect(window->id(), 0, 0, 200, 100);
    const cv::Mat matrix = capture_region(*system_, window->id(), rect);
    ASSERT_EQ(matrix.type(), CV_8UC4);
    EXPECT_TRUE(matrix.isContinuous());
    EXPECT_TRUE(sameBgr(matrix, x11test::patternImage(200, 100)));
}

TEST_P(CaptureTest, FollowsTheWindowWhenItMovesAndResizes)
{
    const auto window = open(x11test::windowAt(40, 40, 200, 150, "capture moves"));
    ASSERT_TRUE(sameBgr(capture(window->id(), clientRect(window->id(), 0, 0, 200, 150)), x11test::patternImage(200, 150)));

    const Rect before = system_->windowRect(window->id());
    window->moveResize(400, 300, 260, 180);
    ASSERT_TRUE(x11test::waitFor([&] {
        const Rect now = system_->windowRect(window->id());
        return now != before && system_->clientSize(window->id()) == platform::Size{260, 180};
    }));
    ASSERT_TRUE(window->showAndWait());
    // The 200 x 150 background tiles the larger client area.
    cv::Mat tiled;
    cv::repeat(x11test::patternImage(200, 150), 2, 2, tiled);
    EXPECT_TRUE(sameBgr(capture(window->id(), clientRect(window->id(), 0, 0, 260, 180)), tiled(cv::Rect(0, 0, 260, 180))));
}

// The run asks for the title before every frame; for the window being
// captured it is answered from the window's events, and must still follow
// every change of name: renamed, emptied (the run resets), back, closed.
TEST_P(CaptureTest, TitleOfTheCapturedWindowFollowsItsNameChanges)
{
    auto window = open(x11test::windowAt(50, 60, 120, 90, "game title"));
    const platform::WindowHandle handle = window->id();
    const Atom netWmName = XInternAtom(display(), "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display(), "UTF8_STRING", False);
    const auto rename = [&](const std::string& name) {
        XChangeProperty(display(), window->id(), netWmName, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
        XSync(display(), False);
    };

    ASSERT_TRUE(sameBgr(capture(handle, clientRect(handle, 0, 0, 120, 90)), x11test::patternImage(120, 90)));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(system_->windowTitle(handle), "game title");
    for (const std::string name : {"renamed", "", "back again"}) {
        rename(name);
        EXPECT_EQ(system_->windowTitle(handle), name);
        EXPECT_EQ(system_->windowTitle(handle), name);
    }
    // Another window's title is read as ever, and leaves the watched one alone.
    auto other = open(x11test::windowAt(200, 60, 100, 80, "other window"));
    EXPECT_EQ(system_->windowTitle(other->id()), "other window");
    EXPECT_EQ(system_->windowTitle(handle), "back again");
    window->destroy();
    EXPECT_EQ(system_->windowTitle(handle), "");
}

// The live view asks before each refresh whether the captured window's
// pixels may have changed, and leaves a still picture alone.
TEST_P(CaptureTest, PictureVersionFollowsDrawingIntoTheCapturedWindow)
{
    auto window = open(x11test::windowAt(70, 60, 160, 120, "picture version"));
    const platform::WindowHandle handle = window->id();
    const Rect rect = clientRect(handle, 0, 0, 160, 120);
    capture(handle, rect);
    if (!GetParam().ownPixelsWhenCovered) {
        // Read from the screen: the windows above it change it too.
        EXPECT_EQ(system_->pictureVersion(handle), std::nullopt);
        return;
    }
    const auto settled = [&] { return settledVersion(handle); };

    // Once the version has changed, the live view captures: that capture
    // also re-arms the report of the next drawing.
    const std::optional<std::uint64_t> still = settled();
    ASSERT_TRUE(still.has_value());
    capture(handle, rect);
    EXPECT_EQ(system_->pictureVersion(handle), still) << "nothing drawn, nothing changed";

    // Drawn into, and the change captured, as the live view captures after a
    // change: each drawing is reported, also the one after the first report
    // (the damage is taken back each time).
    std::optional<std::uint64_t> seen = still;
    for (const cv::Scalar& colour : {cv::Scalar(0, 0, 255, 0), cv::Scalar(255, 0, 0, 0)}) {
        const cv::Mat picture(120, 160, CV_8UC4, colour);
        window->showPicture(picture);
        XSync(display(), False);
        EXPECT_TRUE(x11test::waitFor([&] { return system_->pictureVersion(handle) != seen; }))
            << "drawing was not reported";
        seen = settled();
        EXPECT_TRUE(sameBgr(capture(handle, rect), picture));
    }

    // Drawn into twice with no capture between: the version read before the
    // last capture stays behind, so the second picture is captured too.
    const std::optional<std::uint64_t> beforeCapture = seen;
    cv::Mat picture;
    for (const cv::Scalar& colour : {cv::Scalar(0, 255, 0, 0), cv::Scalar(0, 0, 255, 0)}) {
        picture = cv::Mat(120, 160, CV_8UC4, colour);
        window->showPicture(picture);
        XSync(display(), False);
        EXPECT_TRUE(x11test::waitFor([&] { return system_->pictureVersion(handle) != beforeCapture; }))
            << "drawing was not reported";
    }
    EXPECT_TRUE(sameBgr(capture(handle, rect), picture));
    seen = settled();

    // Another window's drawing is no change of this one's pixels.
    auto other = open(x11test::windowAt(400, 60, 100, 80, "other window"));
    EXPECT_EQ(system_->pictureVersion(other->id()), std::nullopt) << "not the window being captured";
    seen = settled();
    other->showPicture(cv::Mat(80, 100, CV_8UC3, cv::Scalar(0, 255, 0)));
    XSync(display(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(system_->pictureVersion(handle), seen);

    // Resized: new pixels.
    window->moveResize(70, 60, 200, 150);
    EXPECT_TRUE(x11test::waitFor([&] { return system_->pictureVersion(handle) != seen; })) << "resize not seen";

    window->destroy();
    EXPECT_TRUE(x11test::waitFor([&] { return !system_->pictureVersion(handle).has_value(); }));
}

// Drawing is followed only while the version is asked for: a run with the
// live view off captures every frame and needs no report of each drawing.
// Asked again, the version tells nothing at first, then follows drawing.
TEST_P(CaptureTest, PictureVersionAskedAgainAfterAWhileStartsAfresh)
{
    if (!GetParam().ownPixelsWhenCovered)
        GTEST_SKIP() << "read from the screen: no picture version";
    auto window = open(x11test::windowAt(70, 60, 160, 120, "picture version again"));
    const platform::WindowHandle handle = window->id();
    const Rect rect = clientRect(handle, 0, 0, 160, 120);
    capture(handle, rect);
    const std::optional<std::uint64_t> before = settledVersion(handle);
    ASSERT_TRUE(before.has_value());

    // Captured, and drawn into, with nobody asking.
    const auto unasked = std::chrono::steady_clock::now();
    const cv::Mat picture(120, 160, CV_8UC4, cv::Scalar(0, 0, 255, 0));
    window->showPicture(picture);
    XSync(display(), False);
    while (std::chrono::steady_clock::now() - unasked <
           platform::x11::WindowCapturer::kDrawingFollowedUnasked + std::chrono::milliseconds(300)) {
        capture(handle, rect);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(system_->pictureVersion(handle), std::nullopt) << "a version from before the drawing";
    EXPECT_TRUE(sameBgr(capture(handle, rect), picture));

    const std::optional<std::uint64_t> following = settledVersion(handle);
    ASSERT_TRUE(following.has_value());
    EXPECT_NE(following, before);
    window->showPicture(cv::Mat(120, 160, CV_8UC4, cv::Scalar(255, 0, 0, 0)));
    XSync(display(), False);
    EXPECT_TRUE(x11test::waitFor([&] { return system_->pictureVersion(handle) != following; }))
        << "drawing was not reported";
}

TEST_P(CaptureTest, MinimisedWindowGivesBlack)
{
    const auto window = open(x11test::windowAt(50, 60, 120, 90, "capture minimised"));
    const Rect rect = clientRect(window->id(), 0, 0, 120, 90);
    ASSERT_TRUE(sameBgr(capture(window->id(), rect), x11test::patternImage(120, 90)));
    window->iconify();
    ASSERT_TRUE(x11test::waitFor([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display(), window->id(), &attributes) && attributes.map_state != IsViewable;
    }));
    EXPECT_TRUE(sameBgr(capture(window->id(), rect), blackImage(120, 90)));
    EXPECT_EQ(system_->windowTitle(window->id()), "capture minimised");
}

TEST_P(CaptureTest, CoveredWindow)
{
    const auto covered = open(x11test::windowAt(100, 100, 300, 200, "capture covered"));
    const Rect coveredOuter = system_->windowRect(covered->id());
    const platform::Point offset = system_->clientOffset(covered->id());
    // Another window over the right half of the client area.
    WindowOptions coverOptions =
        x11test::windowAt(coveredOuter.left + offset.x + 150, coveredOuter.top + offset.y + 40, 250, 120, "capture cover");
    coverOptions.solidColour = cv::Scalar(0, 0, 255);
    const auto cover = open(coverOptions);
    const Rect coverOuter = system_->windowRect(cover->id());
    ASSERT_LT(coverOuter.left, coveredOuter.right) << "the cover must overlap";

    const cv::Mat captured = capture(covered->id(), clientRect(covered->id(), 0, 0, 300, 200));
    const cv::Mat pattern = x11test::patternImage(300, 200);
    if (GetParam().ownPixelsWhenCovered) {
        EXPECT_TRUE(sameBgr(captured, pattern));
    } else {
        // From the screen: the uncovered part is exact, the covered part
        // shows the cover.
        const int visibleWidth = coverOuter.left - (coveredOuter.left + offset.x);
        EXPECT_TRUE(sameBgr(captured(cv::Rect(0, 0, visibleWidth, 200)), pattern(cv::Rect(0, 0, visibleWidth, 200))));
    }
}

TEST_P(CaptureTest, WindowWithAlphaVisual)
{
    WindowOptions options = x11test::windowAt(70, 90, 160, 120, "capture argb");
    options.argbVisual = true;
    const auto window = open(options);
    EXPECT_TRUE(sameBgr(capture(window->id(), clientRect(window->id(), 0, 0, 160, 120)), x11test::patternImage(160, 120)));
}

INSTANTIATE_TEST_SUITE_P(Paths, CaptureTest, ::testing::ValuesIn(kCaptureModes),
                         [](const testing::TestParamInfo<CaptureMode>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Reads asked for in advance, when captures follow each other closely. With an
// hour as the read-ahead time every capture follows closely enough, so what a
// read ahead may and may not be used for shows without any timing.

const CaptureMode kReadAheadModes[] = {
    {"CompositeShm", {true, true, std::chrono::hours(1)}, true},
    {"ScreenShm", {true, false, std::chrono::hours(1)}, false},
};

class ReadAheadTest : public CaptureTest {
protected:
    // Two captures: the second asks for the next read in advance. The round
    // trip after it makes sure the server has served that read.
    void captureTwice(platform::WindowHandle window, const Rect& rect)
    {
        capture(window, rect);
        capture(window, rect);
        system_->windowRect(window);
    }
};

TEST_P(ReadAheadTest, APictureIsAtMostOneCaptureBehindTheWindow)
{
    auto window = open(x11test::windowAt(70, 60, 160, 120, "read ahead"));
    const platform::WindowHandle handle = window->id();
    const Rect rect = clientRect(handle, 0, 0, 160, 120);
    const cv::Mat red(120, 160, CV_8UC4, cv::Scalar(0, 0, 255, 0));
    const cv::Mat blue(120, 160, CV_8UC4, cv::Scalar(255, 0, 0, 0));
    window->showPicture(red);
    XSync(display(), False);
    ASSERT_TRUE(x11test::waitFor([&] { return sameBgr(capture(handle, rect), red); }));

    captureTwice(handle, rect);
    window->showPicture(blue);
    XSync(display(), False);
    EXPECT_TRUE(sameBgr(capture(handle, rect), red)) << "the read asked for before the drawing";
    EXPECT_TRUE(sameBgr(capture(handle, rect), blue));
    EXPECT_TRUE(sameBgr(capture(handle, rect), blue));
}

TEST_P(ReadAheadTest, IsNotUsedOnceTheWindowOrTheRectangleChanged)
{
    struct Case {
        const char* name;
        std::function<void(TestWindow&)> change;  // nothing: the window stays
        // What the capture shows then; nothing: what the screen shows there.
        std::function<cv::Mat(const TestWindow&)> expected;
        Rect (*rect)(const Rect& before);
    };
    const auto sameRect = [](const Rect& before) { return before; };
    const auto pattern = [](const TestWindow&) { return x11test::patternImage(160, 120); };
    const Case cases[] = {
        {"moved", [](TestWindow& w) { w.moveResize(420, 330, 160, 120); }, pattern, sameRect},
        {"shrunk",  // the frame's border and the black beyond it come into the rectangle
         [](TestWindow& w) { w.moveResize(70, 60, 100, 80); }, nullptr, sameRect},
        {"closed", [](TestWindow& w) { w.destroy(); }, [](const TestWindow&) { return blackImage(160, 120); },
         sameRect},
        {"minimised", [](TestWindow& w) { w.iconify(); }, [](const TestWindow&) { return blackImage(160, 120); },
         sameRect},
        {"another rectangle", nullptr,
         [](const TestWindow&) { return cv::Mat(x11test::patternImage(160, 120)(cv::Rect(10, 20, 50, 40))); },
         [](const Rect& before) {
             return Rect{before.left + 10, before.top + 20, before.left + 60, before.top + 60};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = open(x11test::windowAt(70, 60, 160, 120, std::string("read ahead ") + c.name));
        const platform::WindowHandle handle = window->id();
        const Rect rect = clientRect(handle, 0, 0, 160, 120);
        const Rect outer = system_->windowRect(handle);
        captureTwice(handle, rect);

        if (c.change) {
            c.change(*window);
            XSync(display(), False);
            // Until the capturer's connection has the change's event.
            EXPECT_TRUE(x11test::waitFor([&] {
                XWindowAttributes attributes;
                return system_->windowRect(handle) != outer ||
                       !XGetWindowAttributes(display(), handle, &attributes) || attributes.map_state != IsViewable;
            }));
        }
        const cv::Mat expected =
            c.expected ? c.expected(*window) : expectedFromScreen(display(), system_->windowRect(handle), rect);
        EXPECT_TRUE(sameBgr(capture(handle, c.rect(rect)), expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadAheadTest, ::testing::ValuesIn(kReadAheadModes),
                         [](const testing::TestParamInfo<CaptureMode>& info) { return info.param.name; });

// With the read-ahead time the program uses, a drawing a moment ago is seen by
// the next capture, however closely the captures before it followed.
TEST_P(CaptureTest, SeesADrawingAMomentAgo)
{
    auto window = open(x11test::windowAt(70, 60, 160, 120, "read ahead, a moment ago"));
    const platform::WindowHandle handle = window->id();
    const Rect rect = clientRect(handle, 0, 0, 160, 120);
    ASSERT_TRUE(sameBgr(capture(handle, rect), x11test::patternImage(160, 120)));
    for (const cv::Scalar& colour : {cv::Scalar(0, 0, 255, 0), cv::Scalar(255, 0, 0, 0), cv::Scalar(0, 255, 0, 0)}) {
        for (int i = 0; i < 5; ++i)
            capture(handle, rect);
        system_->windowRect(handle);
        const cv::Mat picture(120, 160, CV_8UC4, colour);
        window->showPicture(picture);
        XSync(display(), False);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(sameBgr(capture(handle, rect), picture));
    }
}

// ---------------------------------------------------------------------------
// Windows, titles and the screen.

class WindowSystemTest : public X11Fixture {
protected:
    void SetUp() override
    {
        X11Fixture::SetUp();
        system_ = platform::createWindowSystem();
        ASSERT_NE(system_, nullptr);
    }
    std::unique_ptr<platform::WindowSystem> system_;
};

TEST_F(WindowSystemTest, OuterRectangleIsTheWindowManagersFrame)
{
    const auto window = open(x11test::windowAt(120, 80, 320, 240, "outer rectangle"));
    const QString id = QString::number(window->id());

    // What xwininfo and xprop say: the client's corner on the screen and the
    // frame's extents around it.
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto absolute = [&](const char* axis) {
        const auto match = QRegularExpression(QStringLiteral("Absolute upper-left %1:\\s+(-?\\d+)").arg(QLatin1String(axis)))
                               .match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -99999;
    };
    const QString extentsText = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    const auto extents = QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)")).match(extentsText);
    ASSERT_TRUE(extents.hasMatch()) << extentsText.toStdString();
    const int left = extents.captured(1).toInt();
    const int right = extents.captured(2).toInt();
    const int top = extents.captured(3).toInt();
    const int bottom = extents.captured(4).toInt();
    EXPECT_EQ(left, 1);  // openbox's default theme
    EXPECT_EQ(top, 20);

    const int clientX = absolute("X");
    const int clientY = absolute("Y");
    EXPECT_EQ(system_->windowRect(window->id()),
              (Rect{clientX - left, clientY - top, clientX + 320 + right, clientY + 240 + bottom}));
    EXPECT_EQ(system_->clientOffset(window->id()), (platform::Point{left, top}));
    EXPECT_EQ(system_->clientSize(window->id()), (platform::Size{320, 240}));
}

// Unlike some systems, X11 has no window over the bare screen.
TEST_F(WindowSystemTest, BareScreenIsNoWindow)
{
    const auto window = open(x11test::windowAt(100, 100, 300, 200, "window at point"));
    const Rect outer = system_->windowRect(window->id());
    EXPECT_EQ(system_->topLevelWindowAt({outer.right + 50, outer.bottom + 50}), 0u) << "over the bare screen";
}

// Names set the older way, as ISO 8859-1 WM_NAME, alone or beside the newer
// _NET_WM_NAME, and window ids beyond any window's.
TEST_F(WindowSystemTest, TitlesFromEitherName)
{
    WindowOptions latin1Options = x11test::windowAt(30, 30, 80, 60);
    latin1Options.wmName = "Caf\xe9 cr\xe8me";  // ISO 8859-1 bytes
    const auto latin1 = open(latin1Options);
    WindowOptions bothOptions = x11test::windowAt(50, 50, 80, 60, "the new name");
    bothOptions.wmName = "old";
    const auto both = open(bothOptions);

    EXPECT_EQ(system_->windowTitle(latin1->id()), "Café crème");
    EXPECT_EQ(system_->windowTitle(both->id()), "the new name");
    EXPECT_EQ(system_->windowTitle(0x1FFFFFFE), "");  // names no window
}

TEST_F(WindowSystemTest, VirtualScreenIsTheWholeScreen)
{
    const int screen = DefaultScreen(display());
    EXPECT_EQ(system_->virtualScreen(), (Rect{0, 0, DisplayWidth(display(), screen), DisplayHeight(display(), screen)}));
    system_->setProcessDpiAware();  // nothing to do on X11, and harmless
}

TEST(WindowSystemWithoutDisplay, CreateGivesNothing)
{
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", ":4999", 1);
    EXPECT_EQ(platform::createWindowSystem(), nullptr);
    setenv("DISPLAY", saved.c_str(), 1);
}

// ---------------------------------------------------------------------------
// vantrel-tool windows and capture.

class ToolTest : public WindowSystemTest {};

TEST_F(ToolTest, WindowsListsManagedWindowsAsJsonLines)
{
    const auto window = open(x11test::windowAt(140, 110, 200, 100, "tool listing ✓"));
    int exitCode = -1;
    const QString output = run(QStringLiteral(VANTREL_TOOL), {QStringLiteral("windows")}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    bool found = false;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        ASSERT_TRUE(document.isObject()) << line.toStdString();
        const QJsonObject object = document.object();
        if (object.value(QStringLiteral("title")).toString() != QStringLiteral("tool listing ✓"))
            continue;
        found = true;
        EXPECT_EQ(object.value(QStringLiteral("handle")).toInteger(), static_cast<qint64>(window->id()));
        const Rect outer = system_->windowRect(window->id());
        EXPECT_EQ(object.value(QStringLiteral("outer")).toArray(),
                  (QJsonArray{outer.left, outer.top, outer.right, outer.bottom}));
        const platform::Point offset = system_->clientOffset(window->id());
        EXPECT_EQ(object.value(QStringLiteral("client_offset")).toArray(), (QJsonArray{offset.x, offset.y}));
        EXPECT_EQ(object.value(QStringLiteral("client_size")).toArray(), (QJsonArray{200, 100}));
    }
    EXPECT_TRUE(found) << output.toStdString();
}

TEST_F(ToolTest, CaptureWritesTheRegionAsPng)
{
    const auto window = open(x11test::windowAt(140, 110, 200, 100, "tool capture"));
    const platform::Point offset = system_->clientOffset(window->id());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("region.png"));
    const QString region = QStringLiteral("%1,%2,%3,%4").arg(offset.x + 10).arg(offset.y + 20).arg(64).arg(48);
    int exitCode = -1;
    QString error;
    run(QStringLiteral(VANTREL_TOOL),
        {QStringLiteral("capture"), QStringLiteral("--title"), QStringLiteral("tool capture"), QStringLiteral("--region"),
         region, path},
        &exitCode, &error);
    ASSERT_EQ(exitCode, 0) << error.toStdString();
    const cv::Mat written = cv::imread(path.toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(written.type(), CV_8UC3);
    cv::Mat bgra;
    cv::cvtColor(written, bgra, cv::COLOR_BGR2BGRA);
    EXPECT_TRUE(sameBgr(bgra, x11test::patternImage(200, 100)(cv::Rect(10, 20, 64, 48))));

    // Without a region: the whole outer rectangle.
    const QString whole = dir.filePath(QStringLiteral("whole.png"));
    run(QStringLiteral(VANTREL_TOOL), {QStringLiteral("capture"), QStringLiteral("--title"), QStringLiteral("tool capture"), whole},
        &exitCode, &error);
    ASSERT_EQ(exitCode, 0) << error.toStdString();
    const Rect outer = system_->windowRect(window->id());
    EXPECT_EQ(cv::imread(whole.toStdString()).size(), cv::Size(outer.width(), outer.height()));
}

TEST_F(ToolTest, CaptureOnAFullDiskFailsAndLeavesNoFile)
{
    if (runOnFullDisk())
        return;
    const auto window = open(x11test::windowAt(140, 110, 200, 100, "tool capture"));
    fillDisk();
    const QString path = fullDiskFolder() + QStringLiteral("/region.png");
    int exitCode = -1;
    QString error;
    const QString output =
        run(QStringLiteral(VANTREL_TOOL), {QStringLiteral("capture"), QStringLiteral("--title"), QStringLiteral("tool capture"), path},
            &exitCode, &error);
    EXPECT_EQ(exitCode, 1) << error.toStdString();
    EXPECT_TRUE(output.isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("cannot write"))) << error.toStdString();
    EXPECT_EQ(QDir(fullDiskFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("filler")});
}

TEST_F(ToolTest, CaptureRefusesBadRequests)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.png"));
    struct Case {
        QStringList arguments;
        const char* errorPart;
    };
    const Case cases[] = {
        {{QStringLiteral("--title"), QStringLiteral("no window has this title"), path}, "no window"},
        {{QStringLiteral("--title"), QStringLiteral("x"), QStringLiteral("--region"), QStringLiteral("1,2,3"), path}, "region"},
        {{QStringLiteral("--title"), QStringLiteral("x"), QStringLiteral("--region"), QStringLiteral("0,0,0,10"), path}, "region"},
        {{QStringLiteral("--region"), QStringLiteral("0,0,10,10"), path}, "title"},
        {{QStringLiteral("--title"), QStringLiteral("x")}, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        int exitCode = -1;
        QString error;
        run(QStringLiteral(VANTREL_TOOL), QStringList{QStringLiteral("capture")} + c.arguments, &exitCode, &error);
        EXPECT_EQ(exitCode, 2);
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart), Qt::CaseInsensitive)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
}

}  // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
