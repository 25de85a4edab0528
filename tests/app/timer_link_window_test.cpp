// The window with a real timer link to a LiveSplit server written in the test
// (tests/link/support): a run's split, pause and reset go to the timer as its
// commands and never as keys, the runner's own actions on the timer drive the
// run as the hotkeys do, the hotkeys are left alone while the link is on, the
// link's state shows under the window, and the Timer menu's dialog and the
// choice it keeps for this machine.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "fake_livesplit_server.h"
#include "hotkey_rows.h"
#include "run_fixture.h"
#include "timer_link_dialog.h"
#include "window_test_main.h"

// Values in failure messages as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
void PrintTo(TimerLinkConfig::Transport transport, std::ostream* out)
{
    *out << (transport == TimerLinkConfig::Transport::Tcp ? "TCP" : "WebSocket");
}

namespace {

using Transport = TimerLinkConfig::Transport;
using Kind = TimerLinkConfig::Kind;
using Row = Vantrel::HotkeyRow;

// Only a test that has failed waits this long.
constexpr int patienceMs = 20000;

bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, patienceMs); }

TimerLinkConfig serverAt(quint16 port, Transport transport = Transport::Tcp)
{
    TimerLinkConfig config;
    config.kind = Kind::LiveSplitServer;
    config.transport = transport;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    return config;
}

std::string transportName(Transport transport) { return transport == Transport::Tcp ? "Tcp" : "WebSocket"; }

// A port nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(1);
}

// The "vantrel: " lines the window wrote to standard error meanwhile (Qt's
// own messages left out).
class StderrLines {
public:
    StderrLines() { testing::internal::CaptureStderr(); }
    ~StderrLines() { take(); }
    QStringList take()
    {
        if (!taken_) {
            const QString text = QString::fromStdString(testing::internal::GetCapturedStderr());
            for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
                if (line.startsWith(QLatin1String("vantrel: ")))
                    lines_.append(line);
            }
        }
        taken_ = true;
        return lines_;
    }

private:
    bool taken_ = false;
    QStringList lines_;
};

// What the window's link reports, counted.
struct LinkOutcomes {
    int confirmed = 0;
    QStringList failures;
};

// The run's window linked to a fake LiveSplit server of the test's own.
class LinkedWindow : public RunFixture {
protected:
    // Links the window to a new fake server whose timer stands as given, and
    // waits until the link follows it (its first poll read).
    void linkTo(Transport transport, const char* phase, int index, int splits = 20)
    {
        fake = std::make_unique<FakeLiveSplit>(transport, FakeOptions{.splits = splits}, phase, index);
        ASSERT_TRUE(fake->listen());
        w().setTimerLink(serverAt(fake->port(), transport));
        ASSERT_NE(w().timerLink(), nullptr);
        QObject::connect(w().timerLink(), &TimerLink::commandConfirmed, w().timerLink(),
                         [this] { ++outcomes.confirmed; });
        QObject::connect(w().timerLink(), &TimerLink::commandFailed, w().timerLink(),
                         [this](TimerKey, const QString& reason) { outcomes.failures.append(reason); });
        ASSERT_TRUE(eventually([&] {
            return w().timerLink()->state() == LinkState::Connected && fake->count(QStringLiteral("getsplitindex")) >= 2;
        }));
    }

    // A link takes all three commands: the rows' keys play no part.
    void clearHotkeyFields()
    {
        for (const HotkeyRowParts& row : hotkey_rows)
            (w().form().*row.field)->clear();
    }

    // Every command the timer has read has had its outcome at the window's
    // link.
    bool answered() const
    {
        return outcomes.confirmed + outcomes.failures.size() == fake->controls().size();
    }

    std::unique_ptr<FakeLiveSplit> fake;
    LinkOutcomes outcomes;
};

// ---------------------------------------------------------------------------
// The run's commands.

struct CommandRun {
    const char* name;
    std::vector<const char*> images;  // grey levels 0, 40, 80, ... in order
    int resetAt;                      // the image at which the game shows the reset image; -1: never
    QStringList controls;             // what the timer gets, in order
};

void PrintTo(const CommandRun& c, std::ostream* out) { *out << c.name; }

const CommandRun commandRuns[] = {
    {"PlainSplits", {"1.png", "2.png", "3.png"}, -1, {"split", "split", "split"}},
    {"DummyDelayedAndRepeated", {"1 {d}.png", "2 #100#.png", "3 @2@.png"}, -1, {"split", "split", "split"}},
    {"PauseFlaggedPausesThenResumes", {"1.png", "2 {p}.png", "3 {p}.png", "4.png"}, -1,
     {"split", "pause", "resume", "split"}},
    {"ResetImage", {"1.png", "2.png", "reset (0.9).png"}, 1, {"split", "reset"}},
};

class LinkedRunCommands : public LinkedWindow, public ::testing::WithParamInterface<CommandRun> {};

TEST_P(LinkedRunCommands, GoToTheTimerAndNoKeyIsPressed)
{
    const CommandRun& c = GetParam();
    for (std::size_t i = 0; i < c.images.size(); ++i)
        addImage(QString::fromLatin1(c.images[i]), static_cast<int>(i) * 40);
    ASSERT_NO_FATAL_FAILURE(linkTo(Transport::Tcp, "Running", 0));
    // With a link the run sends its commands whatever the rows hold.
    clearHotkeyFields();
    const QString resetImage = QString::fromLatin1(c.images.back());
    play([&](int) {
        const int n = w().runEngine().splitImageNumber();
        if (n == c.resetAt)
            return greyOf(resetImage);
        const QStringList& names = w().runEngine().splitImageFilenames();
        return n >= 0 && n < names.size() ? greyOf(names.at(n)) : BACKGROUND;
    });
    run();

    ASSERT_TRUE(eventually([&] { return fake->controls().size() >= c.controls.size() && answered(); }))
        << fake->commands.join(u' ').toStdString();
    EXPECT_EQ(fake->controls(), c.controls) << fake->commands.join(u' ').toStdString();
    EXPECT_EQ(outcomes.confirmed, c.controls.size()) << outcomes.failures.join(u'\n').toStdString();
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(fake->connections, 1);
    expectIdleControls();
}

INSTANTIATE_TEST_SUITE_P(Runs, LinkedRunCommands, ::testing::ValuesIn(commandRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// What the file label tells when a split does not reach the timer.
struct UnsentSplit {
    const char* name;
    bool serverListens;  // with a timer that is not running; else nothing listens
    const char* label;
};

void PrintTo(const UnsentSplit& c, std::ostream* out) { *out << c.name; }

const UnsentSplit unsentSplits[] = {
    {"LinkNotConnected", false, "Split not sent: the timer link is not connected"},
    {"TimerDidNotTakeIt", true,
     "Split not taken by the timer: LiveSplit did not split: the timer was not running (its split index stayed at "
     "-1)"},
};

class LinkedRunUnsentSplit : public LinkedWindow, public ::testing::WithParamInterface<UnsentSplit> {};

TEST_P(LinkedRunUnsentSplit, IsShownInTheFileLabelAndOnStandardError)
{
    const UnsentSplit& c = GetParam();
    addImage(QStringLiteral("1.png"), 0);
    addImage(QStringLiteral("2.png"), 40);
    if (c.serverListens) {
        ASSERT_NO_FATAL_FAILURE(linkTo(Transport::Tcp, "NotRunning", -1));
    } else {
        w().setTimerLink(serverAt(closedPort()));
        ASSERT_TRUE(eventually([&] { return w().timerLink()->state() == LinkState::Refused; }));
    }
    // The first image matches; the run then waits at the second until the
    // label has told.
    play([this](int) { return w().runEngine().splitImageNumber() == 0 ? 0 : BACKGROUND; });
    const QString expected = QString::fromLatin1(c.label);
    QStringList labels;
    TextWatcher watcher([&] {
        const QString text = w().form().currentsplitimagefileLabel->text();
        if (labels.isEmpty() || labels.back() != text)
            labels.append(text);
        if (text == expected)
            w().form().resetButton->click();
    });
    StderrLines errors;
    watcher.start();
    run();
    watcher.stop();

    EXPECT_TRUE(labels.contains(expected)) << labels.join(u'\n').toStdString();
    EXPECT_TRUE(errors.take().contains(QStringLiteral("vantrel: ") + expected))
        << errors.take().join(u'\n').toStdString();
    EXPECT_TRUE(keys().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedRunUnsentSplit, ::testing::ValuesIn(unsentSplits),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The runner's hand on the timer.

class RunnerOnTheTimer : public LinkedWindow, public ::testing::WithParamInterface<Transport> {};

// The runner starts the timer, the game splits, the runner skips, splits by
// hand, undoes, the game splits again and the runner resets: the run follows
// each, on one connection, every command confirmed.
TEST_P(RunnerOnTheTimer, DrivesTheRunAsTheHotkeysDo)
{
    for (int i = 0; i < 5; ++i)
        addImage(QStringLiteral("%1.png").arg(i), i * 40);
    ASSERT_NO_FATAL_FAILURE(linkTo(GetParam(), "NotRunning", -1));

    // Each step at the first capture at its image once the timer has read
    // and answered the commands owed by then: a runner's action inside a
    // command's read-back would be taken for the command's doing.
    struct Step {
        int atImage;
        qsizetype commandsBefore;
        std::function<void()> act;
    };
    int shown = -1;  // the split image the game shows; none
    const auto runner = [this](const char* command) {
        return [this, command] { fake->act(QString::fromLatin1(command)); };
    };
    const std::vector<Step> steps = {
        {0, 0, [&] { shown = 0; }},   // the split goes to the timer
        {1, 1, runner("skipsplit")},  // the run skips with it
        {2, 1, runner("split")},      // a split by hand moves the run on as a skip
        {3, 1, runner("unsplit")},
        {2, 1, [&] { shown = 2; }},
        {3, 2, runner("reset")},
    };
    std::size_t next = 0;
    play([&](int) {
        const int n = w().runEngine().splitImageNumber();
        if (next < steps.size() && n == steps[next].atImage && fake->controls().size() == steps[next].commandsBefore
            && answered())
            steps[next++].act();
        return shown >= 0 ? shown * 40 : BACKGROUND;
    });

    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [this] { w().reset(); });
    failsafe.start(patienceMs);
    fake->act(QStringLiteral("starttimer"));
    ASSERT_TRUE(eventually([&] { return next == steps.size() && w().runEngine().isIdle(); }))
        << "at step " << next;
    EXPECT_TRUE(failsafe.isActive()) << "the run did not end by the runner's reset";

    EXPECT_EQ(positions(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {2, 1}, {3, 1}}));
    ASSERT_TRUE(eventually([&] { return answered(); }));
    EXPECT_EQ(fake->controls(), (QStringList{"split", "split"}));
    EXPECT_EQ(outcomes.confirmed, 2) << outcomes.failures.join(u'\n').toStdString();
    EXPECT_EQ(fake->connections, 1);
    EXPECT_TRUE(keys().empty());
    expectIdleControls();
}

INSTANTIATE_TEST_SUITE_P(Transports, RunnerOnTheTimer, ::testing::Values(Transport::Tcp, Transport::WebSocket),
                         [](const auto& info) { return transportName(info.param); });

// ---------------------------------------------------------------------------
// The hotkeys, the status bar and standard error.

class LinkedWindowRows : public LinkedWindow {
protected:
    // A key assigned with the row's Set Hotkey button, as the runner does.
    void assign(Row row, const std::string& key)
    {
        (w().form().*hotkey_row(row).button)->click();
        keyboard->queueReadKey(key);
        ASSERT_TRUE(eventually([&] { return w().form().startsplitterButton->isEnabled(); }));
    }

    std::vector<std::string> registered() const
    {
        auto names = keyboard->registeredNames();
        std::sort(names.begin(), names.end());
        return names;
    }

    QString field(Row row) { return (w().form().*hotkey_row(row).field)->text(); }
    QString heading() { return w().form().timerglobalhotkeysLabel->text(); }
};

TEST_F(LinkedWindowRows, HotkeysAreLeftAloneWhileLinkedAndRegisteredAgainWithKeys)
{
    clearHotkeyFields();
    const std::pair<Row, std::string> keys[] = {
        {Row::Split, "f1"}, {Row::Reset, "f2"}, {Row::SkipSplit, "f3"}, {Row::UndoSplit, "f4"}, {Row::Pause, "f5"}};
    for (const auto& [row, key] : keys)
        ASSERT_NO_FATAL_FAILURE(assign(row, key));
    ASSERT_EQ(registered(), (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}));
    EXPECT_EQ(heading(), QStringLiteral("Timer Global Hotkeys"));

    ASSERT_NO_FATAL_FAILURE(linkTo(Transport::Tcp, "NotRunning", -1));
    EXPECT_TRUE(registered().empty());
    for (const auto& [row, key] : keys) {
        EXPECT_EQ(field(row), QString::fromStdString(key)) << "the rows keep their keys";
        EXPECT_FALSE(w().registeredHotkey(row).registration.has_value());
    }
    EXPECT_EQ(heading(), QStringLiteral("Timer Global Hotkeys: off"));
    EXPECT_FALSE(w().form().timerglobalhotkeysLabel->toolTip().isEmpty());

    // A key pressed now starts nothing.
    std::thread([this] { keyboard->press("f1"); }).join();
    QApplication::processEvents();
    EXPECT_TRUE(w().runEngine().isIdle());

    // A key assigned meanwhile is kept, not registered; so is a settings
    // load's.
    ASSERT_NO_FATAL_FAILURE(assign(Row::SkipSplit, "f7"));
    EXPECT_EQ(field(Row::SkipSplit), QStringLiteral("f7"));
    EXPECT_EQ(w().registeredHotkey(Row::SkipSplit).key, QStringLiteral("f7"));
    EXPECT_FALSE(w().registeredHotkey(Row::SkipSplit).registration.has_value());
    Settings loaded = w().getSaveSettingsValues();
    loaded.key(UNDO_SPLIT_KEY) = QStringLiteral("f8");
    w().showSettings(loaded);
    EXPECT_EQ(field(Row::UndoSplit), QStringLiteral("f8"));
    EXPECT_EQ(w().registeredHotkey(Row::UndoSplit).key, QStringLiteral("f8"));
    EXPECT_TRUE(registered().empty());

    // Back to keys: the rows' keys are registered as they stand.
    w().setTimerLink(TimerLinkConfig{});
    EXPECT_EQ(w().timerLink(), nullptr);
    EXPECT_EQ(registered(), (std::vector<std::string>{"f1", "f2", "f5", "f7", "f8"}));
    for (const auto& [row, key] : keys)
        EXPECT_TRUE(w().registeredHotkey(row).registration.has_value());
    EXPECT_EQ(heading(), QStringLiteral("Timer Global Hotkeys"));
    EXPECT_TRUE(w().form().timerglobalhotkeysLabel->toolTip().isEmpty());
}

TEST_F(LinkedWindow, StatusBarShowsTheLinkAndGoesWithKeys)
{
    w().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->findChild<QStatusBar*>(), nullptr);
    const QRect controls = w().form().centralwidget->geometry();

    StderrLines errors;
    ASSERT_NO_FATAL_FAILURE(linkTo(Transport::Tcp, "NotRunning", -1));
    const QString where = QStringLiteral("LiveSplit server 127.0.0.1:%1 (TCP): ").arg(fake->port());
    auto* bar = window->findChild<QStatusBar*>();
    ASSERT_NE(bar, nullptr);
    auto* label = bar->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(eventually([&] { return label->text() == where + QStringLiteral("connected"); }))
        << label->text().toStdString();
    EXPECT_EQ(label->text(), w().timerLink()->describe());
    EXPECT_TRUE(bar->isVisible());
    // The window grows by the status bar and keeps its fixed width; the
    // controls stay where they were.
    const QSize linkedSize(622, 490 + bar->sizeHint().height());
    EXPECT_EQ(window->minimumSize(), linkedSize);
    EXPECT_EQ(window->maximumSize(), linkedSize);
    ASSERT_TRUE(eventually([&] { return window->size() == linkedSize; })) << window->height();
    EXPECT_EQ(w().form().centralwidget->geometry(), controls);
    EXPECT_GT(bar->geometry().top(), controls.bottom());

    w().setTimerLink(TimerLinkConfig{});
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(window->minimumSize(), QSize(622, 490));
    EXPECT_EQ(window->maximumSize(), QSize(622, 490));
    ASSERT_TRUE(eventually([&] { return window->size() == QSize(622, 490); })) << window->height();
    EXPECT_EQ(w().form().centralwidget->geometry(), controls);

    EXPECT_EQ(errors.take(), (QStringList{QStringLiteral("vantrel: timer link: ") + where + QStringLiteral("connecting"),
                                          QStringLiteral("vantrel: timer link: ") + where + QStringLiteral("connected"),
                                          QStringLiteral("vantrel: timer link: keys")}));
}

// ---------------------------------------------------------------------------
// The Timer menu's dialog.

struct DialogCase {
    const char* name;
    TimerLinkConfig start;
    std::function<void(const Ui_TimerLinkDialog&)> edit;
    TimerLinkConfig expected;
    bool addressEnabled;    // host and port
    bool transportEnabled;
    const char* hostLabel;
    bool okEnabled;
};

void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }

TimerLinkConfig linkConfig(Kind kind, Transport transport, const char* host, quint16 port)
{
    TimerLinkConfig config;
    config.kind = kind;
    config.transport = transport;
    config.host = QString::fromLatin1(host);
    config.port = port;
    return config;
}

const TimerLinkConfig keysConfig{};
const auto nothing = [](const Ui_TimerLinkDialog&) {};
const auto chooseKind = [](int kind) {
    return [kind](const Ui_TimerLinkDialog& ui) { ui.kindComboBox->setCurrentIndex(kind); };
};

const DialogCase dialogCases[] = {
    {"KeysLeaveTheAddressOff", keysConfig, nothing, keysConfig, false, false, "Host", true},
    {"ServerStartsOnThisPc", keysConfig, chooseKind(1),
     linkConfig(Kind::LiveSplitServer, Transport::Tcp, "localhost", 16834), true, true, "Host", true},
    {"ServerOverWebSocketElsewhere", keysConfig,
     [](const Ui_TimerLinkDialog& ui) {
         ui.kindComboBox->setCurrentIndex(1);
         ui.transportComboBox->setCurrentIndex(1);
         ui.hostLineEdit->setText(QStringLiteral(" 192.168.1.5 "));
         ui.portSpinBox->setValue(16835);
     },
     linkConfig(Kind::LiveSplitServer, Transport::WebSocket, "192.168.1.5", 16835), true, true, "Host", true},
    {"LiveSplitOneListensOnThisPc", keysConfig, chooseKind(2),
     linkConfig(Kind::LiveSplitOne, Transport::WebSocket, "127.0.0.1", 16834), true, false, "Listen on", true},
    {"DefaultAddressFollowsTheKind", keysConfig,
     [](const Ui_TimerLinkDialog& ui) {
         ui.kindComboBox->setCurrentIndex(1);
         ui.kindComboBox->setCurrentIndex(2);
     },
     linkConfig(Kind::LiveSplitOne, Transport::WebSocket, "127.0.0.1", 16834), true, false, "Listen on", true},
    {"TypedAddressStaysWithTheKind", keysConfig,
     [](const Ui_TimerLinkDialog& ui) {
         ui.kindComboBox->setCurrentIndex(1);
         ui.hostLineEdit->setText(QStringLiteral("timer-pc"));
         ui.kindComboBox->setCurrentIndex(2);
     },
     linkConfig(Kind::LiveSplitOne, Transport::WebSocket, "timer-pc", 16834), true, false, "Listen on", true},
    {"ShowsTheLinkInUse", linkConfig(Kind::LiveSplitOne, Transport::WebSocket, "0.0.0.0", 9000), nothing,
     linkConfig(Kind::LiveSplitOne, Transport::WebSocket, "0.0.0.0", 9000), true, false, "Listen on", true},
    {"BackToKeys", linkConfig(Kind::LiveSplitServer, Transport::WebSocket, "timer-pc", 1234), chooseKind(0), keysConfig,
     false, false, "Host", true},
    {"NoHostNoOk", keysConfig,
     [](const Ui_TimerLinkDialog& ui) {
         ui.kindComboBox->setCurrentIndex(1);
         ui.hostLineEdit->clear();
     },
     linkConfig(Kind::LiveSplitServer, Transport::Tcp, "", 16834), true, true, "Host", false},
    {"KeysNeedNoHost", keysConfig,
     [](const Ui_TimerLinkDialog& ui) {
         ui.kindComboBox->setCurrentIndex(1);
         ui.hostLineEdit->clear();
         ui.kindComboBox->setCurrentIndex(0);
     },
     keysConfig, false, false, "Host", true},
};

class TimerDialog : public WindowFixture, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(TimerDialog, GivesTheLinkAsShown)
{
    const DialogCase& c = GetParam();
    TimerLinkDialog dialog(c.start, window.get());
    c.edit(dialog.form());
    const Ui_TimerLinkDialog& ui = dialog.form();
    EXPECT_EQ(dialog.config(), c.expected) << dialog.config().toUrl().toStdString();
    for (QWidget* field : {static_cast<QWidget*>(ui.hostLabel), static_cast<QWidget*>(ui.hostLineEdit),
                           static_cast<QWidget*>(ui.portLabel), static_cast<QWidget*>(ui.portSpinBox)})
        EXPECT_EQ(field->isEnabled(), c.addressEnabled) << field->objectName().toStdString();
    EXPECT_EQ(ui.transportComboBox->isEnabled(), c.transportEnabled);
    EXPECT_EQ(ui.transportLabel->isEnabled(), c.transportEnabled);
    EXPECT_EQ(ui.hostLabel->text(), QString::fromLatin1(c.hostLabel));
    EXPECT_EQ(ui.buttonBox->button(QDialogButtonBox::Ok)->isEnabled(), c.okEnabled);
    EXPECT_FALSE(ui.explanationLabel->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerDialog, ::testing::ValuesIn(dialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Timer menu: the dialog opened from it, answered as the runner answers.
class TimerMenu : public LinkedWindow {
protected:
    void SetUp() override
    {
        LinkedWindow::SetUp();
        modals.setEnabled(false);
    }

    // Chooses Timer → Timer Link..., edits the dialog and clicks `button`.
    // The dialog's config when it opened.
    TimerLinkConfig choose(const std::function<void(const Ui_TimerLinkDialog&)>& edit,
                           QDialogButtonBox::StandardButton button)
    {
        TimerLinkConfig shown;
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<TimerLinkDialog*>(QApplication::activeModalWidget());
            if (!dialog || answered)
                return;
            answered = true;
            shown = dialog->config();
            edit(dialog->form());
            dialog->form().buttonBox->button(button)->click();
        });
        poll.start(10);
        w().form().actionTimer_Link->trigger();
        EXPECT_TRUE(answered) << "no Timer Link dialog";
        return shown;
    }

    static TimerLinkConfig stored() { return TimerLinkConfig::load(*machineSettings()); }
};

TEST_F(TimerMenu, KeepsTheChoiceForThisMachine)
{
    // The test's own settings folder, never the user's.
    EXPECT_TRUE(machineSettings()->fileName().startsWith(QDir::tempPath())) << machineSettings()->fileName().toStdString();
    fake = std::make_unique<FakeLiveSplit>(Transport::Tcp, FakeOptions{}, "NotRunning", -1);
    ASSERT_TRUE(fake->listen());
    const TimerLinkConfig server = serverAt(fake->port());

    // A link chosen: in use at once, kept for the next start.
    EXPECT_EQ(choose(
                  [&](const Ui_TimerLinkDialog& ui) {
                      ui.kindComboBox->setCurrentIndex(1);
                      ui.hostLineEdit->setText(server.host);
                      ui.portSpinBox->setValue(server.port);
                  },
                  QDialogButtonBox::Ok),
              keysConfig);
    EXPECT_EQ(w().timerLinkConfig(), server);
    ASSERT_NE(w().timerLink(), nullptr);
    EXPECT_EQ(stored(), server);
    EXPECT_EQ(machineSettings()->value(QStringLiteral("timer/link")).toString(),
              QStringLiteral("livesplit-tcp://127.0.0.1:%1").arg(server.port));
    EXPECT_TRUE(keyboard->registeredNames().empty());
    const TimerLink* inUse = w().timerLink();
    EXPECT_TRUE(eventually([&] { return inUse->state() == LinkState::Connected; }));

    // Cancelled: nothing changes. The same choice again: the link in use
    // stays, connection and all.
    EXPECT_EQ(choose([](const Ui_TimerLinkDialog& ui) { ui.kindComboBox->setCurrentIndex(2); },
                     QDialogButtonBox::Cancel),
              server);
    EXPECT_EQ(w().timerLink(), inUse);
    EXPECT_EQ(choose([](const Ui_TimerLinkDialog&) {}, QDialogButtonBox::Ok), server);
    EXPECT_EQ(w().timerLink(), inUse);
    EXPECT_EQ(stored(), server);
    EXPECT_EQ(fake->connections, 1);

    // Keys again: the link goes, the hotkeys come back.
    EXPECT_EQ(choose([](const Ui_TimerLinkDialog& ui) { ui.kindComboBox->setCurrentIndex(0); },
                     QDialogButtonBox::Ok),
              server);
    EXPECT_EQ(w().timerLink(), nullptr);
    EXPECT_EQ(stored(), keysConfig);
    EXPECT_EQ(machineSettings()->value(QStringLiteral("timer/link")).toString(), QStringLiteral("keys"));
    std::vector<std::string> registered = keyboard->registeredNames();
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, (std::vector<std::string>{"f1", "f2", "f3"}));
}

}  // namespace

int main(int argc, char** argv)
{
    // The Timer menu keeps its choice in the per-user settings: here in a
    // folder of this test program's own, never the user's, and never another
    // test program's running beside it.
    QStandardPaths::setTestModeEnabled(true);
    const QTemporaryDir settingsHome;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
    return runWindowTests(argc, argv);
}
