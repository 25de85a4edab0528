// The run engine on a scripted host: whole runs over a real folder of split
// images, with a clock that moves only when the run waits.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "run_engine.h"
#include "scripted_run_host.h"

namespace {

constexpr int BACKGROUND = 250;

class RunEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        host.folder = folder.path() + QLatin1Char('/');
        host.engine = &engine;
    }

    // A solid grey image; it shows in the game whenever it is current
    // (mirror()).
    void addImage(const QString& name, int grey)
    {
        ASSERT_TRUE(cv::imwrite(QDir(folder.path()).filePath(name).toStdString(),
                                cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(grey))));
        greys[name] = grey;
    }

    int currentGrey() const
    {
        const int n = engine.splitImageNumber();
        const QStringList& names = engine.splitImageFilenames();
        return n >= 0 && n < names.size() ? greys.at(names.at(n)) : BACKGROUND;
    }

    std::vector<TimerKey> sentKeys() const
    {
        std::vector<TimerKey> result;
        for (const ScriptedRunHost::SentKey& key : host.sent)
            result.push_back(key.key);
        return result;
    }

    QTemporaryDir folder;
    std::map<QString, int> greys;
    ScriptedRunHost host;
    RunEngine engine{host.ports()};
};

// Every kind of split image, undo and skip, a loop, the reset image and Auto
// Start On Reset, in one folder and two runs.
TEST_F(RunEngineTest, DrivesAWholeFolderThroughTwoRuns)
{
    addImage("01.png", 0);
    addImage("02 {d}.png", 30);
    addImage("03 #500#.png", 90);
    addImage("04 {p}.png", 120);
    addImage("05 @2@.png", 150);
    addImage("06 {b}.png", 180);
    addImage("07.png", 210);
    addImage("reset (0.95).png", 60);
    host.pauseValue = 0.1;
    host.options[RunOption::Loop] = true;
    host.options[RunOption::AutoStartOnReset] = true;

    int hold = 3;  // background frames before the first image matches
    bool showReset = false;
    host.picture = [&] {
        if (showReset && host.runsStarted == 1)
            return 60;
        if (hold > 0) {
            --hold;
            return BACKGROUND;
        }
        // The below-flag image: shown until the run has armed on it, then gone.
        if (engine.splitImageNumber() == 5 && engine.similarity() >= 0.9)
            return BACKGROUND;
        return currentGrey();
    };
    // While the first image is held back: a skip, then an undo back.
    host.when([&] { return host.captures.size() == 1; }, [&] { engine.skipSplit(); });
    host.when([&] { return host.captures.size() == 2; }, [&] { engine.undoSplit(); });
    // Second lap, on the dummy image: the reset image shows.
    host.when([&] { return host.sent.size() == 8 && engine.splitImageNumber() == 1; }, [&] { showReset = true; });
    // The second run ends at its last image.
    host.when([&] { return host.runsStarted == 2; }, [&] { host.options[RunOption::Loop] = false; });

    engine.runSplitter();

    ASSERT_FALSE(host.failsafeFired);
    EXPECT_TRUE(engine.isIdle());
    EXPECT_TRUE(host.refusals.empty());
    EXPECT_EQ(host.runsStarted, 2);
    EXPECT_EQ(host.runsEnded, 1) << "the reset run restarted without showing its end";

    constexpr TimerKey S = TimerKey::Split;
    const std::vector<TimerKey> oneLap{S, S, TimerKey::Pause, S, S, S, S};
    std::vector<TimerKey> expected = oneLap;
    expected.insert(expected.end(), {S, TimerKey::Reset});
    expected.insert(expected.end(), oneLap.cbegin(), oneLap.cend());
    EXPECT_EQ(sentKeys(), expected);

    // Where each key of the first lap was sent: the dummy sent none, the
    // repeated image one per repeat.
    const std::vector<std::pair<int, int>> lapPositions{{0, 1}, {2, 1}, {3, 1}, {4, 1}, {4, 2}, {5, 1}, {6, 1}};
    for (size_t i = 0; i < lapPositions.size(); ++i) {
        EXPECT_EQ(std::make_pair(host.sent[i].image, host.sent[i].loop), lapPositions[i]) << "key " << i;
    }

    // The skip and the undo moved the position while the first image was held.
    ASSERT_GE(host.captures.size(), 4u);
    EXPECT_EQ(host.captures[0].image, 0);
    EXPECT_EQ(host.captures[1].image, 1);
    EXPECT_EQ(host.captures[2].image, 0);
    EXPECT_EQ(host.captures[3].image, 0);

    // The delayed split's key follows its matching frame by the delay; the
    // countdown starts on that frame.
    double matchTime = -1;
    for (const ScriptedRunHost::CountdownStep& step : host.countdowns) {
        if (step.kind == Countdown::Delay) {
            matchTime = step.time;
            break;
        }
    }
    ASSERT_GE(matchTime, 0);
    EXPECT_GE(host.sent[1].time - matchTime, 0.5);
    EXPECT_LT(host.sent[1].time - matchTime, 0.51);

    // The below-flag image armed on its grey and split on the frame after.
    bool armed = false;
    for (const ScriptedRunHost::Capture& capture : host.captures) {
        if (capture.time > host.sent[4].time && capture.time <= host.sent[5].time && capture.image == 5)
            armed = armed || capture.grey == 180;
    }
    EXPECT_TRUE(armed);
    EXPECT_EQ(host.captures.back().grey, 210) << "the last image matched last";
}

TEST_F(RunEngineTest, AKeyThatCannotBeSentIsShownAndTheRunGoesOn)
{
    addImage("a.png", 0);
    addImage("b.png", 40);
    host.pauseValue = 0.05;
    host.brokenKeys = {TimerKey::Split};
    host.picture = [&] { return currentGrey(); };
    FileLabel labelDuringPause;
    host.when([&] { return !host.countdowns.empty(); }, [&] { labelDuringPause = host.fileLabels.back(); });

    engine.runSplitter();

    const FileLabel unsentSplit{TimerKey::Split};
    EXPECT_EQ(sentKeys(), (std::vector<TimerKey>{TimerKey::Split, TimerKey::Split})) << "both splits were tried";
    EXPECT_EQ(host.keyFailures, (std::vector<TimerKey>{TimerKey::Split, TimerKey::Split}));
    EXPECT_EQ(labelDuringPause, unsentSplit);
    EXPECT_NE(std::find(host.fileLabels.cbegin(), host.fileLabels.cend(), FileLabel{QStringLiteral("b.png")}),
              host.fileLabels.cend());
    EXPECT_EQ(host.fileLabels.back(), unsentSplit) << "still in sight after the run";
}

// The controls only act where the run takes them: outside a run they change
// nothing; once the run has been reset it takes no more moves.
TEST_F(RunEngineTest, ControlsOutsideTheirPhasesChangeNothing)
{
    addImage("a.png", 0);
    addImage("b.png", 40);
    engine.reset();
    engine.skipSplit();
    engine.undoSplit();
    EXPECT_TRUE(engine.isIdle());

    int undone = 0;
    host.picture = [&] { return BACKGROUND; };
    host.when([&] { return host.runsStarted == 1; },
              [&] {
                  EXPECT_EQ(engine.state(), RunState::Starting);
                  engine.skipSplit();  // kept until the position is set
                  EXPECT_EQ(engine.splitImageNumber(), 0);
              });
    host.when([&] { return host.captures.size() == 2; },
              [&] {
                  engine.skipSplit();
                  engine.skipSplit();  // at the last image: nothing to skip to
                  undone = engine.splitImageNumber();
                  engine.reset();
                  engine.undoSplit();  // reset: the run takes no more moves
              });
    engine.runSplitter();
    ASSERT_FALSE(host.captures.empty());
    EXPECT_EQ(host.captures.front().image, 1) << "the skip taken while starting";
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(engine.splitImageNumber(), 1);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(host.runsEnded, 1);
}

// Undo, skip and reset pressed while the start checks decode the images (or
// while the run shows its start) reach the timer at once; the run acts on
// them in order as soon as its position is set, never drops them.
struct EarlyRequestCase {
    const char* label;
    RunState during;
    std::vector<char> requests;  // 'u' undo, 's' skip, 'r' reset
    int firstImage;              // compared first; -1: nothing compared
    size_t keys;                 // split keys sent
};

void PrintTo(const EarlyRequestCase& c, std::ostream* out) { *out << c.label; }

class EarlyRequests : public RunEngineTest, public ::testing::WithParamInterface<EarlyRequestCase> {};

TEST_P(EarlyRequests, ActOnceThePositionIsSet)
{
    addImage("1.png", 0);
    addImage("2.png", 40);
    addImage("3.png", 80);
    host.picture = [&] { return currentGrey(); };
    RunState seenDuring = RunState::Idle;
    host.when([&] { return engine.state() == GetParam().during; },
              [&] {
                  seenDuring = engine.state();
                  for (const char request : GetParam().requests) {
                      if (request == 'u')
                          engine.undoSplit();
                      else if (request == 's')
                          engine.skipSplit();
                      else
                          engine.reset();
                  }
                  EXPECT_EQ(engine.splitImageNumber(), 0) << "nothing moves before the position is set";
              });

    engine.runSplitter();

    ASSERT_FALSE(host.failsafeFired);
    EXPECT_EQ(seenDuring, GetParam().during) << "no events were processed then";
    EXPECT_TRUE(host.refusals.empty());
    EXPECT_EQ(host.runsStarted, 1);
    if (GetParam().firstImage < 0) {
        EXPECT_TRUE(host.captures.empty());
    } else {
        ASSERT_FALSE(host.captures.empty());
        EXPECT_EQ(host.captures.front().image, GetParam().firstImage);
    }
    EXPECT_EQ(sentKeys(), std::vector<TimerKey>(GetParam().keys, TimerKey::Split));
    EXPECT_TRUE(engine.isIdle());
}

INSTANTIATE_TEST_SUITE_P(
    RunEngine, EarlyRequests,
    ::testing::Values(EarlyRequestCase{"SkipDuringTheChecks", RunState::Checking, {'s'}, 1, 2},
                      EarlyRequestCase{"TwoSkipsDuringTheChecks", RunState::Checking, {'s', 's'}, 2, 1},
                      EarlyRequestCase{"SkipThenUndoDuringTheChecks", RunState::Checking, {'s', 'u'}, 0, 3},
                      EarlyRequestCase{"UndoAtTheFirstImage", RunState::Checking, {'u'}, 0, 3},
                      EarlyRequestCase{"ResetDuringTheChecks", RunState::Checking, {'r'}, -1, 0},
                      EarlyRequestCase{"SkipThenResetDuringTheChecks", RunState::Checking, {'s', 'r'}, -1, 0},
                      EarlyRequestCase{"SkipWhileStarting", RunState::Starting, {'s'}, 1, 2},
                      EarlyRequestCase{"SkipAndUndoWhileStarting", RunState::Starting, {'s', 's', 'u'}, 1, 2}),
    [](const ::testing::TestParamInfo<EarlyRequestCase>& info) { return std::string(info.param.label); });

}  // namespace
