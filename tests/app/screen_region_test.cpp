// The region tools of the main window against the fake window system on Qt's
// offscreen platform: region fields, both selection overlays driven by mouse
// events, Align Region, the live view, Take Screenshot and Max FPS.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <array>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Vantrel.h"
#include "message_texts.h"
#include "screen_region_test_support.h"
#include "screen_region.h"
#include "window_test_main.h"
#include "huge_images.h"
#include "special_files.h"
#include "window_fixture.h"

namespace {

using platform::Point;
using platform::Rect;
using platform::Size;

// A picture whose every pixel differs from its neighbours, so that any shift
// or scaling mistake shows.
cv::Mat noisePicture(int width, int height, std::uint64_t seed)
{
    // cv::Mat takes rows before columns, so the height comes first here, the reverse of this
    // function's own parameter order. CV_8UC3 gives three 8-bit channels per pixel.
    cv::Mat picture(height, width, CV_8UC3);
    // The generator starts from the seed, so the same seed and size give the same picture in each
    // run, while tests use different seeds to get unrelated pictures. The upper bound of a uniform
    // fill is exclusive, so channel values run from 0 to 255.
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

// The shape of the application's override cursor, nullopt when none is set.
std::optional<Qt::CursorShape> overrideShape()
{
    // Qt keeps override cursors on a stack and returns a pointer to the top one, or null when the
    // stack is empty. Copying the shape out lets a test compare it later, after that stack entry
    // may have been popped.
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor ? std::optional(cursor->shape()) : std::nullopt;
}

// Shared base for the tests of this program. It adds short ways to set and read the four region
// spin boxes and to choose a window directly, without going through an overlay; the window under
// test, the fake window system and the message recorder are inherited.
class RegionWindowTest : public WindowFixture {
protected:
    // Goes through the spin boxes, so their limits apply and a value outside the range is clamped.
    // The four are set one after the other, so intermediate mixtures of old and new values exist
    // while this runs.
    void setFields(int x, int y, int width, int height)
    {
        window->form().xSpinBox->setValue(x);
        window->form().ySpinBox->setValue(y);
        window->form().widthSpinBox->setValue(width);
        window->form().heightSpinBox->setValue(height);
    }

    // Packs X, Y, Width and Height into a Rect in that order. In the result, right holds the width
    // and bottom the height, unlike in captureRect(), where they are edges: fields of {7, 8, 300,
    // 200} correspond to a capture rectangle of {7, 8, 307, 208}.
    Rect fields() const
    {
        return Rect{window->form().xSpinBox->value(), window->form().ySpinBox->value(), window->form().widthSpinBox->value(),
                    window->form().heightSpinBox->value()};
    }

    // A window titled "Earlier", chosen, away from where the tests select.
    void chooseEarlierWindow()
    {
        // The window lies at 1700 to 1800 by 900 to 1000, clear of the points the callers press or
        // click, so a selection cannot hit it by accident. Its title then shows whether a failed
        // selection left the earlier title in place.
        window->chooseWindow(windows->addWindow("Earlier", Rect{1700, 900, 1800, 1000}, Point{1, 20}, Size{98, 75}));
    }

    void choose(platform::WindowHandle handle)
    {
        window->chooseWindow(handle);
    }

};

// ---------------------------------------------------------------------------
// Region fields

TEST_F(RegionWindowTest, CaptureRectangleStartsAtTheDefaultRegion)
{
    // Right and bottom are edges: position 0, 0 plus the default size of 640 by 480.
    EXPECT_EQ(window->captureRect(), (Rect{0, 0, 640, 480}));
}

// One setValue call on one spin box. The value is the raw input before the box clamps it.
struct FieldStep {
    char field;  // 'x', 'y', 'w', 'h'
    int value;
};

// A sequence of edits and the capture rectangle that must result, starting from the default region
// of 0, 0, 640 by 480. The order of the steps is part of the case.
struct FieldCase {
    const char* name;
    std::vector<FieldStep> steps;
    Rect expected;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter in its
// output; without it, a struct such as this is printed as raw bytes. The same holds for the other
// PrintTo functions below.
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class RegionFieldsTest : public RegionWindowTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(RegionFieldsTest, CaptureRectangleFollowsTheFieldsClampedValuesIncluded)
{
    // The steps are applied in order because a later position change must carry the size along: X
    // 10, Width 320, then X 20 has to give a right edge of 340, not the 330 that was right before
    // X moved.
    for (const FieldStep& step : GetParam().steps) {
        // A letter other than x, y or w selects the height box, so a mistyped letter in a case
        // would change the height without an error.
        QSpinBox* box = step.field == 'x'   ? window->form().xSpinBox
                        : step.field == 'y' ? window->form().ySpinBox
                        : step.field == 'w' ? window->form().widthSpinBox
                                            : window->form().heightSpinBox;
        box->setValue(step.value);
    }
    // The first check compares with literal numbers. The second one derives the rectangle from
    // what the boxes show, so a rectangle built from the unclamped input would differ from the
    // visible fields.
    EXPECT_EQ(window->captureRect(), GetParam().expected);
    const Rect f = fields();
    EXPECT_EQ(window->captureRect(), (Rect{f.left, f.top, f.left + f.right, f.top + f.bottom}));
}

// The largest position shows that the edges still fit in a 32-bit int: 999999999 + 10000 =
// 1000009999 for the right edge, and with the untouched height 999999999 + 480 = 1000000479 for
// the bottom. The lambda at the end names the cases; GoogleTest requires those names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, RegionFieldsTest,
    ::testing::Values(FieldCase{"WidthThenX", {{'x', 10}, {'w', 320}, {'x', 20}}, Rect{20, 0, 340, 480}},
                      FieldCase{"HeightThenY", {{'h', 100}, {'y', 7}}, Rect{0, 7, 640, 107}},
                      FieldCase{"NegativeXYClampToZero", {{'x', 50}, {'y', 60}, {'x', -5}, {'y', -1}},
                                Rect{0, 0, 640, 480}},
                      FieldCase{"HugeSizesClampTo10000", {{'x', 3}, {'w', 20000}, {'h', 12345}},
                                Rect{3, 0, 10003, 10000}},
                      FieldCase{"ZeroSizesClampToOne", {{'w', 0}, {'h', -4}}, Rect{0, 0, 1, 1}},
                      FieldCase{"LargestPosition", {{'x', 999999999}, {'y', 999999999}, {'w', 10000}},
                                Rect{999999999, 999999999, 1000009999, 1000000479}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegionWindowTest, FieldChangeRestartsTheLiveView)
{
    const auto game = windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
    choose(game);
    ASSERT_TRUE(window->form().liveimageCheckBox->isChecked());
    // The timer is stopped by hand first, so that finding it active afterwards can come from the
    // field change alone and not from an earlier start.
    window->liveViewTimer().stop();
    window->form().xSpinBox->setValue(5);
    EXPECT_TRUE(window->liveViewTimer().isActive());
    // An interval of 16 ms is roughly 60 refreshes a second; the waiting times in the live view
    // tests below are chosen against it.
    EXPECT_EQ(window->liveViewTimer().interval(), 16);
}

// ---------------------------------------------------------------------------
// Select Region

struct DragCase {
    const char* name;
    Rect virtualScreen;
    std::vector<std::pair<std::string, Rect>> windows;  // bottom to top
    QPoint press;
    std::vector<QPoint> moves;
    QPoint release;
    // Picks both the handle and the title, since handles are stored in the order of this list.
    int chosen;  // index into windows
    Rect expectedFields;  // X, Y, Width, Height
};

void PrintTo(const DragCase& c, std::ostream* out) { *out << c.name; }

class SelectRegionTest : public RegionWindowTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(SelectRegionTest, DragChoosesTheWindowUnderTheCornerAndTheRegionInItsCoordinates)
{
    const DragCase& c = GetParam();
    // The virtual screen is set before the selection starts, because the overlay takes its
    // position from it, and that position decides how the points of the case map to the screen.
    windows->setVirtualScreen(c.virtualScreen);
    std::vector<platform::WindowHandle> handles;
    // Windows added later lie above earlier ones. The client area leaves 1 pixel at the left and
    // right, 20 at the top and 5 at the bottom: an outer size of 800 by 600 gives 798 by 575.
    for (const auto& [title, outer] : c.windows)
        handles.push_back(windows->addWindow(title, outer, Point{1, 20}, Size{outer.width() - 2, outer.height() - 25}));

    const auto cursorBefore = overrideShape();
    std::optional<Qt::CursorShape> duringDrag;
    // The driver has to be in place before selectRegion(), which does not return until the
    // selection has ended. The lambda runs inside that call, so the locals it captures by
    // reference are still alive.
    const auto driver = whenVisible<SelectRegionWidget>([&](SelectRegionWidget* overlay) {
        // Read while the overlay is up, since the cursor is gone again by the time selectRegion()
        // returns.
        duringDrag = overrideShape();
        QTest::mousePress(overlay, Qt::LeftButton, {}, c.press);
        for (const QPoint& move : c.moves)
            QTest::mouseMove(overlay, move);
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, c.release);
    });
    window->selectRegion();

    // This also proves that the driver ran: duringDrag stays nullopt if no overlay appeared.
    EXPECT_EQ(duringDrag, Qt::CrossCursor);
    EXPECT_EQ(overrideShape(), cursorBefore);
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    EXPECT_EQ(window->chosenWindow(), handles.at(c.chosen));
    EXPECT_EQ(window->chosenWindowTitle().toStdString(), c.windows.at(c.chosen).first);
    // The expected position is measured from the outer corner of the chosen window, not from its
    // client area, so the client offset of 1, 20 plays no part in it.
    EXPECT_EQ(fields(), c.expectedFields);
    const Rect& f = c.expectedFields;
    EXPECT_EQ(window->captureRect(), (Rect{f.left, f.top, f.left + f.right, f.top + f.bottom}));
    EXPECT_EQ(visibleTopLevel<SelectRegionWidget>(), nullptr);
}

// In MonitorLeftOfPrimary the drag runs up and to the left, so its corners must be put in order:
// (300, 200) to (100, 50) is a rectangle at (100, 50) of 200 by 150. On the screen that corner is
// at -1920 + 100 = -1820, 50, and relative to the window at -1900, 20 it becomes 80, 30.
INSTANTIATE_TEST_SUITE_P(
    Drags, SelectRegionTest,
    ::testing::Values(
        // A monitor left of the primary one: the overlay starts at x -1920.
        DragCase{"MonitorLeftOfPrimary",
                 Rect{-1920, 0, 1920, 1080},
                 {{"Left Game", Rect{-1900, 20, -1000, 700}}},
                 QPoint(300, 200),
                 {QPoint(100, 50)},
                 QPoint(100, 50),
                 0,
                 Rect{80, 30, 200, 150}},
        // The window under the top-left corner decides, not the one under
        // most of the rectangle.
        DragCase{"CornerDecides",
                 Rect{0, 0, 1920, 1080},
                 {{"Back", Rect{0, 0, 1000, 1000}}, {"Front", Rect{400, 300, 900, 800}}},
                 QPoint(350, 250),
                 {QPoint(600, 500), QPoint(850, 750)},
                 QPoint(850, 750),
                 0,
                 Rect{350, 250, 500, 500}},
        // The release position is not read: the rectangle last drawn counts.
        DragCase{"ReleaseElsewhere",
                 Rect{0, 0, 1920, 1080},
                 {{"Game", Rect{100, 100, 900, 700}}},
                 QPoint(150, 130),
                 {QPoint(250, 180)},
                 QPoint(700, 600),
                 0,
                 Rect{50, 30, 100, 50}},
        // A drag wider than the Width field allows is clamped.
        DragCase{"WiderThan10000",
                 Rect{0, 0, 12000, 300},
                 {{"Wall", Rect{0, 0, 12000, 300}}},
                 QPoint(10, 10),
                 {QPoint(10800, 110)},
                 QPoint(10800, 110),
                 0,
                 Rect{10, 10, 10000, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegionWindowTest, ClickWithoutDragIsRefusedAndChangesNothing)
{
    // The click lands inside this window, so the refusal must come from the empty rectangle and
    // not from a lack of windows at that point.
    const auto game = windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
    setFields(7, 8, 300, 200);
    const auto driver =
        whenVisible<SelectRegionWidget>([](SelectRegionWidget* overlay) { QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(40, 40)); });
    window->selectRegion();

    EXPECT_EQ(messageTexts(modals), QStringList{message_texts::regionSizeError()});
    // Handle 0 stands for no chosen window. The refusal comes before the choice, so it stays 0
    // although a window lies under the click.
    EXPECT_EQ(window->chosenWindow(), 0u);
    EXPECT_EQ(fields(), (Rect{7, 8, 300, 200}));
    EXPECT_EQ(window->captureRect(), (Rect{7, 8, 307, 208}));
    (void)game;
}

TEST_F(RegionWindowTest, DragOverNoWindowSetsOnlyTheSize)
{
    // The drag ends at (610, 560), inside this window, but starts at (10, 10), outside it. The
    // top-left corner decides, so the drag counts as being over no window.
    windows->addWindow("Game", Rect{500, 500, 800, 700}, Point{1, 20}, Size{298, 175});
    chooseEarlierWindow();
    setFields(7, 8, 300, 200);
    const auto driver = whenVisible<SelectRegionWidget>([](SelectRegionWidget* overlay) {
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(overlay, QPoint(610, 560));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(610, 560));
    });
    window->selectRegion();

    EXPECT_TRUE(messageTexts(modals).isEmpty());
    // The earlier handle is dropped to 0 while the title and the position stay as they were. Only
    // the size is taken from the drag: 610 - 10 = 600 and 560 - 10 = 550.
    EXPECT_EQ(window->chosenWindow(), 0u);
    EXPECT_EQ(window->chosenWindowTitle(), QStringLiteral("Earlier"));
    EXPECT_EQ(fields(), (Rect{7, 8, 600, 550}));
}

// An overlay closed without a release ends the wait and changes nothing.
class RegionOverlayClosedTest : public RegionWindowTest, public ::testing::WithParamInterface<bool> {};

// The drag is half done when the overlay closes, so a rectangle has already been drawn over a
// valid window. It must be thrown away, because only a mouse release completes a selection.
TEST_P(RegionOverlayClosedTest, RegionOverlayClosedWithoutReleaseChangesNothing)
{
    windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
    setFields(7, 8, 300, 200);
    const bool byEscape = GetParam();
    const auto cursorBefore = overrideShape();
    const auto driver = whenVisible<SelectRegionWidget>([byEscape](SelectRegionWidget* overlay) {
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(overlay, QPoint(200, 200));
        if (byEscape)
            QTest::keyClick(overlay, Qt::Key_Escape);
        else
            overlay->close();
    });
    // Returning at all is part of the check: a wait that listened for the release alone would hang
    // here.
    window->selectRegion();

    EXPECT_TRUE(messageTexts(modals).isEmpty());
    EXPECT_EQ(window->chosenWindow(), 0u);
    EXPECT_EQ(fields(), (Rect{7, 8, 300, 200}));
    EXPECT_EQ(overrideShape(), cursorBefore);
}

// The same two ways of closing, for the overlay that picks a whole window. No mouse button is
// pressed first, since a single click would already complete this selection.
TEST_P(RegionOverlayClosedTest, WindowOverlayClosedWithoutReleaseChangesNothing)
{
    windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
    setFields(7, 8, 300, 200);
    const bool byEscape = GetParam();
    const auto driver = whenVisible<SelectWindowWidget>([byEscape](SelectWindowWidget* overlay) {
        if (byEscape)
            QTest::keyClick(overlay, Qt::Key_Escape);
        else
            overlay->close();
    });
    window->selectWindow();

    EXPECT_EQ(window->chosenWindow(), 0u);
    EXPECT_EQ(fields(), (Rect{7, 8, 300, 200}));
}

// True closes the overlay with the Escape key, false with a close request to the widget. Both
// tests above run with both values.
INSTANTIATE_TEST_SUITE_P(Closes, RegionOverlayClosedTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Escape" : "CloseRequest"); });

// ---------------------------------------------------------------------------
// Select Window

struct ClickCase {
    const char* name;
    Rect virtualScreen;
    Rect outer;
    Point clientOffset;
    Size clientSize;
    QPoint click;  // overlay coordinates
    Rect expectedFields;
};

void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }

class RegionSelectWindowTest : public RegionWindowTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(RegionSelectWindowTest, RegionBecomesTheClientArea)
{
    const ClickCase& c = GetParam();
    windows->setVirtualScreen(c.virtualScreen);
    const auto target = windows->addWindow("Target", c.outer, c.clientOffset, c.clientSize);
    // The boxes are filled with the expected values beforehand because a QSpinBox does not emit
    // valueChanged when it is set to the value it already has. The capture rectangle must come out
    // right even when the selection causes few or no such signals.
    setFields(c.expectedFields.left, c.expectedFields.top, c.expectedFields.right, c.expectedFields.bottom);
    window->form().xSpinBox->setValue(0);  // one field differs, the others already hold their values

    const QCursor* cursorBefore = QApplication::overrideCursor();
    // A right click is used here while the other window selections use the left button, so both
    // buttons are covered.
    const auto driver = whenVisible<SelectWindowWidget>(
        [&c](SelectWindowWidget* overlay) { QTest::mouseClick(overlay, Qt::RightButton, {}, c.click); });
    window->selectWindow();

    // Comparing the pointers works because the override cursor stack must be exactly as before;
    // with no override cursor, both are null.
    EXPECT_EQ(QApplication::overrideCursor(), cursorBefore);
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    EXPECT_EQ(window->chosenWindow(), target);
    EXPECT_EQ(window->chosenWindowTitle(), QStringLiteral("Target"));
    EXPECT_EQ(fields(), c.expectedFields);
    const Rect& f = c.expectedFields;
    // Built from the clamped fields, so for the client size of 12000 by 15000 the capture
    // rectangle ends at 10000, 10000 too.
    EXPECT_EQ(window->captureRect(), (Rect{f.left, f.top, f.left + f.right, f.top + f.bottom}));
}

// For the monitor at the left, the click at (100, 100) falls on screen point -1820, 100, inside
// the window from -1900 to -1200. The last two cases have client sizes outside the range of the
// boxes: 0 by 0 becomes 1 by 1, and 12000 by 15000 becomes 10000 by 10000.
INSTANTIATE_TEST_SUITE_P(
    Clicks, RegionSelectWindowTest,
    ::testing::Values(
        ClickCase{"Framed", Rect{0, 0, 1920, 1080}, Rect{100, 100, 902, 725}, Point{1, 20}, Size{800, 600},
                  QPoint(500, 400), Rect{1, 20, 800, 600}},
        ClickCase{"WideBorders", Rect{0, 0, 1920, 1080}, Rect{10, 10, 836, 671}, Point{8, 31}, Size{800, 600},
                  QPoint(20, 20), Rect{8, 31, 800, 600}},
        ClickCase{"MonitorLeftOfPrimary", Rect{-1920, 0, 1920, 1080}, Rect{-1900, 20, -1200, 600}, Point{1, 20},
                  Size{698, 555}, QPoint(100, 100), Rect{1, 20, 698, 555}},
        ClickCase{"MinimisedClampsToOne", Rect{0, 0, 1920, 1080}, Rect{0, 0, 160, 30}, Point{0, 0}, Size{0, 0},
                  QPoint(5, 5), Rect{0, 0, 1, 1}},
        ClickCase{"HugeClampsTo10000", Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}, Point{0, 0},
                  Size{12000, 15000}, QPoint(5, 5), Rect{0, 0, 10000, 10000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegionWindowTest, ClickOverNoWindowKeepsTitleAndFields)
{
    windows->addWindow("Game", Rect{500, 500, 800, 700}, Point{1, 20}, Size{298, 175});
    chooseEarlierWindow();
    setFields(7, 8, 300, 200);
    const auto driver = whenVisible<SelectWindowWidget>(
        [](SelectWindowWidget* overlay) { QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10)); });
    window->selectWindow();

    // As with a drag over no window, the handle is cleared but the title stays. Here the size
    // stays as well, since a click has no extent to take it from.
    EXPECT_EQ(window->chosenWindow(), 0u);
    EXPECT_EQ(window->chosenWindowTitle(), QStringLiteral("Earlier"));
    EXPECT_EQ(fields(), (Rect{7, 8, 300, 200}));
}

TEST_F(RegionWindowTest, WindowWithoutTitleIsChosenAllTheSame)
{
    const auto untitled = windows->addWindow("", Rect{0, 0, 400, 300}, Point{1, 20}, Size{398, 275});
    // The label starts with another title, so an empty result shows that the untitled window
    // replaced it. An empty title must not be taken for the case of no window, which would leave
    // "Earlier" in place.
    showWindowTitle(*window, QStringLiteral("Earlier"));
    const auto driver = whenVisible<SelectWindowWidget>(
        [](SelectWindowWidget* overlay) { QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10)); });
    window->selectWindow();

    EXPECT_EQ(window->chosenWindow(), untitled);
    EXPECT_TRUE(window->chosenWindowTitle().isEmpty());
}

TEST_F(RegionWindowTest, SelectionsKeepTheWindowResponsive)
{
    int ticks = 0;
    // A timer that has nothing to do with the overlay. It can fire only if events are still
    // processed while selectWindow() waits.
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&ticks] { ++ticks; });
    other.start(1);
    const auto driver = whenVisible<SelectWindowWidget>([&ticks](SelectWindowWidget* overlay) {
        // The overlay stays open until five ticks have come in, so they are counted during the
        // selection and not before or after it.
        waitFor([&ticks] { return ticks >= 5; });
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    });
    window->selectWindow();
    EXPECT_GE(ticks, 5);
}

// ---------------------------------------------------------------------------
// The override cursor: an overlay shows its cursor only while it is up and
// then gives back whatever the application showed before, however the
// selection ended.

enum class Selection {
    RegionDrag,
    RegionClick,  // refused for its size
    RegionEscape,
    RegionCloseRequest,
    // The widget goes away without a click, key or close request, so the cursor has to be given
    // back by its destructor.
    RegionOverlayDestroyedWhileShown,
    WindowClick,
    WindowEscape,
    WindowCloseRequest,
};

struct CursorCase {
    const char* name;
    Selection selection;
    // The cursor while the overlay is up; nullopt: the application's own.
    std::optional<Qt::CursorShape> during;
};

void PrintTo(const CursorCase& c, std::ostream* out) { *out << c.name; }

// Holds an override cursor of the application's own for the test.
class HeldCursor {
public:
    // Pushes one entry on Qt's cursor stack, and the destructor pops whatever is on top at that
    // time. The pair is balanced only if code in between leaves the stack as it found it, which is
    // what the test checks.
    explicit HeldCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }
    ~HeldCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would pop a second time without having pushed, taking off a cursor that belongs to
    // someone else.
    HeldCursor(const HeldCursor&) = delete;
    HeldCursor& operator=(const HeldCursor&) = delete;
};

class OverlayCursorTest : public RegionWindowTest, public ::testing::WithParamInterface<CursorCase> {
protected:
    // Runs one selection to its end; returns the override cursor the overlay
    // showed while it was up.
    std::optional<Qt::CursorShape> select(Selection selection)
    {
        // Stays nullopt if the overlay never appears, which then fails the comparison in the test,
        // because that expects a shape in every case.
        std::optional<Qt::CursorShape> during;
        // Wraps an action so that the cursor is noted before the action can close the overlay. The
        // action is copied into the driver, while during is captured by reference, which works
        // because the driver runs before selectRegion() returns.
        const auto onRegion = [&](std::function<void(SelectRegionWidget*)> act) {
            const auto driver = whenVisible<SelectRegionWidget>([&during, act](SelectRegionWidget* overlay) {
                during = overrideShape();
                act(overlay);
            });
            window->selectRegion();
        };
        const auto onWindow = [&](std::function<void(SelectWindowWidget*)> act) {
            const auto driver = whenVisible<SelectWindowWidget>([&during, act](SelectWindowWidget* overlay) {
                during = overrideShape();
                act(overlay);
            });
            window->selectWindow();
        };
        switch (selection) {
        case Selection::RegionDrag:
            onRegion([](SelectRegionWidget* overlay) {
                QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
                QTest::mouseMove(overlay, QPoint(200, 150));
                QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(200, 150));
            });
            break;
        case Selection::RegionClick:
            onRegion([](SelectRegionWidget* overlay) {
                QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(40, 40));
            });
            break;
        case Selection::RegionEscape:
            onRegion([](SelectRegionWidget* overlay) { QTest::keyClick(overlay, Qt::Key_Escape); });
            break;
        case Selection::RegionCloseRequest:
            onRegion([](SelectRegionWidget* overlay) { overlay->close(); });
            break;
        case Selection::RegionOverlayDestroyedWhileShown: {
            // Built directly instead of through the window: the constructor itself shows the
            // overlay, so no event loop is needed. The block ends at the break, where the
            // unique_ptr destroys the widget while it is still visible.
            auto overlay = std::make_unique<SelectRegionWidget>(*windows);
            EXPECT_TRUE(overlay->isVisible());
            during = overrideShape();
            break;
        }
        case Selection::WindowClick:
            onWindow([](SelectWindowWidget* overlay) {
                QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(40, 40));
            });
            break;
        case Selection::WindowEscape:
            onWindow([](SelectWindowWidget* overlay) { QTest::keyClick(overlay, Qt::Key_Escape); });
            break;
        case Selection::WindowCloseRequest:
            onWindow([](SelectWindowWidget* overlay) { overlay->close(); });
            break;
        }
        return during;
    }
};

TEST_P(OverlayCursorTest, SelectionsGiveBackTheCursorTheyFound)
{
    const CursorCase& c = GetParam();
    windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
    const auto before = overrideShape();
    {
        // A cursor of the application's own, distinct from the overlays'
        // cursors: one that is left on top, or taken off, shows.
        const HeldCursor own(Qt::BusyCursor);
        // Several rounds show that nothing is left behind that matters later: a cursor that stays
        // on the stack or a selection that no longer starts would show in the second or third
        // round.
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(testing::Message() << "selection " << round);
            // For window selections during is nullopt, so the busy cursor held by this test must
            // show through while the overlay is up.
            EXPECT_EQ(select(c.selection), c.during.value_or(Qt::BusyCursor));
            EXPECT_EQ(overrideShape(), Qt::BusyCursor);
        }
    }
    // Checked after the held cursor has been popped. An entry left below it, or one taken off too
    // many, would show here even if the top looked right before.
    EXPECT_EQ(overrideShape(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, OverlayCursorTest,
    ::testing::Values(CursorCase{"RegionDrag", Selection::RegionDrag, Qt::CrossCursor},
                      CursorCase{"RegionClickRefused", Selection::RegionClick, Qt::CrossCursor},
                      CursorCase{"RegionEscape", Selection::RegionEscape, Qt::CrossCursor},
                      CursorCase{"RegionCloseRequest", Selection::RegionCloseRequest, Qt::CrossCursor},
                      CursorCase{"RegionOverlayDestroyedWhileShown", Selection::RegionOverlayDestroyedWhileShown,
                                 Qt::CrossCursor},
                      CursorCase{"WindowClick", Selection::WindowClick, std::nullopt},
                      CursorCase{"WindowEscape", Selection::WindowEscape, std::nullopt},
                      CursorCase{"WindowCloseRequest", Selection::WindowCloseRequest, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Align Region

class AlignRegionTest : public RegionWindowTest {
protected:
    // Writes into the test's temporary folder and returns the full path for the file dialog.
    // EXPECT is used because the ASSERT macros return without a value and so compile only in void
    // functions.
    QString writeImage(const QString& name, const cv::Mat& image)
    {
        const QString path = work_dir.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(cv::imwrite(path.toStdString(), image));
        return path;
    }
};

TEST_F(AlignRegionTest, FindsAScaledCopyOfTheReferenceInsideTheRegion)
{
    // The reference at scale 1.01454... (k 16) becomes 99 by 75 pixels; that
    // copy sits at (12, 7) inside the region at X 100, Y 40.
    const cv::Mat reference = noisePicture(98, 74, 1);
    // A different seed from the reference's, so the background holds no copy of it and the pasted
    // one is the only good match.
    cv::Mat picture = noisePicture(800, 600, 2);
    cv::Mat copy;
    cv::resize(reference, copy, cv::Size(99, 75));
    // In window coordinates the copy lies at 100 + 12 = 112 and 40 + 7 = 47. With its size of 99
    // by 75 it ends at 211, 122, well inside the region, which reaches from 100, 40 to 340, 220.
    copy.copyTo(picture(cv::Rect(112, 47, 99, 75)));
    const auto game = windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
    windows->setPicture(game, picture);
    choose(game);
    setFields(100, 40, 240, 180);

    // The answer is queued first, because alignRegion() opens the dialog and does not come back
    // until it has been answered.
    modals.answerNextFileDialog(writeImage(QStringLiteral("reference.png"), reference));
    window->alignRegion();

    EXPECT_TRUE(messageTexts(modals).isEmpty());
    const auto dialogs = fileDialogs(modals);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, QStringLiteral("Select Reference Image"));
    EXPECT_TRUE(dialogs[0].hasParent);
    EXPECT_EQ(dialogs[0].nameFilters,
              QStringList{QStringLiteral("Image Files (*.png *.jpg *.jpeg *.jpe *.jp2 *.bmp *.tiff *.tif *.dib "
                                         "*.webp *.pbm *.pgm *.ppm *.sr *.ras)")});
    // Both position and size change: the fields take the size of the scaled copy, 99 by 75, and
    // not that of the reference file, 98 by 74.
    EXPECT_EQ(fields(), (Rect{112, 47, 99, 75}));
    EXPECT_EQ(window->captureRect(), (Rect{112, 47, 211, 122}));
    EXPECT_EQ(window->chosenWindow(), game);
}

TEST_F(AlignRegionTest, WithoutAWindowTheDialogDoesNotOpen)
{
    // An answer is ready although no dialog may open. If one did, it would be recorded and fail
    // the check below instead of blocking the test.
    modals.answerNextFileDialog(writeImage(QStringLiteral("reference.png"), noisePicture(20, 20, 1)));
    setFields(1, 2, 30, 40);
    window->alignRegion();
    EXPECT_EQ(messageTexts(modals), QStringList{message_texts::regionError()});
    EXPECT_TRUE(fileDialogs(modals).empty());

    // A chosen window that has closed reads an empty title.
    const auto game = windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
    choose(game);
    // The handle stays chosen while the window behind it is gone, so this reaches the refusal by
    // another way than having no handle at all.
    windows->closeWindow(game);
    window->alignRegion();
    // The count is cumulative: one message from the call without a window and one from the call
    // with the closed window.
    EXPECT_EQ(messageTexts(modals).size(), 2);
    EXPECT_TRUE(fileDialogs(modals).empty());
    EXPECT_EQ(fields(), (Rect{1, 2, 30, 40}));
}

// One way for the alignment to fail. The reference comes from fileBytes if that is set, otherwise
// a white picture of referenceSize is written, unless cancel is true.
struct AlignFailureCase {
    const char* name;
    bool cancel;
    QByteArray (*fileBytes)();  // the reference file's bytes; none: a white picture
    cv::Size referenceSize;
    // Empty means that no message may appear, as when the user cancels the dialog.
    QString expectedMessage;
};

void PrintTo(const AlignFailureCase& c, std::ostream* out) { *out << c.name; }

class RegionAlignFailureTest : public AlignRegionTest, public ::testing::WithParamInterface<AlignFailureCase> {};

TEST_P(RegionAlignFailureTest, RegionStaysAsItWas)
{
    const AlignFailureCase& c = GetParam();
    const auto game = windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
    // An all-black window against an all-white reference, so no position can match at any scale.
    windows->setPicture(game, cv::Mat(600, 800, CV_8UC3, cv::Scalar::all(0)));
    choose(game);
    setFields(100, 40, 200, 150);

    if (c.fileBytes) {
        QFile file(work_dir.path() + QStringLiteral("/reference.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.fileBytes());
        file.close();
        // With cancel set, neither branch queues an answer. The dialog must still have been opened
        // once, which is checked after the call.
        modals.answerNextFileDialog(file.fileName());
    } else if (!c.cancel) {
        const cv::Mat white(c.referenceSize, CV_8UC3, cv::Scalar::all(255));
        modals.answerNextFileDialog(writeImage(QStringLiteral("reference.png"), white));
    }
    window->alignRegion();

    EXPECT_EQ(fileDialogs(modals).size(), 1u);
    if (c.expectedMessage.isEmpty())
        EXPECT_TRUE(messageTexts(modals).isEmpty());
    else
        EXPECT_EQ(messageTexts(modals), QStringList{c.expectedMessage});
    EXPECT_EQ(fields(), (Rect{100, 40, 200, 150}));
}

// NothingSimilar fits the region of 200 by 150 at full size, so it fails for its content.
// LargerAtEveryScale fails for its size: 0.2 times 1005 by 755 is 201 by 151, one pixel too many
// in both directions.
INSTANTIATE_TEST_SUITE_P(
    Failures, RegionAlignFailureTest,
    ::testing::Values(
        AlignFailureCase{"Cancelled", true, nullptr, {}, QString()},
        AlignFailureCase{"NotAnImage", false, [] { return QByteArray("not a picture"); }, {},
                         message_texts::alignRegionImageTypeError()},
        // 144 megapixels: refused from the header.
        AlignFailureCase{"AboveTheSizeLimit", false, [] { return uniform_png(12000, 12000); }, {},
                         message_texts::alignRegionImageTypeError()},
        AlignFailureCase{"NothingSimilar", false, nullptr, cv::Size(100, 50), message_texts::alignmentNotMatchedError()},
        // At 0.2 the reference is still 201 by 151 pixels: no scale fits.
        AlignFailureCase{"LargerAtEveryScale", false, nullptr, cv::Size(1005, 755),
                         message_texts::alignmentNotMatchedError()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Live view

class RegionLiveViewTest : public RegionWindowTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it creates the fake window system that the next
        // lines use. The window is added but not chosen, so that tests can also begin without one.
        RegionWindowTest::SetUp();
        picture = noisePicture(800, 600, 7);
        game = windows->addWindow("Game", Rect{0, 0, 800, 600}, Point{1, 20}, Size{798, 575});
        windows->setPicture(game, picture);
    }

    cv::Mat picture;
    platform::WindowHandle game = 0;
};

TEST_F(RegionLiveViewTest, ShowsTheRegionAt240By180WhateverItsShape)
{
    choose(game);
    // Beside a region with the 4 to 3 shape of the label, there is a very wide one and a very
    // narrow one. They show that the picture is stretched to the label's size rather than fitted
    // with its proportions kept.
    const std::vector<cv::Rect> regions{{10, 20, 320, 240}, {0, 0, 800, 50}, {700, 100, 17, 400}};
    for (const cv::Rect& region : regions) {
        setFields(region.x, region.y, region.width, region.height);
        ASSERT_TRUE(window->liveViewTimer().isActive());
        const cv::Mat expected = expectedLivePicture(picture, region);
        // The refresh comes from a timer, so the label may still show the previous region for a
        // moment. Waiting for the exact pixels avoids a fixed delay.
        EXPECT_TRUE(waitFor([&] { return samePixels(shownPicture(*window->form().liveImage), expected); }))
            << "region " << region;
    }
    EXPECT_TRUE(messageTexts(modals).isEmpty());
}

TEST_F(RegionLiveViewTest, UncheckedLeavesAStillPictureThatRegionChangesRefresh)
{
    choose(game);
    setFields(10, 20, 320, 240);
    window->form().liveimageCheckBox->click();  // unchecks, as the user does
    ASSERT_FALSE(window->form().liveimageCheckBox->isChecked());
    EXPECT_FALSE(window->liveViewTimer().isActive());
    const cv::Mat still = expectedLivePicture(picture, cv::Rect(10, 20, 320, 240));
    // Compared without waiting: unchecking the box captures the still picture within the click
    // itself, since no timer is left to do it later.
    EXPECT_TRUE(samePixels(shownPicture(*window->form().liveImage), still));

    // The window changes, the label does not.
    const cv::Mat changed = noisePicture(800, 600, 8);
    windows->setPicture(game, changed);
    // Long enough for about six refreshes of 16 ms, so a view that was still running would have
    // picked up the changed picture.
    QTest::qWait(100);
    EXPECT_TRUE(samePixels(shownPicture(*window->form().liveImage), still));

    // A region change shows a new still picture at once.
    window->form().xSpinBox->setValue(30);
    EXPECT_FALSE(window->liveViewTimer().isActive());
    EXPECT_TRUE(samePixels(shownPicture(*window->form().liveImage), expectedLivePicture(changed, cv::Rect(30, 20, 320, 240))));

    // Checking the box again starts the refreshes.
    window->form().liveimageCheckBox->click();
    EXPECT_TRUE(window->liveViewTimer().isActive());
}

// Where the backend can tell that the window's pixels stayed the same, a
// still picture is not captured again; a new version, window or region is.
TEST_F(RegionLiveViewTest, AStillPictureIsCapturedAgainOnlyWhenItsVersionChanges)
{
    // The version stands for the window's pixels: as long as it stays the same, the view may keep
    // what it has. It is set before the window is chosen, so that the first capture is already
    // tied to version 7.
    windows->picture_version = 7;
    choose(game);
    setFields(10, 20, 320, 240);
    ASSERT_TRUE(waitFor([&] {
        return samePixels(shownPicture(*window->form().liveImage), expectedLivePicture(picture, cv::Rect(10, 20, 320, 240)));
    }));
    // Taken only once the picture is on the label, so the first capture, which is needed, is not
    // counted against the view.
    const int captures = windows->captureCount();
    QTest::qWait(200);  // about a dozen refreshes
    EXPECT_EQ(windows->captureCount(), captures) << "a still picture was captured again";

    const cv::Mat changed = noisePicture(800, 600, 9);
    windows->setPicture(game, changed);
    // Picture and version change together, with no event processing in between, so no refresh can
    // see the new pixels under the old version.
    windows->picture_version = 8;
    EXPECT_TRUE(waitFor([&] {
        return samePixels(shownPicture(*window->form().liveImage), expectedLivePicture(changed, cv::Rect(10, 20, 320, 240)));
    })) << "a new version was not shown";

    // The version stays at 8 while the region moves. A view that compared the version alone would
    // keep showing the old region.
    window->form().ySpinBox->setValue(40);
    EXPECT_TRUE(waitFor([&] {
        return samePixels(shownPicture(*window->form().liveImage), expectedLivePicture(changed, cv::Rect(10, 40, 320, 240)));
    })) << "a new region was not shown";

    // A backend that cannot tell: every refresh captures.
    windows->picture_version.reset();
    // Three more captures without a change of picture or region show that the view no longer skips
    // any work once the version is missing.
    const int before = windows->captureCount();
    EXPECT_TRUE(waitFor([&] { return windows->captureCount() >= before + 3; }));
}

TEST_F(RegionLiveViewTest, FirstMissingWindowAfterStartUpIsSilentLaterOnesAreReported)
{
    ASSERT_TRUE(window->liveViewStartsOnOpen());
    // A field change starts a refresh, which finds no window chosen. This first finding stops the
    // timer and clears the start-up flag without a message, so an application that opens without
    // its window does not greet the user with an error.
    window->form().xSpinBox->setValue(1);
    EXPECT_TRUE(waitFor([&] { return !window->liveViewTimer().isActive(); }));
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    EXPECT_FALSE(window->liveViewStartsOnOpen());

    // The refreshes stop before the message shows, not after it closes.
    bool timerRanDuringMessage = false;
    // Samples the state every millisecond, also while the message is open, since a modal dialog
    // keeps processing events. This catches a timer that runs on behind the message and could
    // raise another one.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != nullptr && window->liveViewTimer().isActive())
            timerRanDuringMessage = true;
    });
    watch.start(1);
    // The same situation as before with the start-up flag now cleared, so this time the missing
    // window is reported.
    window->form().xSpinBox->setValue(2);
    EXPECT_TRUE(waitFor([&] { return messageTexts(modals).size() == 1; }));
    EXPECT_FALSE(timerRanDuringMessage);
    // Waits for several refresh intervals to show that the one message is not repeated.
    QTest::qWait(100);
    EXPECT_EQ(messageTexts(modals), QStringList{message_texts::regionError()});
    EXPECT_FALSE(window->liveViewTimer().isActive());

    // With the box unchecked the still picture's refresh reports it too.
    window->form().liveimageCheckBox->click();
    EXPECT_EQ(messageTexts(modals).size(), 2);
}

TEST_F(RegionLiveViewTest, ChosenWindowClosingStopsTheViewWithOneMessage)
{
    window->form().xSpinBox->setValue(1);  // the silent first finding
    // The silent finding has to be used up first; otherwise the closing of the window further down
    // would be the one that goes unreported.
    ASSERT_TRUE(waitFor([&] { return !window->liveViewStartsOnOpen(); }));
    choose(game);
    window->form().xSpinBox->setValue(2);
    // Closing the window before a picture has been shown would leave nothing to compare at the
    // end.
    ASSERT_TRUE(waitFor([&] { return !window->form().liveImage->pixmap().isNull(); }));
    const cv::Mat lastShown = shownPicture(*window->form().liveImage);

    windows->closeWindow(game);
    EXPECT_TRUE(waitFor([&] { return messageTexts(modals).size() == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(messageTexts(modals), QStringList{message_texts::regionError()});
    EXPECT_FALSE(window->liveViewTimer().isActive());
    // The last picture stays on the label instead of being cleared when the window is gone.
    EXPECT_TRUE(samePixels(shownPicture(*window->form().liveImage), lastShown));
}

// ---------------------------------------------------------------------------
// Take Screenshot and Max FPS: the checks before any work

class RegionFolderToolTest : public RegionLiveViewTest {
protected:
    void SetUp() override
    {
        RegionLiveViewTest::SetUp();
        // A running live view would add its own captures and its own messages, while the tests
        // below count captures exactly and compare the full list of messages.
        window->form().liveimageCheckBox->setChecked(false);
        // Ends with a slash, because the tests append file names directly to it.
        folder = work_dir.path() + QStringLiteral("/splits/");
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    void chooseFolder(const QString& path)
    {
        window->form().splitimagefolderLineEdit->setText(path);
    }

    void writeSplitImage(const QString& name)
    {
        // The content does not matter to these tests; it only has to be an image that can be read.
        ASSERT_TRUE(cv::imwrite((folder + name).toStdString(), noisePicture(64, 48, 3)));
    }

    // SetUp() creates this folder but does not choose it, so a test can still begin with no folder
    // selected.
    QString folder;
    UrlCatcher urls;
};

// A state of the folder, a state of the window and the one message that must come of them. Cases
// in which both are wrong fix the order of the checks.
struct CheckCase {
    const char* name;
    enum class Folder { NoneSelected, Deleted, WithTextFile, WithSubfolder, WithImage } folderState;
    enum class Window { None, Closed, Open } windowState;
    QString expected;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class RegionToolChecksTest : public RegionFolderToolTest, public ::testing::WithParamInterface<CheckCase> {
protected:
    // Brings folder and window into the state of the case. The folder is handled first, but
    // nothing is checked by the application until the test calls its tool.
    void prepare()
    {
        const CheckCase& c = GetParam();
        switch (c.folderState) {
        case CheckCase::Folder::NoneSelected:
            break;
        case CheckCase::Folder::Deleted:
            // The path is chosen while the folder still exists and deleted afterwards, which keeps
            // this case apart from having no folder selected.
            chooseFolder(folder);
            ASSERT_TRUE(QDir(folder).removeRecursively());
            break;
        case CheckCase::Folder::WithTextFile: {
            // A proper image goes in beside the text file, so the error must come from the text
            // file and not from a folder without images.
            writeSplitImage(QStringLiteral("001_a.png"));
            // The enclosing block closes the file when it ends, which writes the buffered text to
            // disk before the tool reads the folder.
            QFile text(folder + QStringLiteral("notes.txt"));
            ASSERT_TRUE(text.open(QIODevice::WriteOnly));
            text.write("split notes");
            chooseFolder(folder);
            break;
        }
        case CheckCase::Folder::WithSubfolder:
            writeSplitImage(QStringLiteral("001_a.png"));
            ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("old")));
            chooseFolder(folder);
            break;
        case CheckCase::Folder::WithImage:
            writeSplitImage(QStringLiteral("001_a.png"));
            chooseFolder(folder);
            break;
        }
        if (c.windowState != CheckCase::Window::None)
            choose(game);
        if (c.windowState == CheckCase::Window::Closed)
            windows->closeWindow(game);
        // A marker text: if it is still there after the call, the tool stopped before it touched
        // the label.
        window->form().fpsvalueLabel->setText(QStringLiteral("old"));
    }
};

TEST_P(RegionToolChecksTest, MaxFpsStopsAtTheFirstFailedCheck)
{
    prepare();
    window->checkFPS();
    // Comparing the whole list shows two things at once: the right check failed, and the later
    // ones did not add a second message.
    EXPECT_EQ(messageTexts(modals), QStringList{GetParam().expected});
    EXPECT_EQ(window->form().fpsvalueLabel->text(), QStringLiteral("old"));
}

TEST_P(RegionToolChecksTest, TakeScreenshotStopsAtTheFirstFailedCheck)
{
    const CheckCase& c = GetParam();
    prepare();
    window->takeScreenshot();
    EXPECT_EQ(messageTexts(modals), QStringList{c.expected});
    EXPECT_TRUE(urls.opened.empty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("001_SplitImage.png")));
}

// The first two cases have no window either, yet the folder message must win. The last two have a
// good folder, so the missing or closed window is what remains.
INSTANTIATE_TEST_SUITE_P(
    Checks, RegionToolChecksTest,
    ::testing::Values(
        CheckCase{"NoFolderBeforeNoWindow", CheckCase::Folder::NoneSelected, CheckCase::Window::None,
                  message_texts::splitImageDirectoryError()},
        CheckCase{"DeletedFolderBeforeNoWindow", CheckCase::Folder::Deleted, CheckCase::Window::None,
                  message_texts::splitImageDirectoryNotFoundError()},
        CheckCase{"NoWindow", CheckCase::Folder::WithImage, CheckCase::Window::None, message_texts::regionError()},
        CheckCase{"ClosedWindow", CheckCase::Folder::WithImage, CheckCase::Window::Closed,
                  message_texts::regionError()}),
    [](const auto& info) { return std::string(info.param.name); });

// Max FPS reads every image of the folder before it looks at the window.
class RegionMaxFpsChecksTest : public RegionToolChecksTest {};

TEST_P(RegionMaxFpsChecksTest, MaxFpsStopsAtTheFirstFailedCheck)
{
    prepare();
    window->checkFPS();
    EXPECT_EQ(messageTexts(modals), QStringList{GetParam().expected});
    EXPECT_EQ(window->form().fpsvalueLabel->text(), QStringLiteral("old"));
}

// The text file case has no window and still reports the file. In the subfolder case the window is
// open, so the entry "old" is the only thing wrong.
INSTANTIATE_TEST_SUITE_P(
    Checks, RegionMaxFpsChecksTest,
    ::testing::Values(CheckCase{"TextFileBeforeNoWindow", CheckCase::Folder::WithTextFile, CheckCase::Window::None,
                                message_texts::imageTypeError(QStringLiteral("notes.txt"))},
                      CheckCase{"SubfolderIsNoImage", CheckCase::Folder::WithSubfolder, CheckCase::Window::Open,
                                message_texts::imageTypeError(QStringLiteral("old"))}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Take Screenshot

TEST_F(RegionFolderToolTest, ScreenshotTakesTheFirstFreeNumberAndHoldsTheRegion)
{
    // Numbers 001 and 003 are taken, so the first screenshot must fill the gap at 002 rather than
    // continue after the highest number. The second one then finds 001 to 003 in use and takes
    // 004.
    writeSplitImage(QStringLiteral("001_SplitImage.png"));
    writeSplitImage(QStringLiteral("003_SplitImage.png"));
    chooseFolder(folder);
    choose(game);
    setFields(30, 40, 123, 77);

    window->takeScreenshot();
    const QString written = folder + QStringLiteral("002_SplitImage.png");
    ASSERT_TRUE(QFileInfo::exists(written));
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], QUrl::fromLocalFile(written));
    // Reading unchanged keeps the channels as stored, and PNG is lossless, so the comparison with
    // the cut-out of the window's picture can be exact.
    const cv::Mat saved = cv::imread(written.toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(samePixels(saved, picture(cv::Rect(30, 40, 123, 77))));

    window->takeScreenshot();
    ASSERT_EQ(urls.opened.size(), 2u);
    EXPECT_EQ(urls.opened[1], QUrl::fromLocalFile(folder + QStringLiteral("004_SplitImage.png")));
}

TEST_F(RegionFolderToolTest, ScreenshotInAFolderWhoseNameNeedsUnicode)
{
    // The umlaut and the check mark test the path on its way to the file system. The # tests the
    // URL: in a URL it begins the fragment, so an unescaped path would be cut off there.
    folder = work_dir.path() + QStringLiteral("/Läufe ✓ #1/");
    ASSERT_TRUE(QDir().mkpath(folder));
    chooseFolder(folder);
    choose(game);
    setFields(0, 0, 50, 40);
    window->takeScreenshot();
    const QString written = folder + QStringLiteral("001_SplitImage.png");
    ASSERT_TRUE(QFileInfo::exists(written));
    ASSERT_EQ(urls.opened.size(), 1u);
    // Converted back from the URL, so a path damaged on the way into it would differ from the file
    // that was written.
    EXPECT_EQ(urls.opened[0].toLocalFile(), written);
}

TEST_F(RegionFolderToolTest, ScreenshotThatCannotBeWrittenOpensNothing)
{
    chooseFolder(folder);
    choose(game);
    // The folder is deleted after the checks, while the region is captured.
    windows->setPictureSource(game, [this](int) {
        // By this time the folder check has passed, so the failure can only come from the writing
        // itself.
        QDir(folder).removeRecursively();
        return picture;
    });
    window->takeScreenshot();
    // A screenshot that could not be saved ends quietly: no file is opened for viewing and no
    // message appears.
    EXPECT_TRUE(urls.opened.empty());
    EXPECT_TRUE(messageTexts(modals).isEmpty());
}

TEST_F(RegionFolderToolTest, ScreenshotOnAFullDiskLeavesNoFile)
{
    if (runOnFullDisk())
        return;
    folder = fullDiskFolder() + QLatin1Char('/');
    chooseFolder(folder);
    choose(game);
    setFields(0, 0, 50, 40);
    // The disk is filled last, directly before the screenshot, so the steps before it still have
    // room to work.
    fillDisk();
    window->takeScreenshot();
    // An empty or partial 001_SplitImage.png would refuse every start.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("filler")});
    EXPECT_TRUE(urls.opened.empty());
    EXPECT_TRUE(messageTexts(modals).isEmpty());
}

// ---------------------------------------------------------------------------
// Max FPS

class RegionMaxFpsTest : public RegionFolderToolTest, public ::testing::WithParamInterface<int> {};

// The parameter is the index of the comparison method in the combo box, so the measurement runs
// once with each of the three.
TEST_P(RegionMaxFpsTest, ShowsAWholeNumberAfterTenCaptures)
{
    writeSplitImage(QStringLiteral("001_a.png"));
    writeSplitImage(QStringLiteral("002_b.png"));
    chooseFolder(folder);
    choose(game);
    window->form().comparisonmethodComboBox->setCurrentIndex(GetParam());
    const int capturesBefore = windows->captureCount();

    window->checkFPS();

    EXPECT_TRUE(messageTexts(modals).isEmpty());
    // The measurement takes exactly ten captures, no matter that the folder holds two images. This
    // holds only because the live view is off and captures nothing meanwhile.
    EXPECT_EQ(windows->captureCount() - capturesBefore, 10);
    const QString shown = window->form().fpsvalueLabel->text();
    bool isNumber = false;
    const qint64 rate = shown.toLongLong(&isNumber);
    EXPECT_TRUE(isNumber) << shown.toStdString();
    EXPECT_GT(rate, 0);
    // Writing the parsed number again must give the same text, which rules out forms that still
    // parse: "+57" and "057" would both come back as "57".
    EXPECT_EQ(shown, QString::number(rate));  // plain digits
}

// Turns the combo box index into a readable test name. The order of the names must follow the
// order of the indices, and at() throws for an index beyond 2, so a further method needs a name
// here too.
std::string comparisonMethodName(const ::testing::TestParamInfo<int>& info)
{
    constexpr std::array<const char*, 3> names{"L2Norm", "Histograms", "PerceptualHash"};
    return names.at(static_cast<size_t>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Methods, RegionMaxFpsTest, ::testing::Values(0, 1, 2), comparisonMethodName);

TEST_F(RegionFolderToolTest, MaxFpsWithAnEmptyFolderKeepsItsText)
{
    chooseFolder(folder);
    choose(game);
    // A result as an earlier measurement could have left it. With no images there is nothing to
    // measure, so it must stay, with no capture made and no message shown.
    window->form().fpsvalueLabel->setText(QStringLiteral("57"));
    const int capturesBefore = windows->captureCount();
    window->checkFPS();
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    EXPECT_EQ(window->form().fpsvalueLabel->text(), QStringLiteral("57"));
    EXPECT_EQ(windows->captureCount(), capturesBefore);
}

// ---------------------------------------------------------------------------
// No window system at all (no display): every tool refuses or does nothing.

TEST(RegionWithoutWindowSystem, ToolsRefuseInsteadOfCrashing)
{
    // Set up by hand instead of through the fixture, because the fixture supplies a fake window
    // system and this test needs a null one. The window is created last and so destroyed first,
    // while the folder and the message recorder still exist.
    ScopedWorkingDirectory work_dir;
    ModalHelper modals;
    Vantrel window(Platform{nullptr, std::make_unique<FakeKeyboard>()});
    // Drops whatever was recorded during construction, so the counts below start from zero.
    modals.clear();

    window.form().xSpinBox->setValue(3);  // the silent first finding
    ASSERT_TRUE(waitFor([&] { return !window.liveViewTimer().isActive(); }));
    EXPECT_TRUE(messageTexts(modals).isEmpty());
    // The fields keep working without a window system: X 3 plus the default width of 640 gives
    // 643.
    EXPECT_EQ(window.captureRect(), (Rect{3, 0, 643, 480}));

    // Both selections must return at once without an overlay, since nobody is there to end a wait.
    window.selectRegion();
    window.selectWindow();
    EXPECT_EQ(visibleTopLevel<SelectRegionWidget>(), nullptr);
    EXPECT_EQ(window.chosenWindow(), 0u);

    const QString folder = work_dir.path() + QLatin1Char('/');
    // A valid folder with one image lets the folder checks pass, so the messages below come from
    // the missing window.
    ASSERT_TRUE(cv::imwrite((folder + QStringLiteral("001_a.png")).toStdString(), noisePicture(8, 8, 1)));
    window.form().splitimagefolderLineEdit->setText(folder);
    window.form().splitimagefolderLineEdit->setText(folder);
    UrlCatcher urls;
    window.takeScreenshot();
    window.checkFPS();
    window.alignRegion();
    window.form().liveimageCheckBox->click();
    // One message each from Take Screenshot, Max FPS, Align Region and the unchecking of the live
    // view; the two selections add none.
    EXPECT_EQ(messageTexts(modals), QStringList(4, message_texts::regionError()));
    EXPECT_TRUE(urls.opened.empty());
    EXPECT_TRUE(fileDialogs(modals).empty());
}

}  // namespace

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
