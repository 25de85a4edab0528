// The main window's controls, lines, stacking, menus, tab order, size rules and
// the state the constructor leaves.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTranslator>
#include <thread>
#include <vector>

#include "window_fixture.h"
#include "window_font.h"

namespace {

// One expected row for a control. The type is compared with the class name from the meta-object,
// so a subclass declared with Q_OBJECT does not match, and the geometry is relative to the central
// widget.
struct Control {
    const char* name;
    const char* type;
    const char* text;  // for a line edit its text after construction; for a combo box its items, ';'-joined
    QRect geometry;
};

// Every control of the central widget, in stacking order from bottom to top
// (the decoration lines are in their own table).
const std::vector<Control> kControls = {
    {"splitimagefolderLabel", "QLabel", "Split Image Folder:", {90, 13, 91, 16}},
    {"splitimagefolderLineEdit", "QLineEdit", "No Folder Selected", {187, 11, 247, 20}},
    {"browseButton", "QPushButton", "Browse..", {443, 9, 75, 24}},
    {"xLabel", "QLabel", "X", {25, 139, 7, 16}},
    {"liveimageCheckBox", "QCheckBox", "Live Capture Region", {125, 253, 121, 17}},
    {"loopCheckBox", "QCheckBox", "Loop Split Images", {500, 314, 121, 17}},
    {"autostartonresetCheckBox", "QCheckBox", "Auto Start On Reset", {500, 344, 121, 17}},
    {"selectregionButton", "QPushButton", "Select Region", {5, 67, 101, 23}},
    {"similaritythresholdLabel", "QLabel", "Similarity threshold", {10, 378, 91, 16}},
    {"similaritythresholdDoubleSpinBox", "QDoubleSpinBox", "", {160, 383, 64, 22}},
    {"startsplitterButton", "QPushButton", "Start Auto Splitter", {506, 425, 101, 31}},
    {"resetButton", "QPushButton", "Reset", {506, 385, 101, 31}},
    {"undosplitButton", "QPushButton", "Undo Split", {477, 251, 61, 21}},
    {"skipsplitButton", "QPushButton", "Skip Split", {541, 251, 61, 21}},
    {"pauseLabel", "QLabel", "Pause time after split (sec)", {10, 420, 140, 16}},
    {"checkfpsButton", "QPushButton", "Max FPS", {5, 225, 51, 21}},
    {"fpsLabel", "QLabel", "FPS", {87, 225, 20, 20}},
    {"showlivesimilarityCheckBox", "QCheckBox", "Show live similarity", {10, 330, 111, 17}},
    {"showhighestsimilarityCheckBox", "QCheckBox", "Show highest similarity", {10, 351, 131, 17}},
    {"livesimilarityLabel", "QLabel", "", {160, 332, 46, 13}},
    {"highestsimilarityLabel", "QLabel", "", {160, 353, 46, 13}},
    {"splitLabel", "QLabel", "Start / Split", {249, 317, 61, 16}},
    {"resetLabel", "QLabel", "Reset", {249, 341, 61, 16}},
    {"skiptsplitLabel", "QLabel", "Skip Split", {249, 367, 50, 16}},
    {"undosplitLabel", "QLabel", "Undo Split", {249, 393, 61, 16}},
    {"pausehotkeyLabel", "QLabel", "Pause", {249, 418, 61, 16}},
    {"splitLineEdit", "QLineEdit", "", {316, 314, 81, 20}},
    {"undosplitLineEdit", "QLineEdit", "", {316, 391, 81, 20}},
    {"skipsplitLineEdit", "QLineEdit", "", {316, 365, 81, 20}},
    {"resetLineEdit", "QLineEdit", "", {316, 339, 81, 20}},
    {"pausehotkeyLineEdit", "QLineEdit", "", {316, 416, 81, 20}},
    {"setsplithotkeyButton", "QPushButton", "Set Hotkey", {409, 314, 71, 21}},
    {"setresethotkeyButton", "QPushButton", "Set Hotkey", {410, 339, 71, 21}},
    {"setskipsplithotkeyButton", "QPushButton", "Set Hotkey", {410, 365, 71, 21}},
    {"setundosplithotkeyButton", "QPushButton", "Set Hotkey", {410, 391, 71, 21}},
    {"setpausehotkeyButton", "QPushButton", "Set Hotkey", {410, 416, 71, 21}},
    {"timerglobalhotkeysLabel", "QLabel", "Timer Global Hotkeys", {313, 293, 101, 20}},
    {"liveImage", "QLabel", "", {111, 69, 240, 180}},
    {"currentSplitImage", "QLabel", "", {361, 69, 240, 180}},
    {"currentsplitimageLabel", "QLabel", "Current Split Image", {370, 50, 221, 20}},
    {"imageloopLabel", "QLabel", "Image Loop #:", {362, 251, 108, 20}},
    {"widthLabel", "QLabel", "Width", {14, 177, 31, 16}},
    {"heightLabel", "QLabel", "Height", {68, 177, 31, 16}},
    {"fpsvalueLabel", "QLabel", "", {58, 225, 26, 20}},
    {"widthSpinBox", "QSpinBox", "", {6, 193, 44, 22}},
    {"heightSpinBox", "QSpinBox", "", {62, 193, 44, 22}},
    {"captureregionLabel", "QLabel", "Capture Region", {192, 50, 81, 16}},
    {"fpslimitLabel", "QLabel", "FPS Limit:", {8, 251, 51, 16}},
    {"fpslimitSpinBox", "QDoubleSpinBox", "", {62, 248, 44, 22}},
    {"currentsplitimagefileLabel", "QLabel", "", {362, 271, 237, 20}},
    {"takescreenshotButton", "QPushButton", "Take Screenshot", {250, 251, 91, 21}},
    {"xSpinBox", "QSpinBox", "", {6, 154, 44, 22}},
    {"ySpinBox", "QSpinBox", "", {62, 154, 44, 22}},
    {"yLabel", "QLabel", "Y", {81, 139, 7, 16}},
    {"comparisonmethodComboBox", "QComboBox", "L2 Norm;Histograms;pHash", {143, 299, 81, 22}},
    {"pauseDoubleSpinBox", "QDoubleSpinBox", "", {160, 425, 64, 22}},
    {"custompausetimesCheckBox", "QCheckBox", "Custom pause times", {10, 435, 121, 17}},
    {"customthresholdsCheckBox", "QCheckBox", "Custom thresholds", {10, 394, 111, 17}},
    {"comparisonmethodLabel", "QLabel", "Comparison Method", {10, 300, 101, 16}},
    {"alignregionButton", "QPushButton", "Align Region", {5, 92, 101, 23}},
    {"groupDummySplitsCheckBox", "QCheckBox", "Group dummy splits when undoing/skipping", {252, 440, 230, 17}},
    {"selectwindowButton", "QPushButton", "Select Window", {5, 117, 101, 23}},
};

// One expected decoration line. A horizontal line is 2 pixels high and a vertical one 2 pixels
// wide, and the 1-pixel stroke is drawn inside that box.
struct Line {
    const char* name;
    QFrame::Shape shape;
    QRect geometry;
};

// The order matters: the stacking test takes the first nine entries as one run and places
// line_right elsewhere, so a line added or moved here needs a matching change there. The lines
// overlap the display edges by one pixel: liveImage covers x 111 to 350, line_live_left covers 110
// to 111 and line_live_right 349 to 350.
const std::vector<Line> kLines = {
    {"line_live_bottom", QFrame::HLine, {111, 247, 240, 2}},
    {"line_live_top", QFrame::HLine, {111, 68, 240, 2}},
    {"line_live_right", QFrame::VLine, {349, 69, 2, 180}},
    {"line_left", QFrame::VLine, {234, 296, 2, 163}},
    {"line_live_left", QFrame::VLine, {110, 69, 2, 180}},
    {"line_split_left", QFrame::VLine, {360, 69, 2, 180}},
    {"line_split_right", QFrame::VLine, {599, 69, 2, 180}},
    {"line_split_top", QFrame::HLine, {361, 68, 240, 2}},
    {"line_split_bottom", QFrame::HLine, {361, 247, 240, 2}},
    {"line_right", QFrame::VLine, {489, 296, 2, 163}},
};

// Limits and values are doubles so that one table serves both kinds of spin box. The integers used
// here, up to 999999999, are held exactly by a double, which lets the integer fields be compared
// with plain equality.
struct NumberField {
    const char* name;
    double minimum;
    double maximum;
    double step;
    int decimals;  // -1: an integer spin box
    double value;
};

// fpslimitSpinBox has 0 decimals, not -1, because it is a QDoubleSpinBox that merely shows no
// fraction; -1 would make the test expect a QSpinBox.
const std::vector<NumberField> kNumberFields = {
    {"similaritythresholdDoubleSpinBox", 0.0, 1.0, 0.01, 2, 0.9},
    {"widthSpinBox", 1, 10000, 1, -1, 640},
    {"heightSpinBox", 1, 10000, 1, -1, 480},
    {"fpslimitSpinBox", 30, 5000, 1, 0, 60},
    {"xSpinBox", 0, 999999999, 1, -1, 0},
    {"ySpinBox", 0, 999999999, 1, -1, 0},
    {"pauseDoubleSpinBox", 0, 999999999, 1, 2, 10},
};

// States right after construction, by object name; the test also requires each of these boxes to
// be enabled.
const std::vector<std::pair<const char*, bool>> kCheckBoxes = {
    {"liveimageCheckBox", true},         {"loopCheckBox", false},
    {"autostartonresetCheckBox", false}, {"showlivesimilarityCheckBox", true},
    {"showhighestsimilarityCheckBox", true}, {"custompausetimesCheckBox", false},
    {"customthresholdsCheckBox", false}, {"groupDummySplitsCheckBox", false},
};

// The 22 controls that Tab reaches, in order. Push buttons are absent because they take no focus,
// while the read-only line edits are present because their focus policy is StrongFocus.
const QStringList kTabOrder = {
    "splitimagefolderLineEdit", "xSpinBox", "ySpinBox", "widthSpinBox", "heightSpinBox", "fpslimitSpinBox",
    "liveimageCheckBox", "comparisonmethodComboBox", "showlivesimilarityCheckBox",
    "showhighestsimilarityCheckBox", "customthresholdsCheckBox", "similaritythresholdDoubleSpinBox",
    "custompausetimesCheckBox", "pauseDoubleSpinBox", "splitLineEdit", "resetLineEdit", "skipsplitLineEdit",
    "undosplitLineEdit", "pausehotkeyLineEdit", "groupDummySplitsCheckBox", "loopCheckBox",
    "autostartonresetCheckBox",
};

// The control a focus widget belongs to (a spin box's inner line edit counts
// as the spin box).
QString controlName(QWidget* w, QWidget* central)
{
    // Climbs until the parent is the central widget, so the result is a direct child of it. If
    // there is no focus widget, or it lies outside the central widget, the climb ends at null and
    // the name comes back empty, which then shows up as a mismatch in the visited list.
    while (w && w->parentWidget() != central)
        w = w->parentWidget();
    return w ? w->objectName() : QString();
}

}  // namespace

using MainWindowLayout = WindowFixture;

// Looks up each row of kControls by name, checks what all controls share, then branches on the
// widget class for the properties that only that class has. Spin boxes match no branch; their
// values are checked from kNumberFields instead.
TEST_F(MainWindowLayout, EveryControlHasItsNameTypeTextAndGeometry)
{
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        // Restricting the search to direct children proves that the control sits in the central
        // widget itself, so its geometry can be compared without translating coordinates.
        auto* w = window->form().centralwidget->findChild<QWidget*>(QString::fromLatin1(c.name),
                                                              Qt::FindDirectChildrenOnly);
        // Stops the whole test, not just this row, because the lines below dereference the
        // pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), c.type);
        EXPECT_EQ(w->geometry(), c.geometry);
        // Lets these three buttons be disabled without requiring it; the start-up test is the one
        // that insists they are.
        EXPECT_TRUE(w->isEnabled() || QStringList({"resetButton", "undosplitButton", "skipsplitButton"})
                                          .contains(QString::fromLatin1(c.name)));
        const QString text = QString::fromUtf8(c.text);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), text);
            // Plain text keeps Qt from guessing the format, so a label whose text happens to look
            // like markup would still be shown literally.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            const bool centred = QStringList({"currentsplitimageLabel", "currentsplitimagefileLabel"})
                                     .contains(QString::fromLatin1(c.name));
            // The mask drops the vertical part of the alignment, leaving exactly one horizontal
            // flag to compare.
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, centred ? Qt::AlignHCenter : Qt::AlignLeft);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(button->text(), text);
            // Without a focus policy the buttons stay out of the Tab round and a click on them
            // does not take the focus from a field.
            EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            EXPECT_EQ(box->text(), text);
            EXPECT_FALSE(box->isTristate());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(edit->text(), text);
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            // Joining the items checks their number, order and wording in one comparison: three
            // items become "L2 Norm;Histograms;pHash".
            EXPECT_EQ(items.join(QLatin1Char(';')), text);
            EXPECT_EQ(combo->currentIndex(), 0);
        }
        // The window refers to each control by a member of the same name.
        EXPECT_EQ(window->findChild<QWidget*>(QString::fromLatin1(c.name)), w);
    }
}

// Compares a sample of the form's pointers with object names. This catches a pointer assigned to
// the wrong widget, which a search by name alone would not reveal.
TEST_F(MainWindowLayout, MembersAreTheNamedControls)
{
    const std::vector<std::pair<QWidget*, const char*>> members = {
        {window->form().splitimagefolderLineEdit, "splitimagefolderLineEdit"},
        {window->form().browseButton, "browseButton"},
        {window->form().liveImage, "liveImage"},
        {window->form().currentSplitImage, "currentSplitImage"},
        {window->form().groupDummySplitsCheckBox, "groupDummySplitsCheckBox"},
        {window->form().fpslimitSpinBox, "fpslimitSpinBox"},
        {window->form().skiptsplitLabel, "skiptsplitLabel"},
        {window->form().menuBar, "menuBar"},
        {window->form().centralwidget, "centralwidget"},
    };
    for (const auto& [member, name] : members)
        EXPECT_EQ(member->objectName(), QString::fromLatin1(name));
}

// Finds each field through the common base class, then casts to learn whether it is an integer or
// a decimal field, since range, step and value are declared separately in the two subclasses.
TEST_F(MainWindowLayout, NumberFieldsHaveTheirRangesStepsAndDefaults)
{
    for (const NumberField& f : kNumberFields) {
        SCOPED_TRACE(f.name);
        auto* w = window->findChild<QAbstractSpinBox*>(QString::fromLatin1(f.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
        EXPECT_FALSE(w->isReadOnly());
        if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            // Reaching this branch means the widget is a QSpinBox, so the row has to carry the
            // integer marker; a row with decimals fails here.
            EXPECT_EQ(f.decimals, -1);
            EXPECT_EQ(spin->minimum(), f.minimum);
            EXPECT_EQ(spin->maximum(), f.maximum);
            EXPECT_EQ(spin->singleStep(), f.step);
            EXPECT_EQ(spin->value(), f.value);
            EXPECT_TRUE(spin->prefix().isEmpty());
        } else {
            auto* dspin = qobject_cast<QDoubleSpinBox*>(w);
            ASSERT_NE(dspin, nullptr);
            EXPECT_EQ(dspin->decimals(), f.decimals);
            EXPECT_DOUBLE_EQ(dspin->minimum(), f.minimum);
            EXPECT_DOUBLE_EQ(dspin->maximum(), f.maximum);
            EXPECT_DOUBLE_EQ(dspin->singleStep(), f.step);
            EXPECT_DOUBLE_EQ(dspin->value(), f.value);
            EXPECT_TRUE(dspin->prefix().isEmpty());
        }
    }
    // What the fields show: two decimals for the threshold and the pause, none for the FPS limit.
    EXPECT_EQ(window->form().similaritythresholdDoubleSpinBox->text(), QStringLiteral("0.90"));
    // A value of 10 with two decimals is shown as "10.00"; the text, unlike the value, also
    // depends on the decimals setting.
    EXPECT_EQ(window->form().pauseDoubleSpinBox->text(), QStringLiteral("10.00"));
    EXPECT_EQ(window->form().fpslimitSpinBox->text(), QStringLiteral("60"));
}

TEST_F(MainWindowLayout, CheckBoxesStartInTheirDefaultStates)
{
    for (const auto& [name, checked] : kCheckBoxes) {
        SCOPED_TRACE(name);
        auto* box = window->findChild<QCheckBox*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), checked);
        EXPECT_TRUE(box->isEnabled());
    }
}

// Checks the lines by name, shape and exact place. Those around the two displays form their
// borders, and line_left and line_right split the lower part of the window into columns.
TEST_F(MainWindowLayout, DecorationLinesFrameTheDisplaysAndDivideThePanel)
{
    for (const Line& l : kLines) {
        SCOPED_TRACE(l.name);
        auto* frame = window->form().centralwidget->findChild<QFrame*>(QString::fromLatin1(l.name));
        ASSERT_NE(frame, nullptr);
        // The exact class matters because QLabel derives from QFrame, so the search by type would
        // accept a label of that name too.
        EXPECT_STREQ(frame->metaObject()->className(), "QFrame");
        EXPECT_EQ(frame->frameShape(), l.shape);
        EXPECT_EQ(frame->frameShadow(), QFrame::Plain);
        EXPECT_EQ(frame->lineWidth(), 1);
        EXPECT_EQ(frame->geometry(), l.geometry);
    }
}

// Builds the expected bottom-to-top order from kControls by weaving in the lines and moving the
// two displays, then compares it with the real children. Lower widgets are painted first, so a
// wrong order could hide a caption or a border.
TEST_F(MainWindowLayout, StackingOrderPutsTheDisplaysAboveTheirCaptions)
{
    QStringList expected;
    for (const Control& c : kControls) {
        const QString name = QString::fromLatin1(c.name);
        // The table lists the displays just after timerglobalhotkeysLabel, but here they are left
        // out and added again after imageloopLabel, which puts them above both
        // currentsplitimageLabel and imageloopLabel.
        if (name == QLatin1String("liveImage") || name == QLatin1String("currentSplitImage"))
            continue;
        expected << name;
        // Entries 0 to 8 of kLines, line_live_bottom to line_split_bottom, follow this button
        // directly; entry 9, line_right, comes one control later.
        if (name == QLatin1String("setpausehotkeyButton"))
            for (int i = 0; i < 9; ++i)
                expected << QString::fromLatin1(kLines[i].name);
        if (name == QLatin1String("timerglobalhotkeysLabel"))
            expected << QStringLiteral("line_right");
        if (name == QLatin1String("imageloopLabel"))
            expected << QStringLiteral("liveImage") << QStringLiteral("currentSplitImage");
    }
    QStringList actual;
    // Qt keeps child widgets in this list in stacking order, the bottom one first. Children that
    // are not widgets take no part in stacking and are filtered out.
    for (QObject* child : window->form().centralwidget->children())
        if (child->isWidgetType())
            actual << child->objectName();
    EXPECT_EQ(actual, expected);
}

TEST_F(MainWindowLayout, MenusHoldTheirActionsInOrder)
{
    ASSERT_EQ(window->menuWidget(), window->form().menuBar);
    const QList<QAction*> menus = window->form().menuBar->actions();
    // Has to stop the test on a wrong count, because the next lines index the list.
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->menu(), window->form().menuFile);
    EXPECT_EQ(menus[1]->menu(), window->form().menuTimer);
    EXPECT_EQ(menus[2]->menu(), window->form().menuHelp);
    EXPECT_EQ(window->form().menuFile->title(), QStringLiteral("File"));
    EXPECT_EQ(window->form().menuTimer->title(), QStringLiteral("Timer"));
    EXPECT_EQ(window->form().menuHelp->title(), QStringLiteral("Help"));

    // Turns a menu into "objectName=text" entries and checks each action on the way. It uses
    // EXPECT rather than ASSERT because a fatal assertion returns without a value, which a lambda
    // returning a list cannot do.
    const auto describe = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) {
            out << a->objectName() + QLatin1Char('=') + a->text();
            EXPECT_FALSE(a->isSeparator());
            EXPECT_TRUE(a->shortcut().isEmpty());
            EXPECT_TRUE(a->icon().isNull());
            EXPECT_TRUE(a->isEnabled());
        }
        return out;
    };
    EXPECT_EQ(describe(window->form().menuFile),
              (QStringList{"actionSave_Settings=Save Settings", "actionSave_Settings_As=Save Settings As...",
                           "actionLoad_Settings=Load Settings"}));
    EXPECT_EQ(describe(window->form().menuTimer), (QStringList{"actionTimer_Link=Timer Link..."}));
    EXPECT_EQ(describe(window->form().menuHelp), (QStringList{"actionView_Help=View Help", "actionAbout=About"}));
}

// Equal minimum and maximum sizes are what fix the window. The test reads them first, then shows
// the window and tries to resize it both ways.
TEST_F(MainWindowLayout, WindowIsFixedAt622By490)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantrel"));
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_EQ(window->minimumSize(), QSize(622, 490));
    EXPECT_EQ(window->maximumSize(), QSize(622, 490));
    EXPECT_EQ(window->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(window->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(window->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(window->findChild<QStatusBar*>(), nullptr);

    window->show();
    // Geometry of the menu bar and central widget is settled only once the window is shown and
    // laid out, so the checks below wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->size(), QSize(622, 490));
    // A larger and a smaller request are both clamped, the first by the maximum size and the
    // second by the minimum.
    window->resize(800, 600);
    EXPECT_EQ(window->size(), QSize(622, 490));
    window->resize(300, 200);
    EXPECT_EQ(window->size(), QSize(622, 490));
    // The menu bar spans the top; the controls sit below it.
    EXPECT_EQ(window->form().menuBar->geometry().top(), 0);
    EXPECT_EQ(window->form().menuBar->width(), 622);
    // QRect::bottom() is the last row inside the rectangle, hence the +1: a bar 22 pixels high has
    // its bottom at 21, and the central widget then starts at 22.
    EXPECT_EQ(window->form().centralwidget->geometry().top(), window->form().menuBar->geometry().bottom() + 1);
}

TEST_F(MainWindowLayout, TabVisitsTheControlsInOrderSkippingDisabledOnes)
{
    window->show();
    window->activateWindow();
    // Without an active window QApplication::focusWidget() is null and there would be nothing to
    // send the key to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Focuses the start control and returns its name followed by the name reached after each
    // press, so n presses give n + 1 names. A full round of 22 presses therefore gives 23 names,
    // the first one repeated at the end.
    const auto tabRound = [&](const QString& start, int presses) {
        window->findChild<QWidget*>(start)->setFocus(Qt::TabFocusReason);
        QStringList visited{controlName(QApplication::focusWidget(), window->form().centralwidget)};
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << controlName(QApplication::focusWidget(), window->form().centralwidget);
        }
        return visited;
    };

    // A whole round and back to the first control.
    EXPECT_EQ(tabRound(kTabOrder.first(), int(kTabOrder.size())), kTabOrder + QStringList{kTabOrder.first()});

    // A disabled control is passed over.
    window->form().loopCheckBox->setEnabled(false);
    QStringList withoutLoop = kTabOrder;
    withoutLoop.removeAll(QStringLiteral("loopCheckBox"));
    // One press fewer than there are names, because the start control is already in the list: 21
    // names need 20 presses, and the round stops at the last control.
    EXPECT_EQ(tabRound(kTabOrder.first(), int(withoutLoop.size()) - 1), withoutLoop);
    window->form().loopCheckBox->setEnabled(true);

    // Clicking a push button leaves the focus where it was.
    window->form().xSpinBox->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(window->form().browseButton, Qt::LeftButton);  // opens the chooser, which the helper cancels
    // The chooser took the activation while it was open; the window needs it back before the
    // application's focus widget can be read.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(controlName(QApplication::focusWidget(), window->form().centralwidget), QStringLiteral("xSpinBox"));
}

TEST_F(MainWindowLayout, TextsGoThroughTranslationInTheMainWindowContext)
{
    class Translator : public QTranslator {
    public:
        // Answers a single text and only in the "MainWindow" context, so the button changes only
        // if the form looks its caption up under exactly that context and source.
        QString translate(const char* context, const char* source, const char*, int) const override
        {
            if (QLatin1String(context) == QLatin1String("MainWindow") && QLatin1String(source) == QLatin1String("Browse.."))
                return QStringLiteral("Durchsuchen..");
            // A null string means "no translation", and Qt then falls back to the source text.
            return {};
        }
        // The base class reports a translator with no loaded file as empty, and
        // installTranslator() refuses an empty one.
        bool isEmpty() const override { return false; }
    } translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // Captions already set on widgets do not follow a new translator by themselves;
    // retranslateUi() has to look them up again. The temporary form object acts on the window's
    // own button, as the next check shows.
    Ui_MainWindow(window->form()).retranslateUi(window.get());
    EXPECT_EQ(window->form().browseButton->text(), QStringLiteral("Durchsuchen.."));
    // Removed before the local translator goes out of scope; the second retranslateUi() then has
    // to bring the source text back.
    QCoreApplication::removeTranslator(&translator);
    Ui_MainWindow(window->form()).retranslateUi(window.get());
    EXPECT_EQ(window->form().browseButton->text(), QStringLiteral("Browse.."));
}

TEST_F(MainWindowLayout, EveryCaptionFitsItsControl)
{
    // The controls have fixed pixel sizes; a caption wider than its control is
    // cut off on screen.
    const QFontInfo font(window->font());
    // Text widths depend on the font, so with some substitute font the result would say nothing
    // about the layout; the test is skipped, not failed.
    if (!QStringList({"DejaVu Sans Condensed", "Liberation Sans", "Nimbus Sans", "Arial"}).contains(font.family()))
        GTEST_SKIP() << "none of the window's fonts is installed; got " << font.family().toStdString();
    EXPECT_EQ(window->font(), compactWindowFont());

    QStyle* style = window->style();
    for (QWidget* w : window->form().centralwidget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE(w->objectName().toStdString());
        // Each widget's own metrics are used, so a control with a font of its own is measured
        // correctly.
        const QFontMetrics metrics = w->fontMetrics();
        // The width the caption needs: the text alone for a label, plus the indicator and its gap
        // for a check box, plus a margin on both sides for a button. Other widgets have no caption
        // and are passed over.
        int needed = 0;
        if (auto* label = qobject_cast<QLabel*>(w))
            needed = metrics.horizontalAdvance(label->text());
        else if (auto* box = qobject_cast<QCheckBox*>(w))
            needed = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box)
                     + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box)
                     + metrics.horizontalAdvance(box->text());
        else if (auto* button = qobject_cast<QPushButton*>(w))
            needed = metrics.horizontalAdvance(button->text()) + 2 * style->pixelMetric(QStyle::PM_ButtonMargin);
        else
            continue;
        // Equality is allowed, since a caption exactly as wide as its control is not cut. A label
        // without text needs 0 and passes.
        EXPECT_LE(needed, w->width());
    }
}

// The state the constructor leaves, with an empty working folder.
using MainWindowStartup = WindowFixture;

// Covers what the user sees first: no folder, no hotkeys, empty displays, and only the reset, undo
// and skip buttons disabled.
TEST_F(MainWindowStartup, ShowsTheDefaultsWithRunControlsDisabled)
{
    EXPECT_EQ(window->form().splitimagefolderLineEdit->text(), QStringLiteral("No Folder Selected"));
    for (QLineEdit* key : {window->form().splitLineEdit, window->form().resetLineEdit, window->form().skipsplitLineEdit,
                           window->form().undosplitLineEdit, window->form().pausehotkeyLineEdit})
        EXPECT_TRUE(key->text().isEmpty()) << key->objectName().toStdString();
    EXPECT_FALSE(window->form().resetButton->isEnabled());
    EXPECT_FALSE(window->form().undosplitButton->isEnabled());
    EXPECT_FALSE(window->form().skipsplitButton->isEnabled());
    // Goes over all direct children rather than a list of names, so a control added later that
    // starts disabled fails here until it is excepted.
    for (QWidget* w : window->form().centralwidget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w != window->form().resetButton && w != window->form().undosplitButton && w != window->form().skipsplitButton) {
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        }
    }
    EXPECT_TRUE(window->form().menuFile->isEnabled());
    EXPECT_TRUE(window->form().menuHelp->isEnabled());
    EXPECT_EQ(window->form().startsplitterButton->text(), QStringLiteral("Start Auto Splitter"));

    // Nothing captured yet: the live view stays empty until the user acts.
    EXPECT_TRUE(window->form().liveImage->pixmap().isNull());
    EXPECT_TRUE(window->form().currentSplitImage->pixmap().isNull());
    EXPECT_TRUE(window->form().fpsvalueLabel->text().isEmpty());
    EXPECT_TRUE(window->form().livesimilarityLabel->text().isEmpty());
    EXPECT_TRUE(window->form().highestsimilarityLabel->text().isEmpty());
}

// Covers the state behind the controls, read through the window's accessors: nothing chosen,
// nothing loaded or saved, and no live view running yet.
TEST_F(MainWindowStartup, CreatesItsStateWithoutAWindowChosen)
{
    EXPECT_EQ(window->chosenWindow(), platform::WindowHandle{0});
    EXPECT_TRUE(window->chosenWindowTitle().isEmpty());
    // The same numbers as the defaults of the X, Y, width and height fields, so the stored
    // rectangle and the fields agree from the start.
    EXPECT_EQ(window->captureRect(), (platform::Rect{0, 0, 640, 480}));
    ASSERT_NE(&window->liveViewTimer(), nullptr);
    // The timer exists but is idle after construction. It is not single-shot, so once started it
    // keeps firing until it is stopped.
    EXPECT_FALSE(window->liveViewTimer().isActive());
    EXPECT_FALSE(window->liveViewTimer().isSingleShot());
    EXPECT_FALSE(window->loadsSettingsOnOpen());
    EXPECT_TRUE(window->liveViewStartsOnOpen());
    // Empty optionals tell "never saved or loaded" apart from settings that exist but hold default
    // values.
    EXPECT_FALSE(window->settingsDocument().last_saved_settings().has_value());
    EXPECT_FALSE(window->settingsDocument().last_loaded_settings().has_value());
    EXPECT_FALSE(window->settingsDocument().last_successfully_loaded_settings_file_path().has_value());
    EXPECT_EQ(window->aboutWindow(), nullptr);
    EXPECT_EQ(window->parent(), nullptr);
}

TEST_F(MainWindowStartup, StartupMessagesAreErrorBoxesShownBeforeTheWindow)
{
    // An empty working folder holds no settings file; whatever the start-up
    // load reports is an error box, answered before the window exists on screen.
    for (const ModalHelper::Seen& box : startup_boxes) {
        EXPECT_EQ(box.className, QStringLiteral("QMessageBox"));
        EXPECT_EQ(box.title, QStringLiteral("Error"));
    }
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowStartup, PauseHotkeyChangesNothingInTheWindow)
{
    // Records name, enabled state and visible content of every widget as text. The search is
    // recursive, so the inner line edits of the spin boxes are included and a change deep inside a
    // control shows too.
    const auto snapshot = [&] {
        QStringList state;
        for (QWidget* w : window->form().centralwidget->findChildren<QWidget*>()) {
            QString s = w->objectName() + QLatin1Char(':') + QString::number(w->isEnabled());
            // The cache key changes when a label is given a different image, which makes pixmaps
            // comparable without looking at pixels.
            if (auto* l = qobject_cast<QLabel*>(w))
                s += l->text() + QString::number(l->pixmap().cacheKey());
            if (auto* e = qobject_cast<QLineEdit*>(w))
                s += e->text();
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                s += b->text() + QString::number(b->isChecked());
            if (auto* n = qobject_cast<QAbstractSpinBox*>(w))
                s += n->text();
            state << s;
        }
        return state;
    };
    const QStringList before = snapshot();
    // The call comes from another thread, so any effect on widgets would have to be queued to the
    // main thread and would not be visible at once.
    std::thread facility([&] { window->startPause(); });  // as the keyboard facility does
    // Joining first guarantees that the call has finished, and with it the posting of any queued
    // work, before events are processed.
    facility.join();
    // Runs the event loop for 50 ms so that queued calls are delivered; comparing straight away
    // could miss a change still waiting in the queue.
    QTest::qWait(50);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(modals.seen().empty());
}
