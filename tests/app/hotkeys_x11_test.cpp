// The hotkey rows with the real keyboard facility on the test display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Vantrel.h"
#include "window_test_main.h"
#include "modal_helper.h"
#include "x11_test_clients.h"

namespace {

// Longest wait in milliseconds; assign() splits it into five tries of 20000 / 5 = 4000 ms.
constexpr int patience_ms = 20000;

// Runs each test with a window on the real keyboard. Members are destroyed in reverse order, so
// the window goes first, while modals can still answer its boxes and the directory still exists.
class HotkeyRowsOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        // Comes before the window is constructed, so that files it opens by relative path are
        // looked for in the empty temporary folder.
        QDir::setCurrent(directory.path());
        window = std::make_unique<Vantrel>();
        window->show();
        ASSERT_TRUE(window->keyboardFacility()) << "no keyboard facility on the test display";
    }

    // Leaves the temporary directory before the member's destructor removes it, so the process is
    // not left in a deleted folder.
    void TearDown() override { QDir::setCurrent(QDir::tempPath()); }

    // Clicks Set Hotkey and presses `xdotoolKeys` with xdotool until the
    // assignment has ended (pressing again should the first press come before
    // the worker started reading).
    void assign(QPushButton* button, const std::string& xdotoolKeys)
    {
        button->click();
        ASSERT_EQ(button->text(), "Press a key..");
        // Stops as soon as the start button is enabled, which marks the end of the assignment
        // whether the key was accepted or refused.
        for (int attempt = 0; attempt < 5 && !window->form().startsplitterButton->isEnabled(); ++attempt) {
            ASSERT_TRUE(keyboard_test::run("xdotool key " + xdotoolKeys));
            if (QTest::qWaitFor([&] { return window->form().startsplitterButton->isEnabled(); }, patience_ms / 5))
                break;
        }
        ASSERT_TRUE(window->form().startsplitterButton->isEnabled());
    }

    QTemporaryDir directory;
    ModalHelper modals;  // the start-up load reports that there is no settings file
    std::unique_ptr<Vantrel> window;
};

TEST_F(HotkeyRowsOnX11, KeyPressedAnywhereIsAssignedAndThenReachesTheRow)
{
    assign(window->form().setsplithotkeyButton, "F8");
    EXPECT_EQ(window->form().splitLineEdit->text(), "f8");
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::Split).key, QString("f8"));

    // Created after the assignment, so that the F8 which assigned the key is not counted and
    // exactly one press is expected.
    QSignalSpy split(window.get(), &Vantrel::startSplitterSignal);
    ASSERT_TRUE(keyboard_test::run("xdotool key F8"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return split.count() == 1; }, patience_ms));
}

TEST_F(HotkeyRowsOnX11, CombinationAndAssignedKeyAreRefused)
{
    assign(window->form().setsplithotkeyButton, "F8");
    // A combination is refused, so the field stays empty. The F8 that follows is refused for
    // another reason: the split row already holds it.
    assign(window->form().setresethotkeyButton, "ctrl+shift+F1");
    EXPECT_EQ(window->form().resetLineEdit->text(), "");
    assign(window->form().setresethotkeyButton, "F8");
    EXPECT_EQ(window->form().resetLineEdit->text(), "");
    EXPECT_FALSE(window->registeredHotkey(Vantrel::HotkeyRow::Reset).registration.has_value());

    // The split row still works after its own key was pressed again.
    assign(window->form().setsplithotkeyButton, "F8");
    EXPECT_EQ(window->form().splitLineEdit->text(), "f8");
    QSignalSpy split(window.get(), &Vantrel::startSplitterSignal);
    ASSERT_TRUE(keyboard_test::run("xdotool key F8"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return split.count() == 1; }, patience_ms));
}

TEST(HotkeyQuit, ClosingTheWindowWhileAnAssignmentWaitsEndsTheProcess)
{
    QProcess program;
    // Runs in a process of its own, because what is tested is that a whole program ends after its
    // window has closed.
    program.start(QStringLiteral(QUIT_WHILE_WAITING), {});
    ASSERT_TRUE(program.waitForStarted(patience_ms));
    // Allows 3 * 20000 = 60000 ms for start-up, the close and the end.
    const bool ended = program.waitForFinished(3 * patience_ms);
    // Killed before the ASSERT below leaves the test, so that a program that hangs does not stay
    // behind.
    if (!ended)
        program.kill();
    ASSERT_TRUE(ended) << "the program kept running after its window closed";
    // A crash ends the process as well, so the kind of exit is checked first; the exit code means
    // something only after a normal exit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << "3: the assignment was not waiting; 4: no keyboard facility";
}

}  // namespace

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
