// The built program on the test X server reaching the runner's timer by the
// other ways than its keys: a LiveSplit server over TCP (a fake on a thread of
// the test's own), LiveSplit One (a WebSocket client written with Python's
// websockets, livesplit_one_timer.py), and the runner's own vantrel-tool
// control instead of hotkeys. The timer key logger of the other tests is
// there throughout: with a link it must get no key from Vantrel. Tests wait
// for what they expect (bounded) and never time anything.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "e2e_harness.h"
#include "fake_livesplit_server.h"

using namespace e2e;

// Values in failure messages as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString split = QStringLiteral("split");

class TimerLinkEndToEnd : public EndToEnd {
protected:
    // The program's per-user settings (the Timer menu's choice) in the
    // working folder, never the user's.
    QProcessEnvironment ownSettings() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
        return env;
    }

    // Waits until `commands` (read again and again) has `expected.size()`
    // entries or more after the first `seen`, and tells whether those are
    // exactly `expected`.
    static ::testing::AssertionResult next(const std::function<QStringList()>& commands, qsizetype& seen,
                                           const QStringList& expected)
    {
        QStringList all;
        waitUntil([&] { return (all = commands()).size() >= seen + expected.size(); });
        const QStringList got = all.mid(seen, expected.size());
        seen += got.size();
        if (got == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the timer got [" << got.join(u' ').toStdString() << "] instead of ["
                                             << expected.join(u' ').toStdString()
                                             << "]; all it got: " << all.join(u' ').toStdString();
    }

    // Nothing in Vantrel's output says that a command did not reach the timer
    // or was not taken.
    ::testing::AssertionResult everyCommandTaken()
    {
        const QString output = vantrel->output();
        for (const QString& line : output.split(u'\n')) {
            if (line.contains(QLatin1String(" not sent")) || line.contains(QLatin1String(" not taken"))
                || line.contains(QLatin1String("refused")))
                return ::testing::AssertionFailure() << output.toStdString();
        }
        return ::testing::AssertionSuccess();
    }
};

// A free port for Vantrel to listen on.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(0);
}

// One step of a run: the game shows picture(n) and the key path presses
// `keys` for it.
struct Step {
    int picture;
    QStringList keys;
};

// The LiveSplit server's commands, step by step, for the keys the key path
// presses: the split key splits, the reset key resets, the pause key pauses
// the timer or, when it is paused, resumes it.
std::vector<QStringList> serverCommands(const std::vector<Step>& steps)
{
    std::vector<QStringList> commands;
    bool paused = false;
    for (const Step& step : steps) {
        QStringList forStep;
        for (const QString& key : step.keys) {
            if (key == F1) {
                forStep << split;
            } else if (key == F2) {
                forStep << QStringLiteral("reset");
                paused = false;
            } else if (key == F5) {
                forStep << (paused ? QStringLiteral("resume") : QStringLiteral("pause"));
                paused = !paused;
            }
        }
        commands.push_back(forStep);
    }
    return commands;
}

}  // namespace

// A whole run over every kind of split image, once with the keys and once
// with a link to LiveSplit's server over TCP: the server gets exactly the
// commands for the keys the key path pressed, in order, and the key logger no
// key at all.
TEST_F(TimerLinkEndToEnd, LiveSplitServerGetsWhatTheKeysWouldPress)
{
    addImage(QStringLiteral("01 start.png"), picture(1));
    addImage(QStringLiteral("02 loading {d}.png"), picture(2));
    addImage(QStringLiteral("03 level.png"), picture(2));  // matches as soon as the dummy has passed
    addImage(QStringLiteral("04 boss #300#.png"), picture(4));
    addImage(QStringLiteral("05 cutscene {p}.png"), picture(5));
    addImage(QStringLiteral("06 cutscene end {p}.png"), picture(6));
    addImage(QStringLiteral("07 laps @3@.png"), picture(7));
    addImage(QStringLiteral("08 end.png"), picture(8));
    addImage(QStringLiteral("reset (0.9).png"), picture(9));
    writeSettings(settings());
    const std::vector<Step> steps = {
        {1, {F1}}, {2, {F1}}, {4, {F1}}, {5, {F5}}, {6, {F5}}, {7, {F1, F1, F1}}, {9, {F2}},
    };

    // The keys: the split key starts the run, the timer sees every key.
    startVantrel({}, ownSettings());
    ASSERT_TRUE(press({F1}));
    for (const Step& step : steps) {
        game.show(picture(step.picture));
        ASSERT_TRUE(timerGets(step.keys)) << "picture " << step.picture;
    }
    ASSERT_TRUE(timerGotNothingElse());
    vantrel.reset();
    game.show(neutral);

    // The link: the runner starts the timer, and Vantrel's run with it.
    FakeLiveSplitThread server(FakeLiveSplit::Transport::Tcp, {.splits = 100});
    ASSERT_TRUE(server.isListening());
    startVantrel({QStringLiteral("--timer"), QStringLiteral("livesplit-tcp://127.0.0.1:%1").arg(server.port())},
                 ownSettings());
    ASSERT_TRUE(waitUntil([&] { return server.commands().count(QStringLiteral("getsplitindex")) >= 2; }))
        << "Vantrel does not poll the timer: " << vantrel->output().toStdString();
    server.act(QStringLiteral("starttimer"));
    const std::vector<QStringList> owed = serverCommands(steps);
    qsizetype got = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        game.show(picture(steps[i].picture));
        ASSERT_TRUE(next([&] { return server.controls(); }, got, owed[i])) << "picture " << steps[i].picture;
    }
    EXPECT_TRUE(timerGotNothingElse());
    EXPECT_EQ(server.controls().size(), got) << "more commands than the keys would press";
    EXPECT_EQ(server.phase(), QStringLiteral("NotRunning"));
    EXPECT_TRUE(everyCommandTaken());
}

// LiveSplit One connects to the Vantrel that listens for it; the runner
// starts the run and undoes a split on it, and it gets exactly the commands
// of the run's splits, pause and reset, each answered as LiveSplit One
// answers.
TEST_F(TimerLinkEndToEnd, LiveSplitOneGetsTheRunsCommands)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo::exists(python))
        GTEST_SKIP() << "no /usr/bin/python3";
    addPlainImages(2);
    addImage(QStringLiteral("3 {p}.png"), picture(3));
    addImage(QStringLiteral("4.png"), picture(4));
    addImage(QStringLiteral("reset (0.9).png"), picture(9));
    writeSettings(settings());
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    startVantrel({QStringLiteral("--timer"), QStringLiteral("livesplit-one://127.0.0.1:%1").arg(port)},
                 ownSettings());

    QProcess liveSplitOne;
    liveSplitOne.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    liveSplitOne.start(python, {QStringLiteral(VANTREL_SOURCE_DIR "/tests/e2e/livesplit_one_timer.py"),
                                QString::number(port)});
    QStringList lines;
    const auto commands = [&] {
        while (liveSplitOne.canReadLine())
            lines << QString::fromUtf8(liveSplitOne.readLine()).trimmed();
        QStringList result;
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("command ")))
                result << line.mid(8);
        }
        return result;
    };
    qsizetype got = 0;
    // Vantrel asks which protocol it speaks.
    ASSERT_TRUE(next(commands, got, {QStringLiteral("ping")})) << lines.join(u'\n').toStdString();
    const auto runner = [&](const char* action) {
        liveSplitOne.write(QByteArray(action) + '\n');
        liveSplitOne.waitForBytesWritten(patienceMs);
    };

    runner("start");
    game.show(picture(1));
    ASSERT_TRUE(next(commands, got, {split}));
    game.show(picture(2));
    ASSERT_TRUE(next(commands, got, {split}));
    // Undone on the timer: the run is at image 2 again, whose picture shows.
    runner("undo");
    ASSERT_TRUE(next(commands, got, {split}));
    game.show(picture(3));
    ASSERT_TRUE(next(commands, got, {QStringLiteral("togglePauseOrStart")}));
    game.show(picture(9));
    ASSERT_TRUE(next(commands, got, {QStringLiteral("reset")}));

    EXPECT_TRUE(timerGotNothingElse());
    EXPECT_EQ(commands().size(), got) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(everyCommandTaken());
    liveSplitOne.closeWriteChannel();
    EXPECT_TRUE(liveSplitOne.waitForFinished(patienceMs));
}

// With no hotkey for what the runner asks of the run, vantrel-tool control
// drives it: start, skip, undo and reset act as the hotkeys would, each
// answered at once, and the timer still gets the split key for every split.
TEST_F(TimerLinkEndToEnd, ControlDrivesARunWithoutHotkeys)
{
    addPlainImages(4);
    RunSettings s = settings();
    // The split and reset keys are the timer's; no row has a key for
    // skipping, undoing or pausing.
    s.hotkeys = {QStringLiteral("f1"), QStringLiteral("f2"), QString(), QString(), QString()};
    writeSettings(s);
    QProcessEnvironment env = ownSettings();
    env.insert(QStringLiteral("VANTREL_CONTROL_SOCKET"), work.filePath(QStringLiteral("control")));
    startVantrel({}, env);

    const auto control = [&](const char* action) -> ::testing::AssertionResult {
        QProcess tool;
        QProcessEnvironment toolEnv = QProcessEnvironment::systemEnvironment();
        toolEnv.insert(QStringLiteral("VANTREL_CONTROL_SOCKET"), work.filePath(QStringLiteral("control")));
        tool.setProcessEnvironment(toolEnv);
        tool.start(QStringLiteral(VANTREL_TOOL), {QStringLiteral("control"), QString::fromLatin1(action)});
        if (!tool.waitForFinished(patienceMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return ::testing::AssertionFailure()
                   << "vantrel-tool control " << action << " exited with " << tool.exitCode() << ": "
                   << (tool.readAllStandardOutput() + tool.readAllStandardError()).toStdString();
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(control("start"));
    game.show(picture(1));
    ASSERT_TRUE(timerGets({F1}));  // at image 2
    ASSERT_TRUE(control("skip"));  // to image 3
    game.show(picture(3));
    ASSERT_TRUE(timerGets({F1}));  // at image 4
    ASSERT_TRUE(control("undo"));  // to image 3, whose picture still shows
    ASSERT_TRUE(timerGets({F1}));  // at image 4
    // Reset and started again: image 1's picture splits (a start during a
    // run would be dropped, and the run at image 4 would not split on it).
    ASSERT_TRUE(control("reset"));
    ASSERT_TRUE(control("start"));
    game.show(picture(1));
    ASSERT_TRUE(timerGets({F1}));
    EXPECT_TRUE(timerGotNothingElse());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
