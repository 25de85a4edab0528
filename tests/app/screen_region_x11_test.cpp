// The region tools on a real X server with a window manager: the overlays are
// driven with real pointer and key events (xdotool), the windows' geometry is
// checked against xwininfo and xprop, and the pictures come from the real
// capture backend. Built twice: at Qt's normal scale and with
// QT_SCALE_FACTOR=2, where every screen coordinate must still be physical.
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QWindow>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Vantrel.h"
#include "capture_windows.h"
#include "message_texts.h"
#include "screen_region_test_support.h"
#include "screen_region.h"
#include "window_test_main.h"

namespace {

using platform::Rect;

// --- Real X tools -----------------------------------------------------------

QString runTool(const QString& program, const QStringList& arguments)
{
    // Gives the tool's standard output, or a null string when it does not start, crashes or runs
    // past 20 seconds. A non-zero exit code still returns the output. Waiting here does not run
    // the test's event loop, so our own windows neither repaint nor handle input until the tool
    // has ended.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Drops the outcome: a failed call shows up only in what the test expects afterwards.
void xdotool(const QStringList& arguments) { runTool(QStringLiteral("xdotool"), arguments); }

// A top-level window's geometry in physical pixels as the X server and the
// window manager report it.
struct XGeometry {
    int clientX = 0;  // absolute position of the client area
    int clientY = 0;
    int width = 0;  // client size
    int height = 0;
    // All four stay 0 while the window manager has not set the property, which the tests use to
    // tell that a window is not framed yet.
    int frameLeft = 0;  // _NET_FRAME_EXTENTS
    int frameRight = 0;
    int frameTop = 0;
    int frameBottom = 0;

    // The window with its frame, as edges rather than a size. Client (125, 114) of 400 by 300 with
    // extents 5, 5, 24, 5 gives left 120, top 90, right 530, bottom 419.
    Rect outer() const
    {
        return Rect{clientX - frameLeft, clientY - frameTop, clientX + width + frameRight,
                    clientY + height + frameBottom};
    }
};

// Reads the integer after "label:" at its first, case-sensitive match, so "Width: 400" gives 400.
// A missing label gives -1, and so does empty output from a failed tool.
int field(const QString& text, const QString& label)
{
    const QRegularExpression pattern(QRegularExpression::escape(label) + QStringLiteral(":\\s*(-?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Takes one snapshot by running two tools. It never fails outright: missing xwininfo lines become
// -1 and missing extents stay 0, so callers that need a framed window poll until frameTop is above
// 0.
XGeometry geometryOf(WId window)
{
    const QString id = QString::number(window);
    const QString info = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    XGeometry g;
    g.clientX = field(info, QStringLiteral("Absolute upper-left X"));
    g.clientY = field(info, QStringLiteral("Absolute upper-left Y"));
    g.width = field(info, QStringLiteral("Width"));
    g.height = field(info, QStringLiteral("Height"));
    const QString extents =
        runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    // The property lists left, right, top, bottom, in that order: "= 5, 5, 24, 5" means 24 pixels
    // of title bar. Without the property there is no such list and nothing matches.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)")).match(extents);
    if (m.hasMatch()) {
        g.frameLeft = m.captured(1).toInt();
        g.frameRight = m.captured(2).toInt();
        g.frameTop = m.captured(3).toInt();
        g.frameBottom = m.captured(4).toInt();
    }
    return g;
}

// --- Pictures ----------------------------------------------------------------

cv::Mat noisePicture(int width, int height, std::uint64_t seed)
{
    cv::Mat picture(height, width, CV_8UC3);
    // The upper bound is exclusive, so values run from 0 to 255. The seed makes the picture
    // repeatable, and noise makes a shift of even one pixel visible to samePixels.
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

// A window that shows a BGR picture pixel for pixel in physical pixels,
// whatever Qt's scale factor.
class PictureWindow : public QWidget {
public:
    PictureWindow(const QString& title, const cv::Mat& bgr)
    {
        setPicture(bgr);
        setWindowTitle(title);
        // Qt sizes widgets in logical units. At ratio 2 a picture of 400 by 300 needs a widget of
        // 200 by 150 to cover 400 by 300 physical pixels.
        const qreal ratio = devicePixelRatio();
        setFixedSize(qRound(bgr.cols / ratio), qRound(bgr.rows / ratio));
        // The picture covers the whole widget, so Qt need not clear the background before each
        // paint.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Shows another picture of the same size.
    void setPicture(const cv::Mat& bgr)
    {
        cv::Mat rgb;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        // The QImage constructor only wraps rgb's memory, which is freed on return; copy() gives
        // image_ pixels of its own. The step is passed because QImage would otherwise assume rows
        // padded to four bytes.
        image_ = QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy();
        // Only schedules a repaint. The new picture reaches the screen once events are processed,
        // so tests wait for it by capturing the window.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QImage physical = image_;
        // Tags the copy so that one image pixel lands on one physical pixel; at ratio 2 an
        // untagged image would be drawn at twice its size.
        physical.setDevicePixelRatio(devicePixelRatio());
        QPainter(this).drawImage(QPoint(0, 0), physical);
    }

private:
    QImage image_;
};

// --- Fixture -------------------------------------------------------------------

class RegionX11Test : public ::testing::Test {
protected:
    // Runs once for each suite built on this fixture, including the two parameterised ones, so
    // each gets a fresh target window that its tests share.
    static void SetUpTestSuite()
    {
        picture = new cv::Mat(noisePicture(400, 300, 11));
        target = new PictureWindow(QStringLiteral("Region Target ✓"), *picture);
        target->move(120, 90);
        target->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(target));
        // Being exposed does not mean being framed. Position and extents are read once per test in
        // SetUp, so the frame has to be there first.
        ASSERT_TRUE(waitFor([] { return geometryOf(target->winId()).frameTop > 0; }))
            << "the window manager did not frame the test window";
    }

    static void TearDownTestSuite()
    {
        delete target;
        target = nullptr;
        delete picture;
        picture = nullptr;
    }

    void SetUp() override
    {
        // Each test gets a new main window, so no window chosen by an earlier test carries over;
        // several tests rely on chosenWindow() starting at 0.
        window = std::make_unique<Vantrel>(Platform::system());
        ASSERT_NE(window->windowSystem(), nullptr) << "no X11 window system";
        // Message checks should count only what is shown from here on, not boxes from constructing
        // the window.
        modals.clear();
        // Every click, drag and expected rectangle derives from this snapshot, so the target must
        // not move during a test.
        targetGeometry = geometryOf(target->winId());
        // The picture must have reached the screen before anything reads it.
        target->raise();
        ASSERT_TRUE(waitFor([this] { return clientAreaShowsPicture(); }));
    }

    bool clientAreaShowsPicture()
    {
        // Looks the window up by screen position, five pixels inside the client area, so another
        // window lying on top gives a different picture and the caller keeps waiting.
        const platform::WindowHandle handle = window->windowSystem()->topLevelWindowAt(
            platform::Point{targetGeometry.clientX + 5, targetGeometry.clientY + 5});
        if (handle == 0)
            return false;
        // Capture coordinates count from the outer corner of the frame. With extents of 5 left and
        // 24 top, the 400 by 300 client area is (5, 24, 405, 324).
        const Rect client{targetGeometry.frameLeft, targetGeometry.frameTop,
                          targetGeometry.frameLeft + picture->cols, targetGeometry.frameTop + picture->rows};
        cv::Mat bgr;
        // The capture has four channels and the picture three; samePixels also compares types, so
        // alpha has to go first.
        cv::cvtColor(capture_region(*window->windowSystem(), handle, client), bgr, cv::COLOR_BGRA2BGR);
        return samePixels(bgr, *picture);
    }

    // Uses Rect as a plain four-number holder: right carries the width and bottom the height,
    // unlike the edges in captureRect().
    Rect fields() const
    {
        return Rect{window->form().xSpinBox->value(), window->form().ySpinBox->value(), window->form().widthSpinBox->value(),
                    window->form().heightSpinBox->value()};
    }

    void setFields(int x, int y, int width, int height)
    {
        window->form().xSpinBox->setValue(x);
        window->form().ySpinBox->setValue(y);
        window->form().widthSpinBox->setValue(width);
        window->form().heightSpinBox->setValue(height);
    }

    // Runs `act` on the overlay once it is on the screen and remembers its id.
    template <class Overlay>
    std::unique_ptr<QTimer> onOverlay(std::function<void(Overlay*)> act)
    {
        // Call this before the blocking selection and keep the returned timer until that ends: the
        // timer fires inside the selection's own event loop.
        return whenVisible<Overlay>(
            [this, act](Overlay* overlay) {
                // Stays 0 if no overlay ever came up, which lets tests tell "nothing chosen" from
                // "never opened".
                overlayId = overlay->winId();
                act(overlay);
            },
            [](Overlay* overlay) { return overlay->windowHandle() && overlay->windowHandle()->isExposed(); });
    }

    // Takes physical screen coordinates. One xdotool call presses, moves through the midpoint and
    // releases at the end; from (30, 20) to (230, 170) it passes (130, 95), so there is motion
    // with the button held before the last point. The overlay handles these events only after the
    // call returns.
    static void drag(QPoint from, QPoint to)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                 QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2),
                 QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
                 QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    static void click(QPoint at)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    }

    QPoint clientPoint(int x, int y) const { return QPoint(targetGeometry.clientX + x, targetGeometry.clientY + y); }

    static inline PictureWindow* target = nullptr;
    static inline cv::Mat* picture = nullptr;

    // Members are destroyed in reverse order, so the main window goes before the modal helper and
    // the working folder it may still use.
    ScopedWorkingDirectory work_dir;
    ModalHelper modals;
    std::unique_ptr<Vantrel> window;
    XGeometry targetGeometry;
    WId overlayId = 0;
};

// --- Select Region ---------------------------------------------------------------

struct DragCase {
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char* name;
    QPoint from;  // in the target's client area
    QPoint to;
};

// GoogleTest finds this by argument lookup and prints the name instead of raw bytes.
void PrintTo(const DragCase& c, std::ostream* out) { *out << c.name; }

class RegionX11DragTest : public RegionX11Test, public ::testing::WithParamInterface<DragCase> {};

TEST_P(RegionX11DragTest, DragOnATestWindowSelectsThatRegionOfIt)
{
    const DragCase& c = GetParam();
    const auto driver = onOverlay<SelectRegionWidget>([&](SelectRegionWidget*) {
        drag(clientPoint(c.from.x(), c.from.y()), clientPoint(c.to.x(), c.to.y()));
    });
    // Blocks until the overlay is done; the driver above does the drag meanwhile.
    window->selectRegion();

    EXPECT_TRUE(messageTexts(modals).isEmpty());
    EXPECT_NE(overlayId, 0u);
    // The overlay lies over the target during the drag, so a plain lookup at the pointer could
    // return the overlay itself.
    EXPECT_NE(window->chosenWindow(), static_cast<platform::WindowHandle>(overlayId));
    EXPECT_EQ(window->chosenWindowTitle(), QStringLiteral("Region Target ✓"));
    // The chosen handle stands for the framed window, not just its client area.
    EXPECT_EQ(window->windowSystem()->windowRect(window->chosenWindow()), targetGeometry.outer());

    // Puts the corners in order whatever the drag direction: (391, 290) to (7, 3) gives x 7, y 3,
    // 384 by 287. The size is the plain difference, without an added pixel.
    const cv::Rect inPicture(std::min(c.from.x(), c.to.x()), std::min(c.from.y(), c.to.y()),
                             std::abs(c.to.x() - c.from.x()), std::abs(c.to.y() - c.from.y()));
    // Position and size, counted from the frame's corner. With extents 5 and 24, the second case
    // gives (12, 27, 384, 287).
    const Rect expected{inPicture.x + targetGeometry.frameLeft, inPicture.y + targetGeometry.frameTop,
                        inPicture.width, inPicture.height};
    EXPECT_EQ(fields(), expected);
    // captureRect() holds edges instead, here (12, 27, 396, 314) for the same example.
    EXPECT_EQ(window->captureRect(),
              (Rect{expected.left, expected.top, expected.left + expected.right, expected.top + expected.bottom}));

    // The live view shows exactly that part of the window.
    ASSERT_TRUE(window->liveViewTimer().isActive());
    const cv::Mat live = expectedLivePicture(*picture, inPicture);
    // The view refreshes on a timer, so the picture is polled for rather than expected at once.
    EXPECT_TRUE(waitFor([&] { return samePixels(shownPicture(*window->form().liveImage), live); }));
}

INSTANTIATE_TEST_SUITE_P(Drags, RegionX11DragTest,
                         ::testing::Values(DragCase{"TopLeftToBottomRight", QPoint(30, 20), QPoint(230, 170)},
                                           DragCase{"BottomRightToTopLeft", QPoint(391, 290), QPoint(7, 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegionX11Test, ClickWithoutDragIsRefused)
{
    // Four different values, so a field that is overwritten or swapped shows in the last check.
    setFields(5, 6, 70, 80);
    const auto driver = onOverlay<SelectRegionWidget>([this](SelectRegionWidget*) { click(clientPoint(50, 50)); });
    window->selectRegion();
    EXPECT_EQ(messageTexts(modals), QStringList{message_texts::regionSizeError()});
    EXPECT_EQ(window->chosenWindow(), 0u);
    EXPECT_EQ(fields(), (Rect{5, 6, 70, 80}));
}

// --- Select Window ---------------------------------------------------------------

TEST_F(RegionX11Test, SelectWindowGivesExactlyTheClientArea)
{
    const auto driver = onOverlay<SelectWindowWidget>([this](SelectWindowWidget*) { click(clientPoint(200, 150)); });
    window->selectWindow();

    EXPECT_NE(window->chosenWindow(), static_cast<platform::WindowHandle>(overlayId));
    EXPECT_EQ(window->chosenWindowTitle(), QStringLiteral("Region Target ✓"));
    // Any point in the window selects the whole client area. The size stays 400 by 300 at scale
    // factor 2, because the fields hold physical pixels.
    EXPECT_EQ(fields(), (Rect{targetGeometry.frameLeft, targetGeometry.frameTop, 400, 300}));
    const cv::Mat live = expectedLivePicture(*picture, cv::Rect(0, 0, 400, 300));
    EXPECT_TRUE(waitFor([&] { return samePixels(shownPicture(*window->form().liveImage), live); }));
}

// Minimised, the window's live view neither captures nor shows anything;
// shown again it catches up at once, before its next refresh.
TEST_F(RegionX11Test, MinimisedLiveViewWaitsAndCatchesUpAsTheWindowShows)
{
    const cv::Mat first = noisePicture(200, 150, 21);
    const cv::Mat second = noisePicture(200, 150, 22);
    PictureWindow game(QStringLiteral("Minimised View Game"), first);
    game.move(700, 90);
    game.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&game));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    platform::WindowHandle handle = 0;
    // The lookup by title is repeated until the window system knows the new window; the condition
    // also stores the handle used below.
    ASSERT_TRUE(waitFor([&] { return (handle = window->windowSystem()->findWindow("Minimised View Game")) != 0; }));
    window->chooseWindow(handle);
    const XGeometry g = geometryOf(game.winId());
    setFields(g.frameLeft, g.frameTop, 200, 150);
    ASSERT_TRUE(window->liveViewTimer().isActive());
    const QLabel& view = *window->form().liveImage;
    // Establishes the old picture in the view, so a later change can only come from a refresh
    // after this point.
    ASSERT_TRUE(waitFor([&] { return samePixels(shownPicture(view), expectedLivePicture(first, cv::Rect(0, 0, 200, 150))); }));
    // The view stays on; only the test and the window's showing make its
    // refreshes come due.
    window->liveViewTimer().setInterval(24 * 60 * 60 * 1000);

    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return !window->windowHandle()->isExposed(); }));
    game.setPicture(second);
    const Rect client{g.frameLeft, g.frameTop, g.frameLeft + 200, g.frameTop + 150};
    // Proves the second picture can already be captured, so an unchanged view below means no
    // refresh took place rather than a stale source.
    ASSERT_TRUE(waitFor([&] {
        cv::Mat bgr;
        cv::cvtColor(capture_region(*window->windowSystem(), handle, client), bgr, cv::COLOR_BGRA2BGR);
        return samePixels(bgr, second);
    }));
    // Calls the refresh directly, since the timer will not fire; it must leave the view alone
    // while minimised.
    window->liveImageFunction();
    EXPECT_TRUE(samePixels(shownPicture(view), expectedLivePicture(first, cv::Rect(0, 0, 200, 150))))
        << "refreshed while minimised";

    window->showNormal();
    ASSERT_TRUE(waitFor([&] { return window->windowHandle()->isExposed(); }));
    // Checked once, without waiting: the catch-up has to be complete by the time the window is
    // exposed.
    EXPECT_TRUE(samePixels(shownPicture(view), expectedLivePicture(second, cv::Rect(0, 0, 200, 150))))
        << "not caught up as the window showed";
}

TEST_F(RegionX11Test, SelectWindowOnAnotherProgramsWindow)
{
    QProcess other;
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("+700+420"),
                                             QStringLiteral("-title"), QStringLiteral("Other Program"),
                                             QStringLiteral("A window of another program")});
    ASSERT_TRUE(other.waitForStarted());
    // --sync makes xdotool wait until a match appears, within runTool's 20 seconds. The anchors
    // keep longer titles from matching.
    const QString found = runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                              QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                              QStringLiteral("^Other Program$")});
    // xdotool prints one id per line and the first is taken. Empty output gives an empty string,
    // which converts to 0 and fails the next check.
    const WId otherId = found.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).toULongLong();
    ASSERT_NE(otherId, 0u);
    XGeometry g;
    ASSERT_TRUE(waitFor([&] {
        g = geometryOf(otherId);
        return g.frameTop > 0;
    }));

    const auto driver = onOverlay<SelectWindowWidget>(
        [&g](SelectWindowWidget*) { click(QPoint(g.clientX + g.width / 2, g.clientY + g.height / 2)); });
    window->selectWindow();
    other.kill();
    other.waitForFinished();

    EXPECT_EQ(window->chosenWindowTitle(), QStringLiteral("Other Program"));
    EXPECT_EQ(fields(), (Rect{g.frameLeft, g.frameTop, g.width, g.height}));
}

TEST_F(RegionX11Test, ClickWhereNoWindowIsFindsNoWindowNotTheOverlay)
{
    // Gives title and fields known values, so the checks below can tell "left alone" from "reset".
    showWindowTitle(*window, QStringLiteral("Earlier"));
    setFields(5, 6, 70, 80);
    // The bottom-right corner of the screen shows only the root window.
    const Rect screen = window->windowSystem()->virtualScreen();
    const auto driver = onOverlay<SelectWindowWidget>(
        [&screen](SelectWindowWidget*) { click(QPoint(screen.right - 3, screen.bottom - 3)); });
    window->selectWindow();

    // Shows that the overlay did open, so the missing choice comes from the click and not from a
    // selection that never started.
    EXPECT_NE(overlayId, 0u);
    EXPECT_EQ(window->chosenWindow(), 0u);
    EXPECT_EQ(window->chosenWindowTitle(), QStringLiteral("Earlier"));
    EXPECT_EQ(fields(), (Rect{5, 6, 70, 80}));
}

// Escape, and the window manager's close key, end the selection unchanged.
class RegionX11CloseTest : public RegionX11Test, public ::testing::WithParamInterface<const char*> {};

TEST_P(RegionX11CloseTest, OverlayClosedByKeyChangesNothing)
{
    setFields(5, 6, 70, 80);
    const QString key = QString::fromLatin1(GetParam());
    const auto driver = onOverlay<SelectRegionWidget>([&key](SelectRegionWidget* overlay) {
        // Key events go to the window with the focus, not the one under the pointer, so the
        // overlay must be active before the key is sent.
        ASSERT_TRUE(waitFor([overlay] { return overlay->isActiveWindow(); }));
        xdotool({QStringLiteral("key"), key});
    });
    window->selectRegion();
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    EXPECT_EQ(window->chosenWindow(), 0u);
    EXPECT_EQ(fields(), (Rect{5, 6, 70, 80}));
}

// Test names may not contain the "+" of "alt+F4", so the name is picked by the key's first letter.
INSTANTIATE_TEST_SUITE_P(Keys, RegionX11CloseTest, ::testing::Values("Escape", "alt+F4"),
                         [](const auto& info) { return std::string(info.param[0] == 'E' ? "Escape" : "AltF4"); });

// --- Tools on the chosen window ---------------------------------------------------

TEST_F(RegionX11Test, AlignRegionFindsAScaledCopyInsideTheWindow)
{
    // The test window shows, at (150, 100) of its client area, the reference
    // as scaled at 1.01454... (k 16): 98 by 74 pixels become 99 by 75.
    const cv::Mat reference = noisePicture(98, 74, 21);
    // Works on a clone, because the suite's other tests compare against the shared picture.
    cv::Mat shown = picture->clone();
    cv::Mat copy;
    // 98 and 74 times 1.01454 are about 99.4 and 75.1, hence 99 by 75 whole pixels.
    cv::resize(reference, copy, cv::Size(99, 75));
    // The sub-rectangle shares memory with shown and already has the copy's size and type, so this
    // writes straight into the larger picture.
    copy.copyTo(shown(cv::Rect(150, 100, 99, 75)));
    PictureWindow aligned(QStringLiteral("Align Target"), shown);
    aligned.move(600, 60);
    aligned.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&aligned));
    XGeometry g;
    ASSERT_TRUE(waitFor([&] {
        g = geometryOf(aligned.winId());
        return g.frameTop > 0;
    }));

    const QString referencePath = work_dir.path() + QStringLiteral("/reference.png");
    ASSERT_TRUE(cv::imwrite(referencePath.toStdString(), reference));
    // Queued beforehand, since the file dialog opens inside the blocking alignRegion() call.
    modals.answerNextFileDialog(referencePath);

    const auto driver =
        onOverlay<SelectWindowWidget>([&g](SelectWindowWidget*) { click(QPoint(g.clientX + 10, g.clientY + 10)); });
    window->selectWindow();
    ASSERT_EQ(window->chosenWindowTitle(), QStringLiteral("Align Target"));
    // Makes sure the new window's picture is really being captured before the alignment searches
    // it.
    ASSERT_TRUE(waitFor([&] {
        return samePixels(shownPicture(*window->form().liveImage), expectedLivePicture(shown, cv::Rect(0, 0, 400, 300)));
    }));

    window->alignRegion();
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    // The match at (150, 100) of the client area is shifted by the frame; extents 5 and 24 give
    // (155, 124, 99, 75).
    EXPECT_EQ(fields(), (Rect{g.frameLeft + 150, g.frameTop + 100, 99, 75}));
}

TEST_F(RegionX11Test, ScreenshotHoldsTheRegionsPixels)
{
    const QString folder = work_dir.path() + QStringLiteral("/splits/");
    ASSERT_TRUE(QDir().mkpath(folder));
    window->form().splitimagefolderLineEdit->setText(folder);
    window->form().splitimagefolderLineEdit->setText(folder);
    const auto driver = onOverlay<SelectRegionWidget>(
        [this](SelectRegionWidget*) { drag(clientPoint(40, 30), clientPoint(140, 110)); });
    window->selectRegion();
    ASSERT_EQ(window->chosenWindowTitle(), QStringLiteral("Region Target ✓"));

    // Has to exist before the screenshot is taken, so the written file is recorded here instead of
    // opening in a real viewer. Its destructor removes the handler again.
    UrlCatcher urls;
    window->takeScreenshot();
    const QString written = folder + QStringLiteral("001_SplitImage.png");
    // Stops the test on any other count, since the next line indexes the first entry.
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl::fromLocalFile(written));
    // The drag from (40, 30) to (140, 110) covers 100 by 80 pixels. Reading unchanged keeps the
    // file's own channels, so a PNG saved with alpha would differ in type and fail.
    EXPECT_TRUE(samePixels(cv::imread(written.toStdString(), cv::IMREAD_UNCHANGED), (*picture)(cv::Rect(40, 30, 100, 80))));
}

TEST_F(RegionX11Test, MaxFpsMeasuresTheChosenWindow)
{
    const QString folder = work_dir.path() + QStringLiteral("/splits/");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(cv::imwrite((folder + QStringLiteral("001_a.png")).toStdString(), noisePicture(64, 48, 3)));
    window->form().splitimagefolderLineEdit->setText(folder);
    window->form().splitimagefolderLineEdit->setText(folder);
    const auto driver = onOverlay<SelectWindowWidget>([this](SelectWindowWidget*) { click(clientPoint(20, 20)); });
    window->selectWindow();
    ASSERT_EQ(window->chosenWindowTitle(), QStringLiteral("Region Target ✓"));

    window->checkFPS();
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    bool isNumber = false;
    // The rate depends on the machine, so only a positive whole number is required. Text that does
    // not parse gives 0 and clears isNumber.
    EXPECT_GT(window->form().fpsvalueLabel->text().toLongLong(&isNumber), 0);
    EXPECT_TRUE(isNumber);
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef REGION_TEST_SCALE_FACTOR
    // Must come before runWindowTests(), because Qt reads the variable while the application
    // object starts up; setting it later would leave the scale at normal.
    qputenv("QT_SCALE_FACTOR", REGION_TEST_SCALE_FACTOR);
#endif
    return runWindowTests(argc, argv);
}
