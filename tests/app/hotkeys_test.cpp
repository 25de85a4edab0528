// The five timer hotkey rows of the main window, with a fake keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Vantrel.h"
#include "window_test_main.h"
#include "settings_format.h"
#include "window_fixture.h"

namespace {

using Row = Vantrel::HotkeyRow;
// Upper limit of a wait in milliseconds. The waits end as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int patience_ms = 20000;

constexpr Row all_rows[] = {Row::Split, Row::Reset, Row::SkipSplit, Row::UndoSplit, Row::Pause};

// What belongs to one row, as pointers into the window. They own nothing and are valid only as
// long as that window lives, so the tests fetch them anew through widgets() instead of keeping
// them.
struct RowWidgets {
    QLineEdit* field;
    QPushButton* button;
    const std::optional<platform::Keyboard::Registration>* registration;
    const std::optional<QString>* previous_key;
};

// Maps a row to its widgets and its record. The addresses of registration and key are used after
// this function has returned, so it relies on registeredHotkey() giving a reference to the
// window's own record, not a copy.
RowWidgets widgets(const Vantrel& window, Row row)
{
    const Ui_MainWindow& form = window.form();
    const Vantrel::RegisteredHotkey& hotkey = window.registeredHotkey(row);
    switch (row) {
    case Row::Split:
        return {form.splitLineEdit, form.setsplithotkeyButton, &hotkey.registration, &hotkey.key};
    case Row::Reset:
        return {form.resetLineEdit, form.setresethotkeyButton, &hotkey.registration, &hotkey.key};
    case Row::SkipSplit:
        return {form.skipsplitLineEdit, form.setskipsplithotkeyButton, &hotkey.registration, &hotkey.key};
    case Row::UndoSplit:
        return {form.undosplitLineEdit, form.setundosplithotkeyButton, &hotkey.registration, &hotkey.key};
    // Pause leaves the switch for the return below, which gives the function a return on every
    // path. With no default label, the compiler can warn about a row that has no case.
    case Row::Pause:
        break;
    }
    return {form.pausehotkeyLineEdit, form.setpausehotkeyButton, &hotkey.registration, &hotkey.key};
}

std::vector<QPushButton*> setHotkeyButtons(Vantrel& window)
{
    std::vector<QPushButton*> buttons;
    for (Row row : all_rows)
        buttons.push_back(widgets(window, row).button);
    return buttons;
}

// Drives the rows as a user would: click() starts an assignment, press() supplies the key and
// waits for the end, and assign() does both. The tests then compare the field, the window's record
// and the fake keyboard's registrations, which have to agree.
class HotkeyRowsTest : public WindowFixture {
protected:
    // Clicks the row's Set Hotkey button; the assignment then waits for a key.
    void click(Row row) { widgets(*window, row).button->click(); }

    // Lets the waiting assignment read `name` and waits until it has ended.
    void press(const std::string& name)
    {
        keyboard->queueReadKey(name);
        waitForIdle();
    }

    // Returns when the assignment has ended, whether the key was taken or refused, so callers have
    // to check the outcome themselves.
    void assign(Row row, const std::string& name)
    {
        click(row);
        press(name);
    }

    // The start button is disabled while an assignment waits and enabled when it ends, so it
    // serves as the sign of the end. qWaitFor keeps processing events, which lets the result reach
    // the window meanwhile.
    void waitForIdle()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->form().startsplitterButton->isEnabled(); }, patience_ms));
    }

    // Sorted, so that comparisons don't depend on the order in which the keyboard lists its
    // registrations.
    std::vector<std::string> registered() const
    {
        auto names = keyboard->registeredNames();
        std::sort(names.begin(), names.end());
        return names;
    }

    QString field(Row row) { return widgets(*window, row).field->text(); }

};

TEST_F(HotkeyRowsTest, ButtonsWhileWaitingAndAfterwards)
{
    for (Row row : all_rows) {
        SCOPED_TRACE(testing::Message() << "row " << int(row));
        // No key has been queued yet, so the assignment stays waiting while the buttons are
        // checked.
        click(row);
        EXPECT_FALSE(window->form().startsplitterButton->isEnabled());
        for (QPushButton* button : setHotkeyButtons(*window)) {
            EXPECT_FALSE(button->isEnabled());
            // All five buttons are disabled, but only the clicked one changes its caption.
            EXPECT_EQ(button->text(), button == widgets(*window, row).button ? "Press a key.." : "Set Hotkey");
        }
        // A refused key ends the assignment the same way as an accepted one.
        press(row == Row::Pause ? std::string("ctrl+p") : std::string(1, 'f') += std::to_string(int(row) + 1));
        EXPECT_TRUE(window->form().startsplitterButton->isEnabled());
        for (QPushButton* button : setHotkeyButtons(*window)) {
            EXPECT_TRUE(button->isEnabled());
            EXPECT_EQ(button->text(), "Set Hotkey");
        }
    }
    // The first four rows were given f1 to f4, for example "f" and 0 + 1 for Split. Pause was
    // given ctrl+p, a combination, which must leave no registration behind.
    EXPECT_EQ(registered(), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
}

TEST_F(HotkeyRowsTest, AssignedKeyIsShownRegisteredAndRemembered)
{
    assign(Row::Split, "num 5");
    EXPECT_EQ(field(Row::Split), "num 5");
    // Comparing the whole list also shows that nothing else was registered.
    EXPECT_EQ(registered(), std::vector<std::string>{"num 5"});
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::Split).key, QString("num 5"));
    EXPECT_TRUE(window->registeredHotkey(Vantrel::HotkeyRow::Split).registration.has_value());

    // A new key replaces the old registration.
    assign(Row::Split, "page up");
    EXPECT_EQ(field(Row::Split), "page up");
    // "num 5" must be gone: with both keys registered, the old one would still trigger the row.
    EXPECT_EQ(registered(), std::vector<std::string>{"page up"});
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::Split).key, QString("page up"));
}

// One refused key: what describes the case and also becomes part of the test's name, row is the
// row that is assigned and key is what it reads.
struct RefusalCase {
    const char* what;
    Row row;
    const char* key;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failing parameter in
// place of its raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what << " (" << c.key << ")"; }

class HotkeyRefusalTest : public HotkeyRowsTest, public ::testing::WithParamInterface<RefusalCase> {};

// Split has "f1" and Reset has "f2"; the case's key is refused for its row,
// which keeps its text and works with its previous key.
TEST_P(HotkeyRefusalTest, RowKeepsItsKeyAndRegistration)
{
    assign(Row::Split, "f1");
    assign(Row::Reset, "f2");
    const RefusalCase& c = GetParam();
    const QString text_before = field(c.row);
    // A copy of the key, not the pointer: the pointer leads to the window's live record, which the
    // assignment could change before the comparison.
    const auto previous_before = *widgets(*window, c.row).previous_key;

    assign(c.row, c.key);

    EXPECT_EQ(field(c.row), text_before);
    EXPECT_EQ(*widgets(*window, c.row).previous_key, previous_before);
    // The same list holds for each case, since a refusal neither adds the new key nor removes one
    // of the two existing ones.
    EXPECT_EQ(registered(), (std::vector<std::string>{"f1", "f2"}));
    // Split and Reset must still hold a registration, while SkipSplit and Pause, which had no key
    // before, must still have none.
    EXPECT_EQ(widgets(*window, c.row).registration->has_value(), previous_before.has_value());
}

INSTANTIATE_TEST_SUITE_P(Refusals, HotkeyRefusalTest,
                         ::testing::Values(RefusalCase{"another row's key", Row::Split, "f2"},
                                           RefusalCase{"its own key", Row::Split, "f1"},
                                           RefusalCase{"a combination", Row::Split, "ctrl+shift+f1"},
                                           RefusalCase{"a chord of modifiers", Row::Reset, "ctrl+shift"},
                                           RefusalCase{"a key of another row, to an empty row", Row::SkipSplit, "f1"},
                                           RefusalCase{"a combination, to an empty row", Row::Pause, "alt+a"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters are replaced: "another row's key" becomes
                             // another_row_s_key. Two descriptions that end up the same would
                             // clash.
                             std::string name = info.param.what;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST_F(HotkeyRowsTest, KeyThatCannotBeRegisteredLeavesTheRowAsItWas)
{
    assign(Row::UndoSplit, "f7");
    // Makes the fake reject this name on registration. The key itself is a plain one that no row
    // holds, so the failure comes from the keyboard and not from the window's own checks.
    keyboard->refuseName("f8");
    assign(Row::UndoSplit, "f8");
    EXPECT_EQ(field(Row::UndoSplit), "f7");
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::UndoSplit).key, QString("f7"));
    // f7 must be registered after the failed attempt, not merely shown in the field.
    EXPECT_EQ(registered(), std::vector<std::string>{"f7"});
}

TEST_F(HotkeyRowsTest, FailedReadEndsTheAssignmentWithTheRowUnchanged)
{
    assign(Row::Pause, "f12");
    click(Row::Pause);
    // Ends the waiting read without a key. The assignment still has to finish and enable the
    // buttons, or waitForIdle() runs into its limit.
    keyboard->cancelReads();
    waitForIdle();
    EXPECT_EQ(field(Row::Pause), "f12");
    EXPECT_EQ(registered(), std::vector<std::string>{"f12"});
    for (QPushButton* button : setHotkeyButtons(*window))
        EXPECT_EQ(button->text(), "Set Hotkey");
}

TEST_F(HotkeyRowsTest, PressesReachTheirSignalsOnTheGuiThread)
{
    const std::pair<Row, std::string> keys[] = {
        {Row::Split, "f1"}, {Row::Reset, "f2"}, {Row::SkipSplit, "f3"}, {Row::UndoSplit, "f4"}, {Row::Pause, "f5"}};
    for (const auto& [row, key] : keys)
        assign(row, key);

    // The spies are attached after the assignments, so they count only the presses below.
    QSignalSpy split(window.get(), &Vantrel::startSplitterSignal);
    QSignalSpy reset(window.get(), &Vantrel::resetSignal);
    QSignalSpy skip(window.get(), &Vantrel::skipSplitSignal);
    QSignalSpy undo(window.get(), &Vantrel::undoSplitSignal);
    QSignalSpy pause(window.get(), &Vantrel::pauseSignal);
    std::vector<Qt::HANDLE> threads;
    // With the window as context, an emission from another thread is queued to the window's
    // thread. The vector is therefore written only there and needs no lock.
    QObject::connect(window.get(), &Vantrel::skipSplitSignal, window.get(),
                     [&] { threads.push_back(QThread::currentThreadId()); });

    // The facility calls the callbacks on a thread of its own.
    std::thread facility([&] {
        // f3 comes twice, hence the count of 2 for skip below. f6 belongs to no row and must not
        // add to a count.
        for (const char* key : {"f1", "f2", "f3", "f3", "f4", "f5", "f6"})
            keyboard->press(key);
    });
    // The GUI thread is blocked until the presses are done, so a callback that waited for the GUI
    // thread would hang here.
    facility.join();

    // Queued calls are delivered only while events are processed, which this wait does. At least
    // one entry is also needed for threads.front() below.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !threads.empty(); }, patience_ms));
    EXPECT_EQ(split.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(skip.count(), 2);
    EXPECT_EQ(undo.count(), 1);
    EXPECT_EQ(pause.count(), 1);
    EXPECT_EQ(threads.front(), QThread::currentThreadId()) << "a row's request ran outside the GUI thread";
}

TEST_F(HotkeyRowsTest, SettingsLoadWhileWaitingLeavesOneRegistrationPerRow)
{
    assign(Row::Split, "f1");
    window->haveSettingsChanged();  // takes the window's settings into current_save_settings
    SettingsList settings = window->getSaveSettingsValues().toList();
    // Checked before the list is indexed with SPLIT_KEY.
    ASSERT_EQ(settings.size(), std::size_t(SETTINGS_COUNT));
    // The file differs from the window in this key: the row holds f1, the file f2.
    settings[SPLIT_KEY] = QStringLiteral("f2");
    QFile file(work_dir.filePath("keys.pkl"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(write_settings(settings));
    // Flushes the data, so that loadSettings() finds the complete file.
    file.close();

    // From here the assignment is waiting, and the load below happens in the middle of it. The
    // dialog's answer has to be queued before loadSettings(), which opens the dialog.
    click(Row::Split);
    modals.answerNextFileDialog(file.fileName());
    window->loadSettings();
    ASSERT_EQ(field(Row::Split), "f2");
    press("f2");  // refused: a field shows it already
    EXPECT_EQ(field(Row::Split), "f2");
    // One entry shows both that the load removed f1 and that the late key press did not register
    // f2 a second time.
    EXPECT_EQ(registered(), std::vector<std::string>{"f2"});
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::Split).key, QString("f2"));
}

// Hands every call on to a keyboard it shares with the test, which can then
// outlive the window.
class SharedKeyboard final : public platform::Keyboard {
public:
    explicit SharedKeyboard(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) {}

    std::optional<Registration> registerHotkey(const std::string& keyName, Callback callback) override
    {
        return keyboard_->registerHotkey(keyName, std::move(callback));
    }
    bool removeHotkey(Registration registration) override { return keyboard_->removeHotkey(registration); }
    std::optional<std::string> readNextHotkey() override { return keyboard_->readNextHotkey(); }
    void cancelReads() override { keyboard_->cancelReads(); }
    bool sendKey(const std::string& keyName) override { return keyboard_->sendKey(keyName); }

private:
    // A share, not sole ownership: when the window destroys its SharedKeyboard, the FakeKeyboard
    // lives on through the test's own pointer.
    std::shared_ptr<FakeKeyboard> keyboard_;
};

TEST_F(HotkeyRowsTest, ClosingTheWindowWhileAnAssignmentWaitsEndsTheRead)
{
    // Closing the window blocks for good if it leaves the read waiting. The
    // keyboard outlives the window here, so that a watchdog can end such a
    // read itself after a while and the test fails instead of hanging.
    const auto shared = std::make_shared<FakeKeyboard>();
    window = std::make_unique<Vantrel>(
        Platform{std::make_unique<FakeWindowSystem>(), std::make_unique<SharedKeyboard>(shared)});
    // Points the fixture's helpers at the keyboard that the new window uses.
    keyboard = shared.get();
    click(Row::Reset);
    // Makes sure that an assignment is under way; without one, closing the window would prove
    // nothing.
    ASSERT_EQ(widgets(*window, Row::Reset).button->text(), "Press a key..");

    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool rescued = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, so false means that the full time passed without
        // the window having closed. The predicate also covers a spurious wake-up and a close that
        // happens before the wait begins.
        if (!changed.wait_for(lock, std::chrono::milliseconds(patience_ms), [&] { return closed; })) {
            rescued = true;
            shared->cancelReads();
        }
    });
    // The step under test. It runs on this thread, so only the watchdog can end a read that blocks
    // it.
    window.reset();
    {
        // The inner scope gives the mutex back before the join. The watchdog needs it to wake up,
        // so joining with the lock held would never end.
        std::lock_guard lock(mutex);
        closed = true;
    }
    changed.notify_all();
    // A thread must be joined before it is destroyed. The join also makes it valid to read rescued
    // below without the lock.
    watchdog.join();
    EXPECT_FALSE(rescued) << "closing the window left the assignment's read waiting";
}

}  // namespace

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
