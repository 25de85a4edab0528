// The built program on the test X server, driven as a runner drives it: the
// game shows pictures, the user presses keys through xdotool, and the timer, a
// key logger in another process, must get exactly the keys a run owes it, in
// order. Tests wait for what they expect (bounded) and never time anything.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "capture_windows.h"
#include "e2e_fixture.h"
#include "e2e_harness.h"
#include "platform.h"

using namespace e2e;

TEST_F(EndToEnd, FullRunGivesTheTimerEveryKeyInOrder)
{
    addImage(QStringLiteral("01 start.png"), picture(1));
    addImage(QStringLiteral("02 loading {d}.png"), picture(2));
    addImage(QStringLiteral("03 level.png"), picture(2));  // matches as soon as the dummy has passed
    addImage(QStringLiteral("04 boss #300#.png"), picture(4));
    addImage(QStringLiteral("05 cutscene {p}.png"), picture(5));
    addImage(QStringLiteral("06 laps @3@.png"), picture(6));
    addImage(QStringLiteral("07 end.png"), picture(7));
    writeSettings(settings());
    startVantrel();

    ASSERT_TRUE(press({F1}));  // the split key starts the run
    game.show(picture(1));
    ASSERT_TRUE(timerGets({F1}));
    game.show(picture(2));  // the dummy passes without a key, the next image splits
    ASSERT_TRUE(timerGets({F1}));
    game.show(picture(4));  // after its delay
    ASSERT_TRUE(timerGets({F1}));
    game.show(picture(5));  // the pause key instead of the split key
    ASSERT_TRUE(timerGets({F5}));
    game.show(picture(6));  // three splits on the one picture
    ASSERT_TRUE(timerGets({F1, F1, F1}));
    game.show(picture(7));  // the last split ends the run
    ASSERT_TRUE(timerGets({F1}));

    // Idle again: the split key starts a new run from the first image.
    game.show(picture(1));
    ASSERT_TRUE(press({F1}));
    ASSERT_TRUE(timerGets({F1}));
    EXPECT_TRUE(timerGotNothingElse());
}

TEST_F(EndToEnd, ResetImagePressesResetAndEndsTheRun)
{
    addPlainImages(3);
    addImage(QStringLiteral("reset (0.9).png"), picture(9));
    writeSettings(settings());
    startVantrel();

    ASSERT_TRUE(press({F1}));
    game.show(picture(1));
    ASSERT_TRUE(timerGets({F1}));
    game.show(picture(9));
    ASSERT_TRUE(timerGets({F2}));

    // The run has ended: image 1's picture splits only once a new run starts.
    game.show(picture(1));
    ASSERT_TRUE(press({F1}));
    ASSERT_TRUE(timerGets({F1}));
    EXPECT_TRUE(timerGotNothingElse());
}

TEST_F(EndToEnd, GameWindowClosingEndsTheRunWithoutAKey)
{
    addPlainImages(3);
    writeSettings(settings());
    startVantrel();

    ASSERT_TRUE(press({F1}));
    game.show(picture(1));
    ASSERT_TRUE(timerGets({F1}));
    game.close();

    // Idle, so the split key now tries to start and finds no window.
    const std::optional<MessageBox> box = pressUntilErrorBox(F1);
    ASSERT_TRUE(box) << "no message after the game window closed";
    ASSERT_TRUE(answer(*box));
    EXPECT_TRUE(vantrel->isRunning());
    EXPECT_TRUE(timerGotNothingElse());
}

TEST_F(EndToEnd, SkipAndUndoHotkeysMoveTheRun)
{
    addPlainImages(4);
    writeSettings(settings());
    startVantrel();

    ASSERT_TRUE(press({F1}));
    game.show(picture(1));
    ASSERT_TRUE(timerGets({F1}));  // at image 2

    ASSERT_TRUE(press({F3}));  // skip to image 3
    game.show(picture(3));
    ASSERT_TRUE(timerGets({F1}));  // at image 4

    ASSERT_TRUE(press({F4}));  // undo to image 3, whose picture still shows
    ASSERT_TRUE(timerGets({F1}));

    game.show(picture(4));
    ASSERT_TRUE(timerGets({F1}));  // the last split
    EXPECT_TRUE(timerGotNothingElse());
}

TEST_F(EndToEnd, ClosingTheWindowQuitsTheProgram)
{
    addPlainImages(1);
    writeSettings(settings());
    startVantrel();
    EXPECT_EQ(vantrel->closeAndWait(mainWindow), 0);
}

// ---------------------------------------------------------------------------
// Cases of defects whose fixes are under way; enable them once they are in.

// Skip and Undo close together: the run at the first or the last image, a
// Skip and an Undo in the order that ends where it began, sent at once
// through XTest or 5 ms apart by xdotool.
struct TogetherCase {
    const char* name;
    bool atLastImage;
    QStringList keys;
    int delayMs;  // 0: at once
};

class SkipUndoTogether : public EndToEnd, public ::testing::WithParamInterface<TogetherCase> {};

// A skip and an undo pressed within a few milliseconds are both taken, each on
// the split the other left, as the timer takes them.
TEST_P(SkipUndoTogether, EndAtTheImageTheyStartedFrom)
{
    const TogetherCase& c = GetParam();
    addPlainImages(4);
    RunSettings s = settings();
    // Looping brings the run back to image 1 by a split, so the test knows
    // the run is at image 1 when it presses the keys.
    s.loop = !c.atLastImage;
    writeSettings(s);
    startVantrel();

    ASSERT_TRUE(press({F1}));
    const int splitsBefore = c.atLastImage ? 3 : 4;
    for (int i = 1; i <= splitsBefore; ++i) {
        game.show(picture(i));
        ASSERT_TRUE(timerGets({F1})) << "split " << i;
    }
    game.show(neutral);
    if (c.delayMs == 0) {
        pressAtOnce(c.keys);
        ASSERT_TRUE(timerGets(c.keys));
    } else {
        ASSERT_TRUE(press(c.keys, c.delayMs));
    }

    const int expected = c.atLastImage ? 4 : 1;
    game.show(picture(expected));
    EXPECT_TRUE(timerGets({F1})) << "not back at image " << expected;
    EXPECT_TRUE(timerGotNothingElse());
}

INSTANTIATE_TEST_SUITE_P(, SkipUndoTogether,
                         ::testing::Values(TogetherCase{"FirstImageSkipThenUndoAtOnce", false, {F3, F4}, 0},
                                           TogetherCase{"FirstImageSkipThenUndo5msApart", false, {F3, F4}, 5},
                                           TogetherCase{"LastImageUndoThenSkipAtOnce", true, {F4, F3}, 0},
                                           TogetherCase{"LastImageUndoThenSkip5msApart", true, {F4, F3}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The split key pressed right after the reset key starts a new run.
TEST_F(EndToEnd, StartRightAfterResetStartsAgain)
{
    addPlainImages(3);
    writeSettings(settings());
    startVantrel();

    ASSERT_TRUE(press({F1}));
    game.show(picture(1));
    ASSERT_TRUE(timerGets({F1}));  // at image 2

    // Reset and Start sent together; the new run begins at image 1, whose
    // picture still shows.
    pressAtOnce({F2, F1});
    ASSERT_TRUE(timerGets({F2, F1}));
    EXPECT_TRUE(timerGets({F1})) << "no new run";
    EXPECT_TRUE(timerGotNothingElse());
}

struct FolderLoss {
    const char* name;
    std::function<bool(const QString& folder)> lose;
};

class SplitFolderLost : public EndToEnd, public ::testing::WithParamInterface<FolderLoss> {};

// Deleting or renaming the split folder during a run ends it with the message a
// start shows for a missing folder.
TEST_P(SplitFolderLost, EndsTheRunWithTheStartsMessage)
{
    addPlainImages(3);
    writeSettings(settings());
    startVantrel();

    ASSERT_TRUE(press({F1}));
    game.show(picture(1));
    ASSERT_TRUE(timerGets({F1}));  // at image 2, held in memory

    // The run loads image 2 right after that split: if it did so before the
    // folder went, it splits on image 2 and stops at image 3.
    ASSERT_TRUE(GetParam().lose(splitFolder()));
    game.show(picture(2));
    const std::optional<MessageBox> duringRun = vantrel->waitForErrorBox();
    ASSERT_TRUE(duringRun) << "the run did not report the lost folder";
    if (timer.presses().size() > seen) {
        ASSERT_TRUE(timerGets({F1}));
    }
    ASSERT_TRUE(answer(*duringRun));

    // The run has ended: a start now meets the missing folder and says so.
    // Both boxes must say the same: "The Split Image Folder does not exist."
    const std::optional<MessageBox> atStart = pressUntilErrorBox(F1);
    ASSERT_TRUE(atStart);
    EXPECT_TRUE(sameLook(*duringRun, *atStart)) << "the run ended with another message than a start gives";
    ASSERT_TRUE(answer(*atStart));

    // With the folder back a run starts and splits as before.
    ASSERT_TRUE(QDir(work.path()).mkpath(QStringLiteral("splits")));
    for (const auto& [name, image] : images)
        ASSERT_TRUE(cv::imwrite((splitFolder() + QLatin1Char('/') + name).toStdString(), image));
    game.show(picture(1));
    ASSERT_TRUE(press({F1}));
    EXPECT_TRUE(timerGets({F1}));
    EXPECT_TRUE(timerGotNothingElse());
}

INSTANTIATE_TEST_SUITE_P(, SplitFolderLost,
                         ::testing::Values(FolderLoss{"Renamed",
                                                      [](const QString& folder) {
                                                          return QDir().rename(folder, folder + QStringLiteral(" old"));
                                                      }},
                                           FolderLoss{"Deleted",
                                                      [](const QString& folder) {
                                                          return QDir(folder).removeRecursively();
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO named like a settings file, alone or beside the real one.
struct FifoCase {
    const char* name;
    bool withSettingsFile;
};

class SettingsFifo : public EndToEnd, public ::testing::WithParamInterface<FifoCase> {};

// A FIFO named *.pkl is no settings file: start-up neither waits on it nor
// counts it.
TEST_P(SettingsFifo, IsNoSettingsFile)
{
    addPlainImages(1);
    if (GetParam().withSettingsFile)
        writeSettings(settings());
    ASSERT_EQ(mkfifo(QFile::encodeName(work.filePath(QStringLiteral("a.pkl"))).constData(), 0600), 0);

    vantrel = std::make_unique<VantrelProcess>(work.path());
    int boxes = 0;
    mainWindow = vantrel->waitForMainWindow(&boxes);
    ASSERT_FALSE(mainWindow.isEmpty()) << "no window: start-up hangs on the FIFO";
    if (!GetParam().withSettingsFile) {
        EXPECT_EQ(boxes, 1);  // no settings file
        return;
    }
    // The settings file alone counts, and a run works with it.
    EXPECT_EQ(boxes, 0);
    ASSERT_TRUE(press({F1}));
    game.show(picture(1));
    EXPECT_TRUE(timerGets({F1}));
    EXPECT_TRUE(timerGotNothingElse());
}

INSTANTIATE_TEST_SUITE_P(, SettingsFifo,
                         ::testing::Values(FifoCase{"Alone", false}, FifoCase{"BesideTheSettingsFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Saving on a full disk keeps the old settings file and says so.
TEST_F(EndToEnd, SaveSettingsOnAFullDiskKeepsTheOldFile)
{
    // A private mount namespace holds a 64 KiB file system, full but for the
    // settings file; Vantrel runs in it. The test reads the file through
    // /proc/PID/root, which shows that namespace.
    if (run(QStringLiteral("unshare"), {"-rm", "sh", "-c", "echo ok"}).trimmed() != QLatin1String("ok"))
        GTEST_SKIP() << "unshare -rm is not allowed here";
    addPlainImages(1);
    const QString staging = work.filePath(QStringLiteral("staging"));
    const QString disk = work.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(staging));
    ASSERT_TRUE(QDir().mkpath(disk));
    writeSettings(settings(), staging);
    QFile staged(QDir(staging).filePath(QStringLiteral("settings.pkl")));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    const QByteArray original = staged.readAll();

    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k tmpfs \"$1\" && cp \"$2\" \"$1/settings.pkl\" && "
        "{ dd if=/dev/zero of=\"$1/filler\" bs=4k 2>/dev/null; true; } && cd \"$1\" && exec \"$3\"");
    vantrel = std::make_unique<VantrelProcess>(
        work.path(), QStringLiteral("unshare"),
        QStringList{"-rm", "sh", "-c", script, "sh", disk, staged.fileName(), QStringLiteral(VANTREL_APP)});
    int boxes = 0;
    mainWindow = vantrel->waitForMainWindow(&boxes);
    ASSERT_FALSE(mainWindow.isEmpty()) << vantrel->output().toStdString();
    ASSERT_EQ(boxes, 0);
    const QString inside = QStringLiteral("/proc/%1/root%2/settings.pkl").arg(vantrel->pid()).arg(disk);
    const auto fileNow = [&] {
        QFile f(inside);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    };
    ASSERT_EQ(fileNow(), original);

    // File > Save Settings with the mouse and the keyboard, as a user does.
    const QRect window = windowGeometry(mainWindow);
    ASSERT_TRUE(openMenu(QPoint(window.x() + 18, window.y() + 10))) << "the File menu did not open";
    pressKeys({QStringLiteral("Down"), QStringLiteral("Return")});  // its first entry, Save Settings

    const std::optional<MessageBox> box = vantrel->waitForErrorBox();
    EXPECT_TRUE(box) << "no \"could not be saved\" message";
    EXPECT_EQ(fileNow(), original);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// A screen recorder for the game window: its pixels as the X server shows
// them, 30 frames a second of the test's clock, into an MJPG video (lossy).
class GameRecorder {
public:
    GameRecorder(const QString& path, const QString& windowTitle, const QRect& region)
        : windows_(platform::createWindowSystem())
        , region_{region.left(), region.top(), region.left() + region.width(), region.top() + region.height()}
        , writer_(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), rate,
                  cv::Size(region.width(), region.height()))
    {
        if (windows_)
            window_ = windows_->findWindow(windowTitle.toStdString());
        QObject::connect(&tick_, &QTimer::timeout, [this] { record(); });
    }

    bool isReady() const { return windows_ && window_ != 0 && writer_.isOpened(); }
    std::string why() const
    {
        return !windows_ ? "no window system" : window_ == 0 ? "the game window is not found" : "no video writer";
    }
    void start()
    {
        clock_.start();
        record();
        tick_.start(10);
    }
    void stop()
    {
        tick_.stop();
        writer_.release();
    }

    static constexpr double rate = 30.0;

private:
    // Every frame due by now shows the picture of now, as a recorder that
    // keeps its frame rate does.
    void record()
    {
        const qint64 due = static_cast<qint64>(clock_.nsecsElapsed() * 1e-9 * rate) + 1;
        if (written_ >= due)
            return;
        cv::cvtColor(capture_region(*windows_, window_, region_), frame_, cv::COLOR_BGRA2BGR);
        for (; written_ < due; ++written_)
            writer_.write(frame_);
    }

    std::unique_ptr<platform::WindowSystem> windows_;
    platform::WindowHandle window_ = 0;
    platform::Rect region_;
    cv::VideoWriter writer_;
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 written_ = 0;
    cv::Mat frame_;
};

}  // namespace

// A recording of a real run, replayed against the same folder and settings
// file, presses what the run pressed, in the same order.
TEST_F(EndToEnd, ReplayOfARecordedRunPressesWhatTheRunPressed)
{
    addImage(QStringLiteral("01 start.png"), picture(1));
    addImage(QStringLiteral("02 loading {d}.png"), picture(2));
    addImage(QStringLiteral("03 level.png"), picture(3));
    addImage(QStringLiteral("04 boss #300#.png"), picture(4));
    addImage(QStringLiteral("05 cutscene {p}.png"), picture(5));
    addImage(QStringLiteral("06 laps @2@.png"), picture(6));
    addImage(QStringLiteral("07 end.png"), picture(7));
    RunSettings s = settings();
    s.pause = 0.5;
    writeSettings(s);
    startVantrel();

    const QString video = work.filePath(QStringLiteral("run.avi"));
    GameRecorder recorder(video, gameTitle, game.region());
    ASSERT_TRUE(recorder.isReady()) << recorder.why();
    recorder.start();
    const auto holdFor = [](int ms) { waitUntil([] { return false; }, ms); };
    holdFor(300);
    ASSERT_TRUE(press({F1}));  // the split key starts the run
    for (const int n : {1, 2, 3, 4, 5, 6, 7}) {
        holdFor(700);  // past the pause that follows the split before
        game.show(picture(n));
        if (n == 2)
            continue;  // the dummy passes without a key
        ASSERT_TRUE(timerGets(n == 5 ? QStringList{F5} : n == 6 ? QStringList{F1, F1} : QStringList{F1}));
    }
    holdFor(300);
    recorder.stop();

    const QString output = run(QStringLiteral(VANTREL_TOOL),
                               {QStringLiteral("replay"), video, QStringLiteral("--settings"),
                                work.filePath(QStringLiteral("settings.pkl"))});
    QStringList replayed;
    QStringList events;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        const QString event = object.value(QStringLiteral("event")).toString();
        events << event + QLatin1Char(' ') + object.value(QStringLiteral("image")).toString();
        if (event == QLatin1String("split"))
            replayed << F1;
        else if (event == QLatin1String("pause key"))
            replayed << F5;
        else if (event == QLatin1String("reset"))
            replayed << F2;
    }
    const QStringList pressed = timer.presses().mid(1);  // after the user's start
    EXPECT_EQ(replayed, pressed) << events.join(QStringLiteral(", ")).toStdString() << "\n"
                                 << output.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("dummy 02 loading {d}.png"))) << events.join(", ").toStdString();
}
