// Undo Split, Skip Split and the hotkey requests during a run: while frames
// are compared, during the pause countdown, with and without grouped dummy
// splits, and dropped while they do not apply.
#include <thread>

#include "run_fixture.h"
#include "window_test_main.h"
#include "huge_images.h"

namespace {

using Keys = std::vector<std::string>;
using Positions = std::vector<std::pair<int, int>>;

void fromKeyboardThread(const std::function<void()>& emitSignals)
{
    std::thread(emitSignals).join();
}

Positions notedPositions(const std::vector<CaptureNote>& notes)
{
    Positions result;
    for (const CaptureNote& note : notes)
        result.emplace_back(note.image, note.loop);
    return result;
}

// Grouped dummy splits D D N N D N: groups [0, 1, 2], [3], [4, 5].
struct GroupRow {
    int at;
    int skipTo;  // -1: Skip Split disabled
    int undoTo;  // -1: Undo Split disabled
};

class GroupedMoves : public RunFixture, public ::testing::WithParamInterface<GroupRow> {
public:
    void SetUp() override
    {
        RunFixture::SetUp();
        const char* names[] = {"0 {d}.png", "1 {d}.png", "2.png", "3.png", "4 {d}.png", "5.png"};
        for (int i = 0; i < 6; ++i)
            addImage(names[i], i * 40);
        w().form().groupDummySplitsCheckBox->setChecked(true);
    }

    void moveTo(int image)
    {
        w().runEngine().moveTo(image, 1);
    }
};

TEST_P(GroupedMoves, FollowTheGroups)
{
    const GroupRow row = GetParam();
    bool skipEnabled = false;
    bool undoEnabled = false;
    int afterSkip = -2;
    int afterUndo = -2;
    double highestAfterUndo = -1;
    // Each action runs at the event processing after the frame of its
    // capture, when the frame has set the buttons for the position.
    play([&](int capture) {
        switch (capture) {
        case 0:
            post([&] { moveTo(row.at); });
            break;
        case 1:
            post([&] {
                skipEnabled = w().form().skipsplitButton->isEnabled();
                // A disabled button takes no click; the operation itself
                // checks the button as well (the hotkey's way in).
                if (skipEnabled)
                    w().form().skipsplitButton->click();
                else
                    w().skipSplit();
                afterSkip = w().runEngine().splitImageNumber();
                moveTo(row.at);
            });
            break;
        case 2:
            post([&] {
                undoEnabled = w().form().undosplitButton->isEnabled();
                EXPECT_GT(w().runEngine().highestSimilarity(), 0.001) << "the frames before were compared";
                w().undoSplit();
                afterUndo = w().runEngine().splitImageNumber();
                highestAfterUndo = w().runEngine().highestSimilarity();
            });
            break;
        case 3:
            post([&] { w().form().resetButton->click(); });
            break;
        }
        return BACKGROUND;
    });
    run();
    EXPECT_EQ(w().runEngine().splitGroups(), (std::vector<std::vector<int>>{{0, 1, 2}, {3}, {4, 5}}));
    EXPECT_EQ(skipEnabled, row.skipTo >= 0);
    EXPECT_EQ(afterSkip, row.skipTo >= 0 ? row.skipTo : row.at);
    EXPECT_EQ(undoEnabled, row.undoTo >= 0);
    EXPECT_EQ(afterUndo, row.undoTo >= 0 ? row.undoTo : row.at);
    if (row.undoTo >= 0) {
        EXPECT_EQ(highestAfterUndo, 0.001) << "the image at the position is loaded again";
    }
    EXPECT_TRUE(keys().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, GroupedMoves,
                         ::testing::Values(GroupRow{0, 3, -1}, GroupRow{1, 3, 1}, GroupRow{2, 3, 2},
                                           GroupRow{3, 4, 0}, GroupRow{4, -1, 3}, GroupRow{5, -1, 3}),
                         [](const auto& info) { return "AtImage" + std::to_string(info.param.at); });

using RunControls = RunFixture;

TEST_F(RunControls, UndoAndSkipMoveByRepeatsWithoutGrouping)
{
    addImage("a @2@.png", 0);
    addImage("b.png", 50);
    bool skipEnabledAtEnd = true;
    bool undoEnabledAtStart = true;
    play([&](int capture) {
        switch (capture) {
        case 0:
        case 1:
            post([this] { w().form().skipsplitButton->click(); });
            break;
        case 2:
            post([&] {
                skipEnabledAtEnd = w().form().skipsplitButton->isEnabled();
                w().skipSplit();  // at the last image's last repeat: nothing
                w().form().undosplitButton->click();
            });
            break;
        case 3:
            post([this] { w().form().undosplitButton->click(); });
            break;
        case 4:
            post([&] {
                undoEnabledAtStart = w().form().undosplitButton->isEnabled();
                w().undoSplit();  // at image 0, loop 1: nothing
            });
            break;
        case 5:
            post([this] { w().form().resetButton->click(); });
            break;
        }
        return BACKGROUND;
    });
    run();
    EXPECT_EQ(notedPositions(notes), (Positions{{0, 1}, {0, 2}, {1, 1}, {0, 2}, {0, 1}, {0, 1}}));
    EXPECT_FALSE(skipEnabledAtEnd);
    EXPECT_FALSE(undoEnabledAtStart);
    EXPECT_TRUE(keys().empty());
}

// Undo Split or Skip Split during the pause countdown after a split: the
// move ends the pause and the run goes on from the new position.
struct PauseMoveCase {
    const char* name;
    std::vector<QString> images;  // grey levels 0, 50, 100, ...
    bool grouped;                 // Group Dummy Splits
    int pausedAfter;              // the image whose split starts the long pause; -1: every image
    enum Control { Skip, Undo } control;
    bool fromHotkey;  // the request comes from the keyboard thread, not the button
    Positions positions;
    int splitKeys;
};

void PrintTo(const PauseMoveCase& c, std::ostream* out) { *out << c.name; }

class PauseMoves : public RunFixture, public ::testing::WithParamInterface<PauseMoveCase> {};

TEST_P(PauseMoves, EndThePauseAndMoveTheRun)
{
    const PauseMoveCase& c = GetParam();
    for (size_t i = 0; i < c.images.size(); ++i)
        addImage(c.images[i], static_cast<int>(i) * 50);
    w().form().groupDummySplitsCheckBox->setChecked(c.grouped);
    bool moved = false;
    play([&](int) {
        // A long pause that only the move ends; none once it has happened.
        const int image = w().runEngine().splitImageNumber();
        w().form().pauseDoubleSpinBox->setValue(!moved && (c.pausedAfter < 0 || image == c.pausedAfter) ? 30 : 0);
        return greyOf(w().runEngine().splitImageFilenames().at(image));
    });
    TextWatcher watcher([&] {
        if (moved || !w().form().currentSplitImage->text().startsWith("None (Paused)"))
            return;
        if (c.pausedAfter >= 0 && w().runEngine().splitImageNumber() != c.pausedAfter + 1)
            return;
        moved = true;
        if (c.fromHotkey) {
            fromKeyboardThread([this, &c] {
                if (c.control == PauseMoveCase::Skip)
                    w().startSkipSplit();
                else
                    w().startUndoSplit();
            });
        } else {
            (c.control == PauseMoveCase::Skip ? w().form().skipsplitButton : w().form().undosplitButton)->click();
        }
    });
    watcher.start();
    run();
    EXPECT_TRUE(moved);
    EXPECT_EQ(notedPositions(notes), c.positions);
    EXPECT_EQ(keys(), Keys(c.splitKeys, "f1"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PauseMoves,
    ::testing::Values(
        PauseMoveCase{"SkipComparesTheNewImageAtOnce", {"a.png", "b.png", "c.png"}, false, -1,
                      PauseMoveCase::Skip, false, {{0, 1}, {2, 1}}, 2},
        PauseMoveCase{"UndoGoesBackARepeat", {"a @2@.png", "b.png"}, false, -1,
                      PauseMoveCase::Undo, true, {{0, 1}, {0, 1}, {0, 2}, {1, 1}}, 4},
        PauseMoveCase{"GroupedUndoGoesToThePreviousGroup", {"0 {d}.png", "1.png", "2 {d}.png", "3.png"}, true, 1,
                      PauseMoveCase::Undo, false, {{0, 1}, {1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}, 3},
        PauseMoveCase{"GroupedSkipGoesToTheNextGroup", {"0 {d}.png", "1.png", "2 {d}.png", "3.png", "4.png"}, true, -1,
                      PauseMoveCase::Skip, true, {{0, 1}, {2, 1}, {3, 1}, {4, 1}}, 2}),
    [](const ::testing::TestParamInfo<PauseMoveCase>& info) { return std::string(info.param.name); });

TEST_F(RunControls, RequestsAreDroppedWhileTheyDoNotApply)
{
    addImage("a #200#.png", 0);
    addImage("b.png", 50);
    addImage("c.png", 100);
    // Before any run nothing moves.
    w().undoSplit();
    w().skipSplit();
    fromKeyboardThread([this] {
        w().startUndoSplit();
        w().startSkipSplit();
        w().startPause();
        w().startReset();
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(w().runEngine().splitImageNumber(), 0);
    EXPECT_EQ(w().runEngine().loopNumber(), 1);
    EXPECT_EQ(w().form().startsplitterButton->text(), QStringLiteral("Start Auto Splitter"));

    bool sentDuringDelay = false;
    bool doubleUndoSent = false;
    play([&](int) {
        const int image = w().runEngine().splitImageNumber();
        if (image == 1 && !doubleUndoSent) {
            // Two undo requests taken up together at image 1, loop 1: the
            // second finds image 0, loop 1 and does nothing. A start request
            // during the run is dropped as well.
            doubleUndoSent = true;
            fromKeyboardThread([this] {
                w().startUndoSplit();
                w().startUndoSplit();
                w().startSplitter();
            });
            return BACKGROUND;
        }
        return greyOf(w().runEngine().splitImageFilenames().at(image));
    });
    TextWatcher watcher([&] {
        if (!sentDuringDelay && w().form().currentSplitImage->text().startsWith("Delayed Split")) {
            // Undo and skip are disabled for the delay.
            sentDuringDelay = true;
            fromKeyboardThread([this] {
                w().startUndoSplit();
                w().startSkipSplit();
                w().startSplitter();
            });
        }
    });
    watcher.start();
    run();
    EXPECT_TRUE(sentDuringDelay);
    EXPECT_TRUE(doubleUndoSent);
    EXPECT_EQ(notedPositions(notes), (Positions{{0, 1}, {1, 1}, {0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(keys(), Keys(4, "f1"));
    EXPECT_TRUE(modals.texts().isEmpty());
    expectIdleControls();
}

// Undo and skip requests taken up together at one event-processing point
// (the runner pressed both keys within a few milliseconds): each is judged on
// the position the one before it left, as the timer judges them, so that
// Vantrel and the timer end up at the same split.
struct QueuedMovesRow {
    const char* label;
    int at;
    bool skipFirst;
    int expected;
};

class QueuedMoves : public RunFixture, public ::testing::WithParamInterface<QueuedMovesRow> {};

TEST_P(QueuedMoves, AreEachJudgedOnThePositionTheOneBeforeLeft)
{
    const QueuedMovesRow row = GetParam();
    for (int i = 0; i < 4; ++i)
        addImage(QStringLiteral("%1.png").arg(i), i * 50);
    int after = -1;
    play([&](int capture) {
        switch (capture) {
        case 0:
            post([&] {
                w().runEngine().moveTo(row.at, 1);
            });
            break;
        case 1:
            // Queued during this frame, taken up together after it.
            fromKeyboardThread([&] {
                if (row.skipFirst) {
                    w().startSkipSplit();
                    w().startUndoSplit();
                } else {
                    w().startUndoSplit();
                    w().startSkipSplit();
                }
            });
            break;
        case 2:
            after = w().runEngine().splitImageNumber();
            post([this] { w().form().resetButton->click(); });
            break;
        }
        return BACKGROUND;
    });
    run();
    EXPECT_EQ(after, row.expected);
    EXPECT_EQ(w().form().undosplitButton->isEnabled(), false);
    EXPECT_TRUE(keys().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, QueuedMoves,
                         ::testing::Values(QueuedMovesRow{"FirstImageSkipThenUndo", 0, true, 0},
                                           QueuedMovesRow{"FirstImageUndoThenSkip", 0, false, 1},
                                           QueuedMovesRow{"LastImageUndoThenSkip", 3, false, 3},
                                           QueuedMovesRow{"LastImageSkipThenUndo", 3, true, 2}),
                         [](const ::testing::TestParamInfo<QueuedMovesRow>& info) {
                             return std::string(info.param.label);
                         });

// Reset and then the split key within a few milliseconds: the timer has reset
// and started again, so a new run must start once the reset one has ended
// (one new run, with Auto Start On Reset as without it).
class StartRightAfterReset : public RunFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(StartRightAfterReset, StartsOneNewRun)
{
    addImage("a.png", 0);
    w().form().autostartonresetCheckBox->setChecked(GetParam());
    play([&](int capture) {
        if (capture == 0) {
            fromKeyboardThread([this] {
                w().startReset();
                w().startSplitter();
            });
            return BACKGROUND;
        }
        return greyOf("a.png");
    });
    run();
    std::vector<double> runStarts;
    for (const CaptureNote& note : notes) {
        if (runStarts.empty() || runStarts.back() != note.runStart)
            runStarts.push_back(note.runStart);
    }
    EXPECT_EQ(runStarts.size(), 2u) << "the first run, then exactly one new run";
    EXPECT_EQ(keys(), Keys{"f1"});
    EXPECT_TRUE(modals.texts().isEmpty());
    expectIdleControls();
}

INSTANTIATE_TEST_SUITE_P(AutoStartOnReset, StartRightAfterReset, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Checked" : "Unchecked"); });

// A split image larger than a screen loads while the window keeps processing
// events. What arrives meanwhile acts as it would between two frames: a reset
// ends the run without waiting for the picture, an undo or skip moves the
// position and the image of the new one loads instead, and a start request is
// dropped.
struct LoadCase {
    const char* label;
    std::function<void(RunFixture&)> duringLoad;
    Positions compared;  // (image, loop) of every capture
    size_t keys;         // split keys sent
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.label; }

class LargeImageLoad : public RunFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LargeImageLoad, KeepsTheWindowResponsive)
{
    addImage("a.png", 100);
    // 4.8 megapixels, black.
    addFile("b.png", uniform_png(4000, 1200));
    greys["b.png"] = 0;
    addImage("c.png", 200);
    mirrorCurrentImage();

    // Seen at an event-processing point: the position is at image b, which is
    // being made current (its path is set) but not shown yet.
    int loadsSeen = 0;
    bool acted = false;
    TextWatcher watcher([&] {
        if (w().runEngine().splitImageNumber() != 1 || !w().runEngine().splitImagePath().endsWith(QStringLiteral("/b.png"))
            || w().form().currentsplitimagefileLabel->text() == QStringLiteral("b.png"))
            return;
        ++loadsSeen;
        if (!acted) {
            acted = true;
            GetParam().duringLoad(*this);
        }
    });
    watcher.start();
    run();
    EXPECT_GT(loadsSeen, 0) << "no events were processed while the image loaded";
    EXPECT_EQ(notedPositions(notes), GetParam().compared);
    EXPECT_EQ(keys(), Keys(GetParam().keys, "f1"));
    EXPECT_TRUE(modals.texts().isEmpty());
    expectIdleControls();
}

INSTANTIATE_TEST_SUITE_P(
    Run, LargeImageLoad,
    ::testing::Values(
        LoadCase{"Nothing", [](RunFixture&) {}, {{0, 1}, {1, 1}, {2, 1}}, 3},
        LoadCase{"ResetButton", [](RunFixture& f) { f.w().form().resetButton->click(); }, {{0, 1}}, 1},
        LoadCase{"ResetHotkey", [](RunFixture& f) { fromKeyboardThread([&f] { f.w().startReset(); }); }, {{0, 1}}, 1},
        LoadCase{"SkipSplit", [](RunFixture& f) { f.w().form().skipsplitButton->click(); }, {{0, 1}, {2, 1}}, 2},
        LoadCase{"UndoSplit", [](RunFixture& f) { f.w().form().undosplitButton->click(); }, {{0, 1}, {0, 1}, {1, 1}, {2, 1}}, 4},
        LoadCase{"UndoSplitHotkey", [](RunFixture& f) { fromKeyboardThread([&f] { f.w().startUndoSplit(); }); },
                 {{0, 1}, {0, 1}, {1, 1}, {2, 1}}, 4},
        LoadCase{"StartRequest", [](RunFixture& f) { fromKeyboardThread([&f] { f.w().startSplitter(); }); },
                 {{0, 1}, {1, 1}, {2, 1}}, 3}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.label); });

// The start checks decode every image of the folder; with large screenshots
// that takes seconds, during which the window answers and the hotkeys the
// timer has acted on are kept for the run: a Skip pressed during the checks
// skips the first image.
TEST_F(RunFixture, TheWindowAnswersDuringTheStartChecksAndKeepsTheirSkip)
{
    // 48 megapixels, black: it takes the checks a while to decode.
    addFile("a.png", uniform_png(8000, 6000));
    greys["a.png"] = 0;
    addImage("b.png", 100);
    addImage("c.png", 200);
    mirrorCurrentImage();

    int passesDuringChecks = 0;
    TextWatcher watcher([&] {
        if (w().runEngine().state() != RunState::Checking)
            return;
        if (passesDuringChecks++ == 0)
            fromKeyboardThread([this] { w().startSkipSplit(); });
    });
    watcher.start();
    run();
    EXPECT_GT(passesDuringChecks, 1) << "the window did not process events while the images were decoded";
    EXPECT_EQ(notedPositions(notes), (Positions{{1, 1}, {2, 1}})) << "the skip pressed during the checks";
    EXPECT_EQ(keys(), Keys(2, "f1"));
    EXPECT_TRUE(modals.texts().isEmpty());
    expectIdleControls();
}

}  // namespace

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
