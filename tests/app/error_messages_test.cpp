// The message operations: each shows one parentless, modal "Error" box with
// its text, no icon and a single OK button, and returns when it is closed.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "message_texts.h"
#include "window_fixture.h"

namespace {

// One row of the table that messages() builds: operation labels a failure, show raises the box and
// text is the wording expected in it. The window is a parameter of show, not something it
// captures, so the table can be built without one and each row runs on the fixture's current
// window.
struct Message {
    const char* operation;
    std::function<void(Vantrel&)> show;
    QString text;
};

// Goes into the four rows whose message names a file. Their expected texts spell a.png out, so a
// change here needs the same change in those four.
const QString kName = QStringLiteral("a.png");

// Builds the table afresh on each call. The expected texts are written out in full instead of
// being taken from message_texts, so a changed wording there fails the test.
std::vector<Message> messages()
{
    // Adjacent string literals are joined as they stand, so the space that ends a piece such as
    // "load settings " belongs to the expected text.
    return {
        {"splitImageDirectoryError", [](Vantrel& w) { w.showError(message_texts::splitImageDirectoryError()); }, "No split image folder is selected."},
        {"splitImageDirectoryNotFoundError", [](Vantrel& w) { w.showError(message_texts::splitImageDirectoryNotFoundError()); },
         "The Split Image Folder does not exist."},
        {"imageTypeError", [](Vantrel& w) { w.showError(message_texts::imageTypeError(kName)); },
         "\"a.png\" is not a valid image file or the full image file path contains a special character."},
        {"regionError", [](Vantrel& w) { w.showError(message_texts::regionError()); },
         "No region is selected or the Capture Region window is not open. Select a region or load settings "
         "while the Capture Region window is open."},
        {"regionSizeError", [](Vantrel& w) { w.showError(message_texts::regionSizeError()); },
         "Width and height cannot be 0. Please select a larger region."},
        {"splitHotkeyError", [](Vantrel& w) { w.showError(message_texts::splitHotkeyError()); }, "No split hotkey has been set."},
        {"pauseHotkeyError", [](Vantrel& w) { w.showError(message_texts::pauseHotkeyError()); },
         "Your split image folder contains an image filename with a pause flag {p}, but no pause hotkey is set."},
        {"customThresholdError", [](Vantrel& w) { w.showError(message_texts::customThresholdError(kName)); },
         "\"a.png\" doesn't have a valid custom threshold."},
        {"customPauseError", [](Vantrel& w) { w.showError(message_texts::customPauseError(kName)); },
         "\"a.png\" doesn't have a valid custom pause time."},
        {"alphaChannelError", [](Vantrel& w) { w.showError(message_texts::alphaChannelError(kName)); },
         "\"a.png\" is marked with mask flag but it doesn't have transparency."},
        {"alignRegionImageTypeError", [](Vantrel& w) { w.showError(message_texts::alignRegionImageTypeError()); }, "File not a valid image file"},
        {"alignmentNotMatchedError", [](Vantrel& w) { w.showError(message_texts::alignmentNotMatchedError()); },
         "No area in capture region matched reference image. Alignment failed."},
        {"multipleResetImagesError", [](Vantrel& w) { w.showError(message_texts::multipleResetImagesError()); },
         "Only one image with the keyword \"reset\" is allowed."},
        {"noResetImageThresholdError", [](Vantrel& w) { w.showError(message_texts::noResetImageThresholdError()); },
         "Reset Image must have a custom threshold. Please set one and check that it is valid"},
        {"resetHotkeyError", [](Vantrel& w) { w.showError(message_texts::resetHotkeyError()); },
         "Your split image folder contains a reset image, but no reset hotkey is set."},
        {"dummySplitsError", [](Vantrel& w) { w.showError(message_texts::dummySplitsError()); },
         "Group dummy splits when undoing/skipping cannot be checked if any split image has a loop parameter "
         "greater than 1"},
        {"oldVersionSettingsFileError", [](Vantrel& w) { w.showError(message_texts::oldVersionSettingsFileError()); },
         "Old version settings file detected. This version allows settings files from v1.3 and above."},
        {"invalidSettingsError", [](Vantrel& w) { w.showError(message_texts::invalidSettingsError()); }, "Invalid settings file."},
        {"noSettingsFileOnOpenError", [](Vantrel& w) { w.showError(message_texts::noSettingsFileOnOpenError()); },
         "No settings file found. One can be loaded on open if placed in the same folder as Vantrel.exe"},
        {"tooManySettingsFilesOnOpenError", [](Vantrel& w) { w.showError(message_texts::tooManySettingsFilesOnOpenError()); },
         "Too many settings files found. Only one can be loaded on open if placed in the same folder as "
         "Vantrel.exe"},
    };
}

}  // namespace

using MessageBoxes = WindowFixture;

TEST_F(MessageBoxes, EachOperationShowsItsTextInAnErrorBox)
{
    const std::vector<Message> table = messages();
    // Has to be raised together with the table when a message is added. It catches a row that was
    // dropped, which the loop alone would pass over.
    ASSERT_EQ(table.size(), 20u);
    for (const Message& m : table) {
        SCOPED_TRACE(m.operation);
        // Drops what was recorded before, so that the count of one and index 0 below refer to this
        // row's box.
        modals.clear();
        m.show(*window);  // returns only once the helper has closed the box
        // An ASSERT, because the next line indexes the first record and must not run on an empty
        // list.
        ASSERT_EQ(modals.seen().size(), 1u);
        const ModalHelper::Seen& box = modals.seen()[0];
        EXPECT_EQ(box.className, QStringLiteral("QMessageBox"));
        EXPECT_EQ(box.title, QStringLiteral("Error"));
        // The whole text is compared, so a changed space or full stop fails too.
        EXPECT_EQ(box.text, m.text);
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        // Compares the full set of buttons: a box with OK and Cancel would fail, not only one
        // without OK.
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_FALSE(box.hasParent);
        // A message box starts out with Qt::AutoText, which guesses the format from the text, so
        // plain text has to be set explicitly for this to hold.
        EXPECT_EQ(box.textFormat, Qt::PlainText);
    }
    // After the last row no box may be left open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MessageBoxes, FileNamesAreInsertedUnchanged)
{
    // The names cover non-ASCII letters with brackets and braces, markup together with quotation
    // marks, an empty name, and a long one of 300 + 4 = 304 characters.
    const QStringList names = {
        QStringLiteral("Ünïcødé 分割 (0.9) {b}.png"),
        QStringLiteral("<b>bold</b> & \"quoted\".png"),
        QStringLiteral(""),
        QString(300, QLatin1Char('x')) + QStringLiteral(".png"),
    };
    for (const QString& name : names) {
        modals.clear();
        window->showError(message_texts::imageTypeError(name));
        window->showError(message_texts::customThresholdError(name));
        window->showError(message_texts::customPauseError(name));
        window->showError(message_texts::alphaChannelError(name));
        // Four calls give four records in the order of the calls, which is what indices 0 to 3
        // below rely on.
        ASSERT_EQ(modals.seen().size(), 4u);
        // Quotation marks inside the name are not escaped, and an empty name leaves just the two
        // outer marks, so the first message then starts with "" is not a valid image file.
        const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
        EXPECT_EQ(modals.texts()[0],
                  quoted + " is not a valid image file or the full image file path contains a special character.");
        EXPECT_EQ(modals.texts()[1], quoted + " doesn't have a valid custom threshold.");
        EXPECT_EQ(modals.texts()[2], quoted + " doesn't have a valid custom pause time.");
        EXPECT_EQ(modals.texts()[3], quoted + " is marked with mask flag but it doesn't have transparency.");
    }
}

TEST_F(MessageBoxes, FileNamesAreNeverReadAsMarkup)
{
    // Qt takes text with a known tag on its first line for rich text; a file
    // name such as "<b>x</b>.png" must be shown as typed.
    window->showError(message_texts::imageTypeError(QStringLiteral("<b>x</b>.png")));
    // The same for a character entity: read as rich text it would be shown as the single character
    // it stands for, not as typed.
    window->showError(message_texts::customPauseError(QStringLiteral("a &lt; b.png")));
    ASSERT_EQ(modals.seen().size(), 2u);
    for (const ModalHelper::Seen& box : modals.seen())
        EXPECT_EQ(box.textFormat, Qt::PlainText);
}

TEST_F(MessageBoxes, EscapeAndTheCloseButtonAnswerLikeOk)
{
    // The title bar's close button.
    modals.answerNext(QMessageBox::NoButton);
    // The answer queued above is NoButton, which makes the helper close the box instead of
    // clicking a button. That the call returns at all shows that closing is accepted; Qt takes the
    // only button of a box as its escape button.
    window->showError(message_texts::regionError());
    ASSERT_EQ(modals.seen().size(), 1u);

    // Escape, pressed while the box is up.
    modals.setEnabled(false);
    bool pressed = false;
    // Has to be queued before showError, which blocks until the box is closed. The shot then fires
    // inside the box's own event loop, when the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        // A failed ASSERT leaves only this lambda, not the test, so pressed tells the test body
        // whether the key was really sent.
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, Qt::Key_Escape);
        pressed = true;
    });
    window->showError(message_texts::splitHotkeyError());
    // Restores the helper for whatever is shown after this point.
    modals.setEnabled(true);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MessageBoxes, TimersKeepRunningWhileABoxIsOpen)
{
    // A box runs its own event loop: the window's timers and queued signals are served meanwhile.
    modals.setEnabled(false);
    // Declared before ticker, so it outlives the timer whose lambda refers to it.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    // Fires once the box is up, because no events are processed between here and showError. The
    // ticks counted in the wait therefore happen while the box is open; at 5 ms each, three need
    // about 15 ms, and the 10000 ms limit only matters on failure.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 10000));
        // Runs even when the wait failed, since EXPECT_TRUE carries on. Without the click
        // showError would not return, as the helper is switched off.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Ok)->click();
    });
    window->showError(message_texts::invalidSettingsError());
    modals.setEnabled(true);
    EXPECT_GE(ticks, 3);
}
