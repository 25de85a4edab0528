// Settings persistence through the main window: the start-up load from the
// working directory, loading into every control and hotkey, change tracking,
// Save and Save As through Qt's own file dialog, the close question and a
// save that fails.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "Vantrel.h"
#include "message_texts.h"
#include "window_test_main.h"
#include "special_files.h"
#include "window_fixture.h"

namespace {

// Answers the modal dialogs the window opens, in order, and records them.
class ModalAnswers : public QObject {
public:
    // A scripted answer for one dialog. Button uses the button field and ChooseFile uses path; the
    // other two kinds need neither, so the helpers below fill the unused fields with NoButton or
    // an empty string.
    struct Answer {
        enum Kind { Button, Escape, ChooseFile, CancelChooser } kind;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QString path;
    };
    // What one dialog showed at the moment it was found. File dialogs leave text empty and message
    // boxes leave nameFilters empty, so a test checks isFileDialog or the title to tell which of
    // the two it got.
    struct Seen {
        bool isFileDialog = false;
        QString title;
        QString text;
        QStringList nameFilters;
        bool mainWindowVisible = false;
    };

    // Polling works because a modal dialog runs its own nested event loop, in which this timer
    // goes on firing. The test itself is blocked inside the call that opened the dialog, so the
    // answer has to come from the timer.
    ModalAnswers()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalAnswers::poll);
        timer_.start(10);
    }

    // These four queue an answer and return at once. They must be called before the action that
    // opens the dialog, and in the order in which the dialogs will appear, since poll() hands them
    // out first in, first out.
    void button(QMessageBox::StandardButton b) { answers_.push_back({Answer::Button, b, {}}); }
    void escape() { answers_.push_back({Answer::Escape, QMessageBox::NoButton, {}}); }
    void chooseFile(const QString& path) { answers_.push_back({Answer::ChooseFile, QMessageBox::NoButton, path}); }
    void cancelChooser() { answers_.push_back({Answer::CancelChooser, QMessageBox::NoButton, {}}); }

    const std::vector<Seen>& seen() const { return seen_; }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const Seen& s : seen_)
            out.push_back(s.isFileDialog ? QStringLiteral("[file dialog] ") + s.title : s.text);
        return out;
    }
    // Forgets the recorded dialogs but leaves queued answers in place. An answer that no dialog
    // has taken yet therefore goes to the next one that opens, even after a clear().
    void clear() { seen_.clear(); }
    // True once each queued answer has been taken by a dialog. A remaining answer means that an
    // expected dialog did not open. An answer counts as taken even if its kind did not suit the
    // dialog.
    bool allAnswered() const { return answers_.empty(); }

private:
    // Handles at most one dialog per tick: it finds the active modal widget, records it, takes the
    // next answer and carries it out. Dialogs with no answer, or an unsuitable one, get a default
    // that closes them, so a surprise dialog shows up as a wrong count in seen() and does not hang
    // the test.
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog may still be the active modal widget on a later tick. Without the lookup in
        // handled_ it would be recorded twice and would use up the answer meant for the next
        // dialog.
        if (!modal || std::find(handled_.begin(), handled_.end(), modal) != handled_.end())
            return;
        handled_.push_back(modal);

        Seen s;
        // Looks for a visible main window among all top-level widgets, so that a test can tell
        // whether a box came up before the window was shown.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<Vantrel*>(w) && w->isVisible())
                s.mainWindowVisible = true;
        s.title = modal->windowTitle();

        std::optional<Answer> answer;
        // Each newly found modal widget uses up one answer, whether or not the kind fits. With an
        // empty queue the answer stays unset and the defaults below apply, which is how error
        // boxes get their OK without being scripted.
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }

        // The record is stored before the dialog is accepted or rejected, so it holds the state in
        // which the user would have met it.
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            s.isFileDialog = true;
            s.nameFilters = dialog->nameFilters();
            seen_.push_back(s);
            if (answer && answer->kind == Answer::ChooseFile) {
                // Typed in full into the name field, as a user may do.
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(answer->path);
                else
                    dialog->selectFile(answer->path);
                // accept() is a protected slot of QFileDialog, so it cannot be called directly
                // from here; invoking it by name through the meta-object system reaches it.
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                // Reached for CancelChooser, for an empty queue and for an answer that was meant
                // for a message box: the chooser counts as cancelled in each of these cases.
                dialog->reject();
            }
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s.text = box->text();
            seen_.push_back(s);
            // The requested button is clicked if the box has it. Otherwise the chain falls
            // through: a box with one button gets that button clicked, and a box with several gets
            // Escape, so a question is never answered Yes or No by default.
            if (answer && answer->kind == Answer::Button && box->button(answer->button)) {
                box->button(answer->button)->click();
            } else if (answer && answer->kind == Answer::Escape) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (box->buttons().size() == 1) {
                box->buttons().first()->click();  // an error box: OK
            } else {
                QTest::keyClick(box, Qt::Key_Escape);
            }
            return;
        }
        // A modal widget that is neither a file dialog nor a message box is closed without being
        // recorded in seen_, though it has used up an answer by now.
        modal->close();
    }

    QTimer timer_;
    std::deque<Answer> answers_;
    std::vector<Seen> seen_;
    // QPointer turns null when its dialog is destroyed. A later dialog that happens to get the
    // same address is then not mistaken for one already handled, as it could be with plain
    // pointers.
    std::vector<QPointer<QWidget>> handled_;
};

// The 20 entries a window without a settings file reports, in file order: folder, threshold,
// comparison index, pause, FPS limit, five hotkeys, X, Y, width, height, window title and five
// check boxes. Whole numbers are spelled qint64 because the tests read them back with
// std::get<qint64>, which needs exactly that alternative.
SettingsList freshSettings()
{
    return SettingsList{QStringLiteral("No Folder Selected"), 0.9, qint64{0}, 10.0, 60.0,
                        QString(), QString(), QString(), QString(), QString(),
                        qint64{0}, qint64{0}, qint64{640}, qint64{480}, QString(),
                        qint64{0}, qint64{0}, qint64{0}, qint64{0}, qint64{0}};
}

// Settings that differ from a fresh window's in every entry.
SettingsList sampleSettings()
{
    return SettingsList{QStringLiteral("C:\\Users\\runner\\splits\\"), 0.85, qint64{2}, 3.5, 120.0,
                        QStringLiteral("f1"), QStringLiteral("f2"), QStringLiteral("f3"), QStringLiteral("f4"), QStringLiteral("f5"),
                        qint64{10}, qint64{20}, qint64{300}, qint64{200}, QStringLiteral("Game – Übersicht"),
                        qint64{1}, qint64{1}, qint64{1}, qint64{1}, qint64{1}};
}

// Turns the 20-entry list into the 18-entry form, which has no pause key and no auto start entry.
// The later index goes first: erasing PAUSE_KEY shifts what follows down by one, and
// AUTO_START_ON_RESET_SETTING would then point at the wrong entry.
SettingsList olderForm(SettingsList s)
{
    s.erase(s.begin() + AUTO_START_ON_RESET_SETTING);
    s.erase(s.begin() + PAUSE_KEY);
    return s;
}

// Replaces an existing file. The data reaches the disk when f is destroyed at the end, so a caller
// can start a window on the file straight away. The ASSERT leaves just this helper: the test is
// marked as failed but the caller carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives an empty array both for a file that cannot be opened and for an empty one. The tests
// compare the result with non-empty bytes or parse it, so a missing file still fails them.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The order of hotkey registration is not part of what the tests promise. Sorting hides it but
// keeps duplicates, so a key registered twice still shows as an extra name.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Exit statuses for closeInEventLoop(). They have to differ from 0, the status of a normal quit,
// and from each other.
constexpr int STILL_RUNNING = 77;
constexpr int NOT_ENDED = 78;

// Closes the window inside a running event loop. Gives the loop's exit
// status: 0 when the window ended the application, STILL_RUNNING when it
// stayed open, NOT_ENDED when it closed without ending the application.
int closeInEventLoop(QWidget& window)
{
    QTimer trigger;
    trigger.setSingleShot(true);
    // close() has to run inside exec(), because an exit request made before the loop starts has no
    // effect. A zero timeout runs it as soon as the loop turns. Any question opens within close(),
    // so by the next line it has been answered, and a window that is still visible means the close
    // was refused.
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        window.close();
        if (window.isVisible())
            QCoreApplication::exit(STILL_RUNNING);
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // Reached when the window closed but nothing ended the loop, or when something blocks in a
    // nested loop. The 20 seconds turn a hang into a status that the caller's comparison reports.
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(NOT_ENDED); });
    trigger.start(0);
    giveUp.start(20000);
    return QApplication::exec();
}

// The window is started by each test (start()), after it has put the files
// the start-up load is to find into the working folder.
class SettingsWindow : public WindowFixture {
protected:
    // With Qt's default, hiding the last window would quit the loop with status 0 by itself, and
    // closeInEventLoop() could not tell that from a window that ends the application on purpose.
    // Hence the switch at the end.
    void SetUp() override
    {
        ASSERT_TRUE(work_dir.isValid());
        // ModalAnswers answers and records this file's boxes, the start-up
        // box included, and whether they came before the window showed.
        modals.setEnabled(false);
        // Only the window's own close handling may end the event loop.
        qApp->setQuitOnLastWindowClosed(false);
    }

    // The start-up load and any box it raises are over when startWindow() returns; show() comes
    // after that, as it would for a user. Files that the load is to find must be written before
    // this call, and files that it must not find after it.
    void start()
    {
        startWindow();
        window->show();
    }

    // Gives the full path in the working folder. The start-up load records the bare name, such as
    // "run.pkl", while a file picked in the chooser is recorded by its full path, so expectations
    // differ between the two.
    QString path(const QString& name) const { return work_dir.filePath(name); }

    int closeWindow() { return closeInEventLoop(*window); }

    // Not to be confused with the fixture's own modals, which SetUp() turns off so that the two do
    // not compete for the same dialogs.
    ModalAnswers modal;
};

// ---------------------------------------------------------------------------
// Start-up

struct StartupCase {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> files;  // empty name: a folder
    std::optional<QString> message;                     // none: the file loads
};

// The cases mark the edges of the search: the suffix may be in upper case, hidden files do not
// count, and neither does a name that merely contains ".pkl". Exactly one candidate is loaded;
// none or several give a message.
std::vector<StartupCase> startupCases()
{
    const QByteArray sample = write_settings(sampleSettings());
    SettingsList shortList = sampleSettings();
    // Cutting 20 entries to 17 gives a readable file of the length that is reported as an old
    // version. The corrupt case instead cuts the bytes, keeping the first 50, so the file cannot
    // be parsed at all.
    shortList.resize(17);
    return {
        {"no settings file", {{"notes.txt", sample}, {"splits.pkl.bak", sample}}, message_texts::noSettingsFileOnOpenError()},
        {"only a hidden one", {{".hidden.pkl", sample}}, message_texts::noSettingsFileOnOpenError()},
        {"two settings files", {{"a.pkl", sample}, {"b.PKL", sample}}, message_texts::tooManySettingsFilesOnOpenError()},
        {"one among others", {{"Run.PKL", sample}, {".hidden.pkl", sample}, {"notes.txt", sample}}, std::nullopt},
        {"an old version", {{"old.pkl", write_settings(shortList)}}, message_texts::oldVersionSettingsFileError()},
        {"a corrupt file", {{"bad.pkl", sample.left(50)}}, message_texts::invalidSettingsError()},
        {"a folder", {{"folder.pkl/", {}}}, message_texts::noSettingsFileOnOpenError()},
    };
}

TEST_F(SettingsWindow, StartupLoadsTheSingleSettingsFileOrSaysWhyNot)
{
    for (const StartupCase& c : startupCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own empty folder, so files of an earlier case cannot change the count
        // of candidates. The folder is declared before the window and therefore outlives it.
        QTemporaryDir caseDir;
        QDir::setCurrent(caseDir.path());
        // A name that ends in a slash makes a folder: "folder.pkl/" loses its last character and
        // becomes the folder folder.pkl, and the bytes beside it are not used.
        for (const auto& [name, bytes] : c.files) {
            if (name.endsWith(QLatin1Char('/')))
                QDir(caseDir.path()).mkdir(name.chopped(1));
            else
                writeFile(caseDir.filePath(name), bytes);
        }
        modal.clear();
        // The constructor does the start-up load, so its message has been opened, answered and
        // recorded by the time the next line runs.
        Vantrel w(fakePlatform());

        if (c.message) {
            // An ASSERT because the lines below index the first record. It ends the whole test, so
            // the remaining cases do not run; the SCOPED_TRACE names the case that failed.
            ASSERT_EQ(modal.seen().size(), 1u);
            EXPECT_EQ(modal.seen()[0].title, QStringLiteral("Error"));
            EXPECT_EQ(modal.seen()[0].text, *c.message);
            EXPECT_FALSE(modal.seen()[0].mainWindowVisible) << "shown before the window";
            EXPECT_FALSE(w.settingsDocument().last_loaded_settings());
            EXPECT_FALSE(w.settingsDocument().last_successfully_loaded_settings_file_path());
            EXPECT_EQ(w.form().splitimagefolderLineEdit->text(), QStringLiteral("No Folder Selected"));
            EXPECT_EQ(w.form().splitLineEdit->text(), QString());
            EXPECT_EQ(w.form().xSpinBox->value(), 0);
        } else {
            EXPECT_TRUE(modal.seen().empty());
            EXPECT_EQ(w.settingsDocument().last_successfully_loaded_settings_file_path(), QStringLiteral("Run.PKL"));
            EXPECT_EQ(w.form().splitimagefolderLineEdit->text(), QStringLiteral("C:\\Users\\runner\\splits\\"));
        }
        // These two hold whether or not a file was loaded: the start-up mode is over once the
        // window exists, and a load does not count as a save.
        EXPECT_FALSE(w.loadsSettingsOnOpen());
        EXPECT_FALSE(w.settingsDocument().last_saved_settings());
    }
}

// Only regular files, links followed, are settings files. A FIFO named
// "x.pkl" must not make the window wait for a writer before it shows.
TEST_F(SettingsWindow, StartupCountsOnlyRegularFilesAsSettingsFiles)
{
    const QByteArray sample = write_settings(sampleSettings());
    // Both names are relative to the current folder, so the links can be made only after the
    // case's folder has become current. That is why each arrange function runs after setCurrent()
    // and not while the table is built.
    const auto link = [](const char* target, const char* name) {
        ASSERT_EQ(::symlink(target, name), 0) << name;
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::optional<QString> message;  // none: Run.PKL loads
    } cases[] = {
        {"a FIFO alone", [] { ASSERT_TRUE(makeFifo(QStringLiteral("a.pkl"))); }, message_texts::noSettingsFileOnOpenError()},
        {"a FIFO beside the file",
         [&] {
             ASSERT_TRUE(makeFifo(QStringLiteral("a.pkl")));
             writeFile(QStringLiteral("Run.PKL"), sample);
         },
         std::nullopt},
        {"a folder beside the file",
         [&] {
             ASSERT_TRUE(QDir().mkdir(QStringLiteral("folder.pkl")));
             writeFile(QStringLiteral("Run.PKL"), sample);
         },
         std::nullopt},
        {"a link to a folder and a dangling link beside the file",
         [&] {
             // Two links that must not count: sub.pkl leads to a folder, and gone.pkl to a name
             // that does not exist. Following a link has to end at a regular file for it to be a
             // candidate.
             ASSERT_TRUE(QDir().mkdir(QStringLiteral("sub")));
             link("sub", "sub.pkl");
             link("gone", "gone.pkl");
             writeFile(QStringLiteral("Run.PKL"), sample);
         },
         std::nullopt},
        {"a link to a settings file",
         [&] {
             // The target has no .pkl suffix, so the link is the sole candidate. The recorded path
             // is expected to be the link's name, Run.PKL, and not the name of its target.
             writeFile(QStringLiteral("settings.data"), sample);
             link("settings.data", "Run.PKL");
         },
         std::nullopt},
        {"a device beside the file",
         [&] {
             // A device node of our own where the machine lets us make one.
             if (::mknod("null.pkl", S_IFCHR | 0600, makedev(1, 3)) != 0) {
                 // Making a device node usually needs privileges. The FIFO used in its place is
                 // also no regular file, so the expectation stays the same: Run.PKL is the one
                 // that loads.
                 ASSERT_TRUE(makeFifo(QStringLiteral("null.pkl")));
             }
             writeFile(QStringLiteral("Run.PKL"), sample);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        QDir::setCurrent(caseDir.path());
        c.arrange();
        // Opening a FIFO for reading blocks until someone opens it for writing, and here that
        // would happen inside the window's constructor. The watchdog must therefore be in place
        // before the window is made. It is set up just for the cases that contain a.pkl.
        std::optional<FifoWatchdog> watchdog;
        if (QFileInfo(QStringLiteral("a.pkl")).exists())
            watchdog.emplace(caseDir.filePath(QStringLiteral("a.pkl")));
        modal.clear();
        Vantrel w(fakePlatform());
        if (watchdog) {
            EXPECT_FALSE(watchdog->readerSeen()) << "the window opened the FIFO and waited for a writer";
        }
        if (c.message) {
            ASSERT_EQ(modal.seen().size(), 1u);
            EXPECT_EQ(modal.seen()[0].text, *c.message);
            EXPECT_FALSE(w.settingsDocument().last_successfully_loaded_settings_file_path());
        } else {
            EXPECT_TRUE(modal.seen().empty()) << (modal.seen().empty() ? "" : modal.seen()[0].text.toStdString());
            EXPECT_EQ(w.settingsDocument().last_successfully_loaded_settings_file_path(), QStringLiteral("Run.PKL"));
            EXPECT_EQ(w.form().splitimagefolderLineEdit->text(), QStringLiteral("C:\\Users\\runner\\splits\\"));
        }
    }
}

TEST_F(SettingsWindow, StartupLoadAppliesEveryControlMemberAndHotkey)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    // The window has to exist before start(), because the load looks up the saved title among the
    // open windows. The returned handle is compared below with the one the load chose.
    const platform::WindowHandle game = windows->addWindow("Game – Übersicht", {0, 0, 800, 600}, {1, 20}, {798, 575});
    start();
    EXPECT_TRUE(modal.seen().empty());

    EXPECT_EQ(window->form().splitimagefolderLineEdit->text(), QStringLiteral("C:\\Users\\runner\\splits\\"));
    EXPECT_DOUBLE_EQ(window->form().similaritythresholdDoubleSpinBox->value(), 0.85);
    EXPECT_DOUBLE_EQ(window->form().pauseDoubleSpinBox->value(), 3.5);
    EXPECT_DOUBLE_EQ(window->form().fpslimitSpinBox->value(), 120.0);
    // The region fields; rect follows them through the region operations.
    EXPECT_EQ(window->form().xSpinBox->value(), 10);
    EXPECT_EQ(window->form().ySpinBox->value(), 20);
    EXPECT_EQ(window->form().widthSpinBox->value(), 300);
    EXPECT_EQ(window->form().heightSpinBox->value(), 200);
    EXPECT_EQ(window->form().comparisonmethodComboBox->currentIndex(), 2);
    EXPECT_EQ(window->chosenWindow(), game);
    EXPECT_EQ(window->chosenWindowTitle(), QStringLiteral("Game – Übersicht"));
    for (QCheckBox* box : {window->form().custompausetimesCheckBox, window->form().customthresholdsCheckBox,
                           window->form().groupDummySplitsCheckBox, window->form().loopCheckBox, window->form().autostartonresetCheckBox})
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();

    const std::pair<QLineEdit*, QString> keys[] = {
        {window->form().splitLineEdit, "f1"}, {window->form().resetLineEdit, "f2"}, {window->form().skipsplitLineEdit, "f3"},
        {window->form().undosplitLineEdit, "f4"}, {window->form().pausehotkeyLineEdit, "f5"}};
    for (const auto& [field, key] : keys)
        EXPECT_EQ(field->text(), key);
    // Two views of the same hotkeys: the names the keyboard holds, and below them the registration
    // and key that the window keeps for each row. A load that updated one without the other would
    // fail here.
    EXPECT_EQ(sorted(keyboard->registeredNames()), (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}));
    EXPECT_TRUE(window->registeredHotkey(Vantrel::HotkeyRow::Split).registration && window->registeredHotkey(Vantrel::HotkeyRow::Reset).registration && window->registeredHotkey(Vantrel::HotkeyRow::SkipSplit).registration && window->registeredHotkey(Vantrel::HotkeyRow::UndoSplit).registration
                && window->registeredHotkey(Vantrel::HotkeyRow::Pause).registration);
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::Split).key, QStringLiteral("f1"));
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::Pause).key, QStringLiteral("f5"));

    EXPECT_EQ(window->split_image_directory(), QStringLiteral("C:\\Users\\runner\\splits\\"));
    EXPECT_EQ(window->getSaveSettingsValues().fps_limit, 120.0);
    EXPECT_EQ(window->getSaveSettingsValues().loop_setting, 1);
    EXPECT_EQ(window->settingsDocument().last_successfully_loaded_settings_file_path(), QStringLiteral("run.pkl"));
    // Compares the raw list from the file, while the next check compares it with what the fields
    // show now. Together they prove that no field altered a value while taking it over.
    EXPECT_TRUE(settings_equal(window->settingsDocument().last_loaded_settings(), sampleSettings()));
    EXPECT_FALSE(window->haveSettingsChanged());
}

TEST_F(SettingsWindow, RegisteredHotkeysCallTheirRows)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    int starts = 0, resets = 0, skips = 0, undos = 0, pauses = 0;
    // Only count: the run operations are not under test here.
    QObject::disconnect(window.get(), &Vantrel::startSplitterSignal, nullptr, nullptr);
    QObject::disconnect(window.get(), &Vantrel::resetSignal, nullptr, nullptr);
    QObject::disconnect(window.get(), &Vantrel::skipSplitSignal, nullptr, nullptr);
    QObject::disconnect(window.get(), &Vantrel::undoSplitSignal, nullptr, nullptr);
    // The counters are connected after the disconnects above. Those drop every receiver of their
    // signal, so in the other order they would remove the counters too.
    QObject::connect(window.get(), &Vantrel::startSplitterSignal, [&] { ++starts; });
    QObject::connect(window.get(), &Vantrel::resetSignal, [&] { ++resets; });
    QObject::connect(window.get(), &Vantrel::skipSplitSignal, [&] { ++skips; });
    QObject::connect(window.get(), &Vantrel::undoSplitSignal, [&] { ++undos; });
    QObject::connect(window.get(), &Vantrel::pauseSignal, [&] { ++pauses; });
    // f2 is pressed twice so that the expected counts are not all equal; a reset key wired to
    // another row would then give a wrong number.
    for (const char* key : {"f1", "f2", "f2", "f3", "f4", "f5"})
        keyboard->press(key);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(skips, 1);
    EXPECT_EQ(undos, 1);
    EXPECT_EQ(pauses, 1);
}

TEST_F(SettingsWindow, LoadingTwiceRegistersEveryHotkeyOnce)
{
    // The saved window is open, so the live view that every load refreshes
    // finds it and shows no message between the loads.
    windows->addWindow("Game – Übersicht", {0, 0, 800, 600}, {1, 20}, {798, 575});
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    // The region fields change in the order X, Y, Width, Height, each
    // announcing its change so that the capture rectangle follows it.
    for (QSpinBox* box : {window->form().xSpinBox, window->form().ySpinBox, window->form().widthSpinBox, window->form().heightSpinBox})
        box->setValue(7);
    // A spin box announces a change only if its value really changes. After start-up the fields
    // already hold 10, 20, 300 and 200, so loading the same file again would be silent; the 7 set
    // above differs from all four. The recording starts after that step and so holds just the
    // changes made by the load.
    std::vector<QString> changed;
    for (QSpinBox* box : {window->form().xSpinBox, window->form().ySpinBox, window->form().widthSpinBox, window->form().heightSpinBox})
        QObject::connect(box, &QSpinBox::valueChanged, [&changed, box] { changed.push_back(box->objectName()); });
    modal.chooseFile(path("run.pkl"));
    window->loadSettings();
    EXPECT_EQ(changed, (std::vector<QString>{"xSpinBox", "ySpinBox", "widthSpinBox", "heightSpinBox"}));
    // The second load goes through the menu action, which has to lead to the same chooser. It is
    // also the third load of the file, counting start-up.
    modal.chooseFile(path("run.pkl"));
    window->form().actionLoad_Settings->trigger();
    ASSERT_EQ(modal.seen().size(), 2u);
    EXPECT_TRUE(modal.seen()[0].isFileDialog);
    EXPECT_EQ(modal.seen()[0].title, QStringLiteral("Load Settings"));
    EXPECT_EQ(modal.seen()[0].nameFilters, QStringList{QStringLiteral("PKL (*.pkl)")});
    // Exactly five names after three loads: a load that registered a key without first releasing
    // the old registration would leave its name in the list twice.
    EXPECT_EQ(sorted(keyboard->registeredNames()), (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}));
    EXPECT_EQ(window->settingsDocument().last_successfully_loaded_settings_file_path(), path("run.pkl"));
}

TEST_F(SettingsWindow, CancelledLoadChangesNothing)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    // 99 differs from the 10 in the file, so a load that went ahead despite the cancelled chooser
    // would be noticed.
    window->form().xSpinBox->setValue(99);
    modal.cancelChooser();
    window->loadSettings();
    EXPECT_EQ(window->form().xSpinBox->value(), 99);
    EXPECT_EQ(window->settingsDocument().last_successfully_loaded_settings_file_path(), QStringLiteral("run.pkl"));
}

TEST_F(SettingsWindow, OlderFormEmptiesThePauseKeyAndCountsAsChanged)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    SettingsList older = olderForm(sampleSettings());
    // With this the file covers both ways to have no key: the pause key is missing from the list,
    // and the split key is present but empty. Both must end with the hotkey removed.
    older[SPLIT_KEY] = QString();  // an empty split key removes the split hotkey
    start();
    ASSERT_TRUE(window->registeredHotkey(Vantrel::HotkeyRow::Pause).registration);
    // Written after start(), since two .pkl files in the folder would make the start-up load
    // refuse both. The tests below that load a second file follow the same order.
    writeFile(path("older.pkl"), write_settings(older));

    modal.chooseFile(path("older.pkl"));
    window->loadSettings();
    EXPECT_EQ(window->form().pausehotkeyLineEdit->text(), QString());
    EXPECT_EQ(window->form().splitLineEdit->text(), QString());
    EXPECT_FALSE(window->registeredHotkey(Vantrel::HotkeyRow::Pause).registration);
    EXPECT_FALSE(window->registeredHotkey(Vantrel::HotkeyRow::Split).registration);
    // The check box whose entry is missing is cleared, although it was set before the load. The
    // loop box stays set, which shows that the remaining entries still reach their own controls
    // after the list has become shorter.
    EXPECT_FALSE(window->form().autostartonresetCheckBox->isChecked());
    EXPECT_TRUE(window->form().loopCheckBox->isChecked());
    EXPECT_EQ(sorted(keyboard->registeredNames()), (std::vector<std::string>{"f2", "f3", "f4"}));
    // Keys that could not be registered keep their previous key.
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::Pause).key, QStringLiteral("f5"));
    EXPECT_EQ(window->registeredHotkey(Vantrel::HotkeyRow::Split).key, QStringLiteral("f1"));
    // The loaded list is kept in its 18-entry form. The window's own settings have 20 entries, so
    // the two differ and the window counts as changed right after the load.
    EXPECT_EQ(window->settingsDocument().last_loaded_settings()->size(), 18u);
    EXPECT_TRUE(window->haveSettingsChanged());
}

TEST_F(SettingsWindow, RefusedKeyNameIsShownButNotRegistered)
{
    SettingsList s = sampleSettings();
    s[RESET_KEY] = QStringLiteral("no such key");
    writeFile(path("run.pkl"), write_settings(s));
    // The refusal must be set up before start(), because the start-up load is what tries to
    // register the key.
    keyboard->refuseName("no such key");
    start();
    EXPECT_TRUE(modal.seen().empty());
    EXPECT_EQ(window->form().resetLineEdit->text(), QStringLiteral("no such key"));
    EXPECT_FALSE(window->registeredHotkey(Vantrel::HotkeyRow::Reset).registration);
    // Empty here because this row has never had a successful registration. A row that had one
    // keeps its last key even after the registration is gone, as the older-form test shows.
    EXPECT_FALSE(window->registeredHotkey(Vantrel::HotkeyRow::Reset).key);
    EXPECT_EQ(sorted(keyboard->registeredNames()), (std::vector<std::string>{"f1", "f3", "f4", "f5"}));
}

TEST_F(SettingsWindow, ValuesOutsideTheFieldsAreBroughtIntoRange)
{
    SettingsList s = sampleSettings();
    // Each value tests one limit of its field: 0.123456 is rounded to 0.12, an FPS limit of 10
    // rises to 30, X of -5 becomes 0 and a width of 0 becomes 1.
    s[SIMILARITY_THRESHOLD] = 0.123456;
    s[FPS_LIMIT] = qint64{10};  // an integer where a float is expected
    s[X] = qint64{-5};
    s[WIDTH] = qint64{0};
    // The loop box is set for a stored 1 and for no other number. A 2 therefore leaves it clear,
    // and the settings read back from the fields report 0.
    s[LOOP_SETTING] = qint64{2};  // checked only for 1
    s[HWND_TITLE] = QStringLiteral("no such window");
    writeFile(path("run.pkl"), write_settings(s));
    start();
    EXPECT_DOUBLE_EQ(window->form().similaritythresholdDoubleSpinBox->value(), 0.12);
    EXPECT_DOUBLE_EQ(window->form().fpslimitSpinBox->value(), 30.0);
    EXPECT_EQ(window->form().xSpinBox->value(), 0);
    EXPECT_EQ(window->form().widthSpinBox->value(), 1);
    EXPECT_FALSE(window->form().loopCheckBox->isChecked());
    EXPECT_EQ(window->chosenWindow(), 0u);
    // The settings are what the fields show: a save writes the values brought
    // into range, so they differ from the file's.
    EXPECT_DOUBLE_EQ(window->getSaveSettingsValues().similarity_threshold, 0.12);
    EXPECT_EQ(window->getSaveSettingsValues().fps_limit, 30.0);
    EXPECT_EQ(window->getSaveSettingsValues().loop_setting, 0);
    EXPECT_TRUE(window->haveSettingsChanged());
}

TEST_F(SettingsWindow, InvalidLoadLeavesEverythingAsItWas)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    // Built from the fresh settings so that nearly every entry differs from what the window shows.
    // If even part of the file were applied before it was refused, the split key, for example,
    // would turn from "f1" to empty.
    SettingsList s = freshSettings();
    // One past the 2 that the sample file loads successfully; a file with this index is refused as
    // a whole and not brought into range as the spin box values are.
    s[COMPARISON_INDEX] = qint64{3};
    writeFile(path("bad.pkl"), write_settings(s));
    s.resize(19, qint64{0});
    writeFile(path("nineteen.pkl"), write_settings(s));
    for (const char* name : {"bad.pkl", "nineteen.pkl"}) {
        modal.clear();
        modal.chooseFile(path(name));
        window->loadSettings();
        // Two dialogs per file: the chooser, which takes the queued path, and then the error box,
        // which finds no answer waiting and gets its single button clicked.
        ASSERT_EQ(modal.seen().size(), 2u) << name;
        EXPECT_EQ(modal.seen()[1].text, message_texts::invalidSettingsError()) << name;
        EXPECT_EQ(window->form().splitLineEdit->text(), QStringLiteral("f1"));
        EXPECT_EQ(window->form().comparisonmethodComboBox->currentIndex(), 2);
        EXPECT_EQ(window->settingsDocument().last_successfully_loaded_settings_file_path(), QStringLiteral("run.pkl"));
        EXPECT_TRUE(settings_equal(window->settingsDocument().last_loaded_settings(), sampleSettings()));
        EXPECT_EQ(keyboard->registeredNames().size(), 5u);
    }
}

// ---------------------------------------------------------------------------
// Change tracking

TEST_F(SettingsWindow, ChangingAFieldAndChangingItBackCountsAsUnchanged)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    EXPECT_FALSE(window->haveSettingsChanged());
    // Change tracking compares current values with the loaded ones and keeps no "was edited" flag:
    // 3.5 to 4.0 counts as a change, and going back to 3.5 removes it. The same is tried with a
    // check box and a hotkey field.
    window->form().pauseDoubleSpinBox->setValue(4.0);
    EXPECT_TRUE(window->haveSettingsChanged());
    window->form().pauseDoubleSpinBox->setValue(3.5);
    EXPECT_FALSE(window->haveSettingsChanged());
    window->form().loopCheckBox->setChecked(false);
    EXPECT_TRUE(window->haveSettingsChanged());
    window->form().loopCheckBox->setChecked(true);
    window->form().splitLineEdit->setText(QStringLiteral("f9"));
    EXPECT_TRUE(window->haveSettingsChanged());
    window->form().splitLineEdit->setText(QStringLiteral("f1"));
    EXPECT_FALSE(window->haveSettingsChanged());
    EXPECT_TRUE(settings_equal(window->getSaveSettingsValues().toList(), sampleSettings()));
}

TEST_F(SettingsWindow, FreshWindowCountsAsChangedUntilSaved)
{
    start();
    // Nothing has been loaded or saved, so there is nothing to compare with, and even untouched
    // defaults count as changed. The save below supplies the list to compare against.
    EXPECT_TRUE(window->haveSettingsChanged());
    EXPECT_TRUE(settings_equal(window->getSaveSettingsValues().toList(), freshSettings()));
    modal.chooseFile(path("fresh.pkl"));
    window->saveSettings();
    EXPECT_FALSE(window->haveSettingsChanged());
    // The file a fresh window saves, byte for byte.
    EXPECT_EQ(readFile(path("fresh.pkl")), write_settings(freshSettings()));
    // The comparison above uses the same writer on both sides and would not notice if the format
    // itself changed. The fixed size of 99 bytes guards against that.
    EXPECT_EQ(readFile(path("fresh.pkl")).size(), 99);
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(SettingsWindow, SaveWithoutCurrentFileAsksThenWritesThereWithoutAsking)
{
    start();
    // Drops the start-up message about the missing settings file, so that the counts below cover
    // just the dialogs of this test.
    modal.clear();
    window->form().xSpinBox->setValue(42);
    modal.chooseFile(path("chosen.pkl"));
    window->form().actionSave_Settings->trigger();
    ASSERT_EQ(modal.seen().size(), 1u);
    EXPECT_TRUE(modal.seen()[0].isFileDialog);
    EXPECT_EQ(modal.seen()[0].title, QStringLiteral("Save Settings As"));
    EXPECT_EQ(modal.seen()[0].nameFilters, QStringList{QStringLiteral("PKL (*.pkl)")});
    EXPECT_EQ(window->settingsDocument().last_successfully_loaded_settings_file_path(), path("chosen.pkl"));
    SettingsReadResult saved = read_settings(readFile(path("chosen.pkl")));
    ASSERT_EQ(saved.outcome, SettingsOutcome::Settings);
    EXPECT_EQ(std::get<qint64>(saved.settings[X]), 42);

    window->form().xSpinBox->setValue(43);
    // No answer is queued this time. If a chooser opened it would be cancelled and recorded, and
    // both the count and the value read back, 43, would be wrong.
    window->form().actionSave_Settings->trigger();
    EXPECT_EQ(modal.seen().size(), 1u) << "no second chooser";
    saved = read_settings(readFile(path("chosen.pkl")));
    EXPECT_EQ(std::get<qint64>(saved.settings[X]), 43);
    EXPECT_FALSE(window->haveSettingsChanged());
}

TEST_F(SettingsWindow, SaveAsAddsNoExtensionAndCancelChangesNothing)
{
    start();
    modal.cancelChooser();
    window->saveSettingsAs();
    EXPECT_FALSE(window->settingsDocument().last_successfully_loaded_settings_file_path());
    EXPECT_FALSE(window->settingsDocument().last_saved_settings());
    // The listing is of the whole folder, so a cancelled chooser may not leave an empty or partly
    // written file behind under any visible name.
    EXPECT_TRUE(QDir(work_dir.path()).entryList(QDir::Files).isEmpty());

    // The name has no suffix and must be used exactly as typed. It is also taken over as the
    // current file, which the cancelled attempt above must not have done.
    modal.chooseFile(path("plain"));
    window->form().actionSave_Settings_As->trigger();
    EXPECT_TRUE(QFile::exists(path("plain")));
    EXPECT_EQ(window->settingsDocument().last_successfully_loaded_settings_file_path(), path("plain"));
}

TEST_F(SettingsWindow, SavedFileLoadsBackIntoAFreshWindow)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    window->form().comparisonmethodComboBox->setCurrentIndex(1);
    window->form().customthresholdsCheckBox->setChecked(false);
    // run.pkl is the current file since the start-up load, so this save opens no chooser and
    // overwrites it in place.
    window->saveSettings();
    // The first window is gone before the second is made, so whatever the second one shows can
    // only have come from the file.
    window.reset();

    modal.clear();
    Vantrel second(fakePlatform());
    EXPECT_TRUE(modal.seen().empty());
    EXPECT_EQ(second.form().comparisonmethodComboBox->currentIndex(), 1);
    EXPECT_FALSE(second.form().customthresholdsCheckBox->isChecked());
    EXPECT_TRUE(second.form().custompausetimesCheckBox->isChecked());
    EXPECT_FALSE(second.haveSettingsChanged());
}

TEST_F(SettingsWindow, FailedSaveIsReportedAndNotCountedAsSaved)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    const QString unreachable = path("no such folder/run.pkl");
    // Pointing the current file into a folder that does not exist makes the next save fail without
    // a chooser, because a current file is set.
    window->settingsDocument().setCurrentFile(unreachable);
    window->form().xSpinBox->setValue(77);
    modal.clear();
    window->saveSettings();
    ASSERT_EQ(modal.seen().size(), 1u);
    EXPECT_EQ(modal.seen()[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(modal.seen()[0].text.contains(QStringLiteral("could not be saved"))) << modal.seen()[0].text.toStdString();
    EXPECT_FALSE(window->settingsDocument().last_saved_settings());
    EXPECT_TRUE(window->haveSettingsChanged());
    EXPECT_FALSE(QFile::exists(unreachable));

    // Save As to an unreachable place keeps the current settings file.
    window->settingsDocument().setCurrentFile(path("run.pkl"));
    modal.clear();
    modal.chooseFile(path("missing folder/other.pkl"));
    window->saveSettingsAs();
    // The chooser accepts the path, since it is the write that fails; the second record is the
    // error box that follows.
    ASSERT_EQ(modal.seen().size(), 2u);
    EXPECT_EQ(modal.seen()[1].title, QStringLiteral("Error"));
    EXPECT_EQ(window->settingsDocument().last_successfully_loaded_settings_file_path(), path("run.pkl"));
    EXPECT_FALSE(window->settingsDocument().last_saved_settings());
    // The old file is untouched.
    EXPECT_EQ(readFile(path("run.pkl")), write_settings(sampleSettings()));
}

TEST_F(SettingsWindow, SaveOnAFullDiskKeepsTheOldFileAndSaysSo)
{
    if (runOnFullDisk())
        return;
    QDir::setCurrent(fullDiskFolder());
    const QByteArray original = write_settings(sampleSettings());
    writeFile(QStringLiteral("run.pkl"), original);
    // The original file has to be written before the disk is filled, as there would be no room for
    // it afterwards.
    fillDisk();
    start();
    ASSERT_EQ(window->settingsDocument().last_successfully_loaded_settings_file_path(), QStringLiteral("run.pkl"));
    const QStringList entries{QStringLiteral("filler"), QStringLiteral("run.pkl")};
    // Lists hidden entries as well, so a temporary file left behind by a failed save would show up
    // next to the two expected names.
    const auto allEntries = [] { return QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

    // File > Save Settings.
    window->form().xSpinBox->setValue(77);
    modal.clear();
    window->saveSettings();
    ASSERT_EQ(modal.seen().size(), 1u);
    EXPECT_EQ(modal.seen()[0].title, QStringLiteral("Error"));
    EXPECT_EQ(modal.seen()[0].text,
              QStringLiteral("The settings file run.pkl could not be saved: No space left on device"));
    EXPECT_EQ(readFile(QStringLiteral("run.pkl")), original);
    EXPECT_EQ(allEntries(), entries);
    EXPECT_FALSE(window->settingsDocument().last_saved_settings());
    EXPECT_TRUE(window->haveSettingsChanged());

    // Yes to the close question: the window stays open with the changes.
    modal.clear();
    // Just the close question is scripted. The save it starts fails as before and opens an error
    // box, which is clicked away by default and becomes the second record.
    modal.button(QMessageBox::Yes);
    EXPECT_EQ(closeWindow(), STILL_RUNNING);
    ASSERT_EQ(modal.seen().size(), 2u);
    EXPECT_EQ(modal.seen()[1].title, QStringLiteral("Error"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->form().xSpinBox->value(), 77);
    EXPECT_EQ(readFile(QStringLiteral("run.pkl")), original);
    // The second failed save must be as clean as the first: the old bytes are intact and nothing
    // has been added to the folder.
    EXPECT_EQ(allEntries(), entries);
}

// A window title far beyond any real one would make a file that the window
// then refuses to load: it is not written.
TEST_F(SettingsWindow, SettingsThatWouldNotLoadBackAreNotSaved)
{
    const QByteArray original = write_settings(sampleSettings());
    writeFile(path("run.pkl"), original);
    start();
    // 2 << 20 is 2,097,152 characters. The title is one of the saved entries, so it alone makes
    // the file this large.
    showWindowTitle(*window, QString(2 << 20, QLatin1Char('t')));
    modal.clear();
    window->saveSettings();
    ASSERT_EQ(modal.seen().size(), 1u);
    EXPECT_EQ(modal.seen()[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(modal.seen()[0].text.contains(QStringLiteral("could not be saved"))) << modal.seen()[0].text.toStdString();
    // The refusal has to come before the old file is touched, so run.pkl still holds the bytes
    // written at the start.
    EXPECT_EQ(readFile(path("run.pkl")), original);
    EXPECT_FALSE(window->settingsDocument().last_saved_settings());
}

// ---------------------------------------------------------------------------
// Closing

TEST_F(SettingsWindow, UnchangedWindowClosesWithoutAQuestion)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    EXPECT_EQ(closeWindow(), 0);
    EXPECT_TRUE(modal.seen().empty());
    EXPECT_FALSE(window->isVisible());
}

// One row of the table below: whether run.pkl exists at start-up, how to script the dialogs, and
// what is expected of the exit status, the window and the files. The answer function receives the
// case's folder because that folder is created when the row runs, after the table has been built.
struct CloseCase {
    const char* name;
    bool currentFile;
    std::function<void(ModalAnswers&, const QTemporaryDir&)> answer;
    int status;
    bool windowOpen;
    const char* writtenFile;  // nullptr: no file written
};

TEST_F(SettingsWindow, CloseQuestionAnswers)
{
    const CloseCase cases[] = {
        {"no file, No", false, [](ModalAnswers& m, const QTemporaryDir&) { m.button(QMessageBox::No); }, 0, false, nullptr},
        {"no file, Cancel", false, [](ModalAnswers& m, const QTemporaryDir&) { m.button(QMessageBox::Cancel); },
         STILL_RUNNING, true, nullptr},
        {"no file, Escape", false, [](ModalAnswers& m, const QTemporaryDir&) { m.escape(); }, STILL_RUNNING, true, nullptr},
        {"no file, Yes, chooser cancelled", false,
         [](ModalAnswers& m, const QTemporaryDir&) {
             // Yes followed by a cancelled chooser still closes the window with status 0 and
             // writes nothing. A save that is tried and fails is treated differently: it keeps the
             // window open.
             m.button(QMessageBox::Yes);
             m.cancelChooser();
         },
         0, false, nullptr},
        {"no file, Yes, file chosen", false,
         [](ModalAnswers& m, const QTemporaryDir& d) {
             m.button(QMessageBox::Yes);
             m.chooseFile(d.filePath(QStringLiteral("closing.pkl")));
         },
         0, false, "closing.pkl"},
        {"current file, Yes", true, [](ModalAnswers& m, const QTemporaryDir&) { m.button(QMessageBox::Yes); }, 0, false,
         "run.pkl"},
        {"current file, No", true, [](ModalAnswers& m, const QTemporaryDir&) { m.button(QMessageBox::No); }, 0, false, nullptr},
        {"current file, Cancel", true, [](ModalAnswers& m, const QTemporaryDir&) { m.button(QMessageBox::Cancel); },
         STILL_RUNNING, true, nullptr},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        QDir::setCurrent(caseDir.path());
        const QByteArray original = write_settings(sampleSettings());
        if (c.currentFile)
            writeFile(caseDir.filePath(QStringLiteral("run.pkl")), original);
        modal.clear();
        Vantrel w(fakePlatform());
        w.show();
        // With run.pkl loaded this edit is what makes the window ask, since the file holds 10.
        // Without a file the window would ask anyway, but the 123 also serves to recognise the
        // written file below.
        w.form().xSpinBox->setValue(123);
        // Removes the start-up message of the cases without a file, so that the first record is
        // the close question in every case.
        modal.clear();
        // The answers are queued after the window has been made; earlier, the start-up message
        // would have taken the first of them.
        c.answer(modal, caseDir);

        const int status = closeInEventLoop(w);

        EXPECT_EQ(status, c.status);
        EXPECT_EQ(w.isVisible(), c.windowOpen);
        // Catches a dialog that should have opened but did not, such as a chooser missing after
        // Yes: its answer would still be waiting.
        EXPECT_TRUE(modal.allAnswered());
        ASSERT_GE(modal.seen().size(), 1u);
        EXPECT_EQ(modal.seen()[0].title, QStringLiteral("Vantrel"));
        EXPECT_EQ(modal.seen()[0].text, c.currentFile
                                            ? QStringLiteral("Do you want to save the changes made to the settings file run.pkl ?")
                                            : QStringLiteral("Do you want to save changes made to settings file Untitled?"));
        const QStringList files = QDir(caseDir.path()).entryList(QDir::Files);
        if (c.writtenFile) {
            // Parsing the file and finding the edited 123 proves that the save took the current
            // fields and produced a file that can be read again. Cases that write nothing are
            // checked below for the old bytes, or for an empty folder.
            const SettingsReadResult r = read_settings(readFile(caseDir.filePath(QString::fromLatin1(c.writtenFile))));
            ASSERT_EQ(r.outcome, SettingsOutcome::Settings);
            EXPECT_EQ(std::get<qint64>(r.settings[X]), 123);
        } else if (c.currentFile) {
            EXPECT_EQ(readFile(caseDir.filePath(QStringLiteral("run.pkl"))), original);
            EXPECT_EQ(files, QStringList{QStringLiteral("run.pkl")});
        } else {
            EXPECT_TRUE(files.isEmpty());
        }
    }
}

TEST_F(SettingsWindow, CloseQuestionShowsTheFileNameWithoutItsFolder)
{
    start();
    // The chooser hands over a full path, which becomes the current file. The question must cut it
    // down to the last part, and the space in the name must survive.
    modal.chooseFile(path("My Splits.pkl"));
    window->saveSettingsAs();
    // The box is clear in a fresh window, so setting it is a change from the file just saved;
    // otherwise the window would close without asking.
    window->form().loopCheckBox->setChecked(true);
    modal.clear();
    modal.button(QMessageBox::Cancel);
    EXPECT_EQ(closeWindow(), STILL_RUNNING);
    ASSERT_EQ(modal.seen().size(), 1u);
    EXPECT_EQ(modal.seen()[0].text, QStringLiteral("Do you want to save the changes made to the settings file My Splits.pkl ?"));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(SettingsWindow, YesWithAFailingSaveKeepsTheWindowOpen)
{
    writeFile(path("run.pkl"), write_settings(sampleSettings()));
    start();
    // The current file now lies in a folder that does not exist, so the save started by Yes fails
    // without opening a chooser. Closing regardless would lose the edit, which is why the window
    // must stay open and still count as changed.
    window->settingsDocument().setCurrentFile(path("gone/run.pkl"));
    window->form().xSpinBox->setValue(5);
    modal.clear();
    modal.button(QMessageBox::Yes);
    EXPECT_EQ(closeWindow(), STILL_RUNNING);
    ASSERT_EQ(modal.seen().size(), 2u);
    EXPECT_EQ(modal.seen()[1].title, QStringLiteral("Error"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->haveSettingsChanged());
}

}  // namespace

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
