// Whole runs on the fake backends: matching, the below flag, dummies, delays,
// the pause key, repeats, looping, resets of every kind, Auto Start On Reset,
// and faults that come up during a run.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <chrono>
#include <cstdint>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <thread>

#include "message_texts.h"
#include "run_fixture.h"
#include "window_test_main.h"
#include "huge_images.h"

namespace {

using Keys = std::vector<std::string>;
using Positions = std::vector<std::pair<int, int>>;

// Seconds on the steady clock. A test subtracts runStartTime() from this value, which has a
// meaning only while both count from the same clock.
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Emits from a thread of its own, as the keyboard facility does.
void fromKeyboardThread(const std::function<void()>& emitSignals)
{
    // Joining makes the emission complete on return, so requests keep their order and the
    // references the callers capture stay valid. A slot connected to block until the window's
    // thread has run it would deadlock here.
    std::thread(emitSignals).join();
}

using RunLoop = RunFixture;

// Reaching the threshold is enough to split. Captures 0 to 2 give 1 - 52/255 = 0.796 and go by;
// capture 3 gives 1 - 51/255 = 0.8 and splits, which makes four captures.
TEST_F(RunLoop, SplitsOnTheFirstFrameThatReachesTheThresholdAndEndsAtTheLastSplit)
{
    addImage("a.png", 0);
    w().form().similaritythresholdDoubleSpinBox->setValue(0.8);
    // The last split ends the run at once: this pause never starts.
    w().form().pauseDoubleSpinBox->setValue(5);
    // Grey 52 is a similarity just under 0.8, grey 51 exactly 0.8.
    play([](int capture) { return capture < 3 ? 52 : 51; });
    // The texts are collected in sets because they are there only while the run goes on and the
    // watcher meets the same one many times.
    std::set<QString> liveTexts;
    std::set<QString> imageTexts;
    TextWatcher watcher([&] {
        liveTexts.insert(w().form().livesimilarityLabel->text());
        imageTexts.insert(w().form().currentSplitImage->text());
    });
    watcher.start();
    run();
    EXPECT_EQ(keys(), Keys{"f1"});
    EXPECT_EQ(windows->captureCount(), 4);
    EXPECT_EQ(w().runEngine().similarity(), 0.8);
    EXPECT_EQ(w().runEngine().highestSimilarity(), 0.8);
    // Rounding to two decimals would show 0.80 for 0.796 and make a frame that does not split look
    // like one that should.
    EXPECT_TRUE(liveTexts.count("0.79")) << "the live similarity, cut to four characters";
    for (const QString& text : imageTexts)
        EXPECT_FALSE(text.startsWith("None (Paused)")) << text.toStdString();
    EXPECT_TRUE(modals.texts().isEmpty());
    expectIdleControls();
}

// Grey 60 against the black image is a similarity of 0.765, below the threshold of 0.9, so the run
// keeps comparing until the reset posted at the fourth capture.
TEST_F(RunLoop, HiddenSimilaritiesShowABlank)
{
    addImage("a.png", 0);
    w().form().showlivesimilarityCheckBox->setChecked(false);
    w().form().showhighestsimilarityCheckBox->setChecked(false);
    std::set<QString> texts;
    play([&](int capture) {
        if (capture == 3)
            post([this] { w().form().resetButton->click(); });
        return 60;
    });
    TextWatcher watcher([&] {
        // Labels are read only while the button says that a run is on, so that texts from before
        // or after it cannot satisfy the check.
        if (w().form().startsplitterButton->text() == QStringLiteral("Running.."))
            texts.insert(w().form().livesimilarityLabel->text() + "|" + w().form().highestsimilarityLabel->text());
    });
    watcher.start();
    run();
    EXPECT_TRUE(texts.count(" | ")) << "blank labels while comparing";
    // 0.001 is the value the highest similarity starts from; anything above it shows that
    // comparisons were recorded although the labels stay blank.
    EXPECT_FALSE(w().runEngine().highestSimilarity() <= 0.001) << "the highest similarity is still kept";
}

// The four pictures have similarities 0.02, 1, 0.8 and 0.6 at a threshold of 0.8. The second arms
// the flag, the third is equal to the threshold and so not below it, and the fourth splits.
TEST_F(RunLoop, BelowFlagArmsAtTheThresholdAndSplitsOnceBelowIt)
{
    addImage("a {b}.png", 0);
    w().form().similaritythresholdDoubleSpinBox->setValue(0.8);
    int capturesWhenEventsRan = -1;
    // Below the threshold, reached (arms), exactly the threshold (no split
    // once armed), below it (split).
    const int greys[] = {BACKGROUND, 0, 51, 102};
    play([&](int capture) {
        // Posted while the arming frame is captured. If events were processed right after that
        // frame, the action would count two captures; it counts three because the next capture
        // comes first.
        if (capture == 1)
            post([&] { capturesWhenEventsRan = windows->captureCount(); });
        // The index stops at the last entry, so a run that fails to split goes on with the last
        // grey level instead of reading past the table.
        return greys[std::min(capture, 3)];
    });
    run();
    EXPECT_EQ(keys(), Keys{"f1"});
    EXPECT_EQ(windows->captureCount(), 4);
    // The frame after arming follows at once, without processing events.
    EXPECT_EQ(capturesWhenEventsRan, 3);
}

// The last image ends the run without a pause, so a pause text can only come from the dummy. The
// single f1 belongs to b. The delay in the dummy's name would be shorter than the failsafe, which
// is why its absence is checked through the texts.
TEST_F(RunLoop, DummyImageSendsNoKeyAndHasNoDelayButThePauseRuns)
{
    addImage("a #5000# {d}.png", 0);
    addImage("b.png", 50);
    w().form().pauseDoubleSpinBox->setValue(0.05);
    mirrorCurrentImage();
    std::set<QString> texts;
    TextWatcher watcher([&] { texts.insert(w().form().currentSplitImage->text()); });
    watcher.start();
    run();
    EXPECT_EQ(keys(), Keys{"f1"});
    EXPECT_EQ(positions(), (Positions{{0, 1}, {1, 1}}));
    bool paused = false;
    for (const QString& text : texts) {
        EXPECT_FALSE(text.startsWith("Delayed Split")) << text.toStdString();
        paused |= QRegularExpression("^None \\(Paused\\)\\. \\d+\\.\\d sec remaining$").match(text).hasMatch();
    }
    EXPECT_TRUE(paused);
}

// f3 is the pause key from SetUp(), and it is expected instead of f1, not in addition to it.
TEST_F(RunLoop, PauseFlagSendsThePauseKeyAfterTheDelay)
{
    addImage("a #150# {p}.png", 0);
    mirrorCurrentImage();
    bool delayed = false;
    bool keySentDuringDelay = false;
    bool controlsDuringDelay = true;
    TextWatcher watcher([&] {
        const QString text = w().form().currentSplitImage->text();
        if (!text.startsWith("Delayed Split: "))
            return;
        delayed = true;
        EXPECT_TRUE(QRegularExpression("^Delayed Split: \\d+\\.\\d sec remaining$").match(text).hasMatch())
            << text.toStdString();
        keySentDuringDelay |= !keys().empty();
        // This flag starts true and is only ever cleared, so it would also hold if no delay had
        // been seen; the check of delayed rules that out.
        controlsDuringDelay &= !w().form().undosplitButton->isEnabled() && !w().form().skipsplitButton->isEnabled()
                               && w().form().currentsplitimagefileLabel->text() == QStringLiteral(" ");
    });
    watcher.start();
    run();
    EXPECT_TRUE(delayed);
    EXPECT_FALSE(keySentDuringDelay);
    EXPECT_TRUE(controlsDuringDelay);
    EXPECT_EQ(keys(), Keys{"f3"});
}

// Each position matches at its first capture, so there is one note for each split: three repeats
// of a, then b. A note is taken before its frame is compared, so its highest similarity must still
// be the starting value 0.001, not the 1 reached at the repeat before.
TEST_F(RunLoop, RepeatCountSplitsOnTheSameImageWithItsHighestSimilarityAnew)
{
    addImage("a @3@.png", 0);
    addImage("b.png", 50);
    w().form().pauseDoubleSpinBox->setValue(0.02);
    mirrorCurrentImage();
    std::set<QString> loopLabels;
    TextWatcher watcher([&] { loopLabels.insert(w().form().imageloopLabel->text()); });
    watcher.start();
    run();
    EXPECT_EQ(keys(), Keys(4, "f1"));
    // Fatal, because the loop below indexes expected, which has four entries, by the number of
    // notes.
    ASSERT_EQ(notes.size(), 4u);
    const Positions expected{{0, 1}, {0, 2}, {0, 3}, {1, 1}};
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(std::make_pair(notes[i].image, notes[i].loop), expected[i]);
        EXPECT_EQ(notes[i].loopLabel, QStringLiteral("Image Loop #: %1").arg(expected[i].second));
        EXPECT_EQ(notes[i].highest, 0.001) << "highest similarity restarted at repeat " << i;
    }
    EXPECT_TRUE(loopLabels.count(QStringLiteral("Image Loop #:     -")));
}

// The captures alternate between a and b, so notes[1] is at the last image and notes[2] is the
// first one after the wrap.
TEST_F(RunLoop, LoopSplitImagesWrapsToTheFirstImage)
{
    addImage("a.png", 0);
    addImage("b.png", 50);
    w().form().loopCheckBox->setChecked(true);
    play([this](int capture) {
        if (capture == 5)
            post([this] { w().form().resetButton->click(); });
        return greyOf(w().runEngine().splitImageFilenames().at(w().runEngine().splitImageNumber()));
    });
    run();
    ASSERT_EQ(notes.size(), 6u);
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(notes[i].image, static_cast<int>(i % 2));
    // The reset is posted during the sixth capture, but that frame matches and sends its key
    // before events are processed again, hence six keys and not five.
    EXPECT_EQ(keys(), Keys(6, "f1"));
    // At the last image Skip Split stays disabled; after the wrap Undo Split
    // is disabled at image 0, loop 1.
    EXPECT_FALSE(notes[1].skipEnabled);
    EXPECT_TRUE(notes[1].undoEnabled);
    EXPECT_FALSE(notes[2].undoEnabled);
    expectIdleControls();
}

struct ResetCase {
    const char* label;
    // Takes the fixture as a parameter because the table of cases is built before any test object
    // exists.
    std::function<void(RunFixture&)> resetAt;  // at the third capture
};

class Resets : public RunFixture, public ::testing::WithParamInterface<ResetCase> {};

// The background matches neither image, so only the reset can end the run. It is requested during
// the third capture and takes effect at the event processing after that frame, before a fourth
// capture.
TEST_P(Resets, EndTheRunWithoutAKey)
{
    addImage("a.png", 0);
    addImage("b.png", 50);
    play([this](int capture) {
        if (capture == 2)
            GetParam().resetAt(*this);
        return BACKGROUND;
    });
    run();
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(windows->captureCount(), 3) << "no frame after the reset";
    EXPECT_TRUE(modals.texts().isEmpty());
    expectIdleControls();
}

// The button click and the closing of the window are posted, so that they do not happen in the
// middle of a capture. The hotkey case needs no post(): its request comes from another thread and
// waits for the window's thread to process events.
INSTANTIATE_TEST_SUITE_P(
    Run, Resets,
    ::testing::Values(
        ResetCase{"Button", [](RunFixture& f) { RunFixture::post([&f] { f.w().form().resetButton->click(); }); }},
        ResetCase{"Hotkey", [](RunFixture& f) { fromKeyboardThread([&f] { f.w().startReset(); }); }},
        ResetCase{"WindowClosed",
                  [](RunFixture& f) { RunFixture::post([&f] { f.windows->closeWindow(f.game); }); }}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.label); });

// The reset arrives when the image has matched but its key is still held back by the delay. The
// flag posted keeps the watcher, which sees the delay text again and again, from sending a second
// request.
TEST_F(RunLoop, ResetDuringTheDelayDropsTheSplit)
{
    addImage("a #5000#.png", 0);
    mirrorCurrentImage();
    bool posted = false;
    TextWatcher watcher([&] {
        if (!posted && w().form().currentSplitImage->text().startsWith("Delayed Split")) {
            posted = true;
            fromKeyboardThread([this] { w().startReset(); });
        }
    });
    watcher.start();
    run();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(keys().empty());
    expectIdleControls();
}

TEST_F(RunLoop, ResetImageSendsTheResetKeyAndEndsTheRun)
{
    addImage("a.png", 0);
    addImage("reset (0.9).png", 200);
    // The background is 50 away from the reset image, a similarity of 0.804 and below its
    // threshold of 0.9. Grey 200 matches it exactly, while against a it gives only 0.216.
    play([](int capture) { return capture < 5 ? BACKGROUND : 200; });
    run();
    EXPECT_EQ(keys(), Keys{"f2"});
    // One capture per frame serves both comparisons: the sixth frame matches.
    EXPECT_EQ(windows->captureCount(), 6);
    EXPECT_TRUE(modals.texts().isEmpty());
    expectIdleControls();
}

// A key the keyboard facility cannot send: the run goes on, the file label
// says so (through the pause and after the run), and so does standard error.
struct UnsendableKeyRow {
    const char* name;
    // The key as SetUp() enters it in the window: f1 for split, f2 for reset.
    const char* failing;
    const char* message;
};

class UnsendableKey : public RunFixture, public ::testing::WithParamInterface<UnsendableKeyRow> {};

// The fake keyboard lists a key even when sending it fails, so keys() shows the attempts. In the
// split case both f1 attempts fail and b is still reached; in the reset case f1 works and f2 is
// attempted once the reset image shows.
TEST_P(UnsendableKey, IsShownAndTheRunGoesOn)
{
    const UnsendableKeyRow row = GetParam();
    keyboard->failSending(row.failing);
    addImage("a.png", 0);
    addImage("b.png", 40);
    addImage("reset (0.9).png", 200);
    w().form().pauseDoubleSpinBox->setValue(0.2);
    // a matches at once; during the pause and on b the reset image shows when
    // the reset key is the one tested, else b shows.
    const bool resetCase = std::string(row.failing) == "f2";
    QString labelDuringPause;
    play([&](int capture) {
        if (capture == 0)
            return 0;
        // The pause itself needs no picture of the split image; the capture that gets here during
        // it is made for the reset image. That is why the split case has a reset image too,
        // although it never matches there: grey 40 against 200 is 0.373.
        if (w().form().currentSplitImage->text().startsWith("None (Paused)") && labelDuringPause.isEmpty())
            labelDuringPause = w().form().currentsplitimagefileLabel->text();
        return resetCase ? 200 : 40;
    });
    // Started before the run and collected right after it, since the capture of standard error has
    // to be closed before its text can be read.
    testing::internal::CaptureStderr();
    run();
    const std::string errors = testing::internal::GetCapturedStderr();

    const Keys expected = resetCase ? Keys{"f1", "f2"} : Keys{"f1", "f1"};
    EXPECT_EQ(keys(), expected) << "the run went on";
    // In the reset case the failing key is attempted only after a capture during the pause has
    // matched, so the label read at the first such capture cannot carry the message yet.
    if (!resetCase) {
        EXPECT_EQ(labelDuringPause, QString::fromLatin1(row.message));
    }
    EXPECT_EQ(w().form().currentsplitimagefileLabel->text(), QString::fromLatin1(row.message));
    EXPECT_NE(errors.find(row.message), std::string::npos) << errors;
    EXPECT_TRUE(modals.texts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Keys, UnsendableKey,
                         ::testing::Values(UnsendableKeyRow{"Split", "f1", "Split key could not be sent"},
                                           UnsendableKeyRow{"Reset", "f2", "Reset key could not be sent"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLoop, ResetImageOfOtherMaskingCostsASecondCapture)
{
    addImage("a.png", 0);
    addImage("reset {m} (0.9).png", 200, 255);
    // The frames take captures 0 and 1, 2 and 3, 4 and 5. Capture 5 already shows grey 200, but it
    // serves the split image, where it gives 0.216. Capture 6 is the first of that grey to be
    // compared with the reset image.
    play([](int capture) { return capture < 5 ? BACKGROUND : 200; });
    run();
    EXPECT_EQ(keys(), Keys{"f2"});
    // Three frames of two captures (the reset image's first), then the
    // fourth frame's capture for the reset image matches.
    EXPECT_EQ(windows->captureCount(), 7);
}

// The split has been decided when the reset image appears, but its key is still waiting. The reset
// must drop that key, so f1 may not appear before or after f2.
TEST_F(RunLoop, ResetImageDuringTheDelaySendsOnlyTheResetKey)
{
    addImage("a #5000#.png", 0);
    addImage("reset (0.9).png", 200);
    // The split image matches at once; then the reset image shows.
    play([](int capture) { return capture == 0 ? 0 : 200; });
    run();
    EXPECT_EQ(keys(), Keys{"f2"});
    expectIdleControls();
}

TEST_F(RunLoop, ResetImageIsNotComparedDuringItsPause)
{
    addImage("a.png", 0);
    // A pause of 30 seconds is longer than the failsafe of 20, so it covers the whole run. The
    // picture equals the reset image from the first capture on, and comparing it even once would
    // send f2.
    addImage("reset (0.9) [30].png", 200);
    play([this](int capture) {
        if (capture == 5)
            post([this] { w().form().resetButton->click(); });
        return 200;
    });
    run();
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(windows->captureCount(), 6) << "only the split image's capture in each frame";
}

// Three runs follow from one call of runSplitter(). If a restart called the routine from within
// itself, each run would sit deeper on the stack than the one before, and a long session would use
// it up.
TEST_F(RunLoop, AutoStartOnResetStartsOverWithoutNesting)
{
    addImage("a.png", 0);
    addImage("b.png", 50);
    w().form().autostartonresetCheckBox->setChecked(true);
    std::vector<std::uintptr_t> stackAtFirstCapture;
    std::vector<double> starts;
    play([&](int) {
        // The address of this local variable stands for the stack depth at a capture. It is noted
        // at the first capture of a run, recognised by a start time that differs from the last one
        // stored.
        volatile char marker = 0;
        if (starts.empty() || starts.back() != w().runEngine().runStartTime()) {
            starts.push_back(w().runEngine().runStartTime());
            stackAtFirstCapture.push_back(reinterpret_cast<std::uintptr_t>(&marker));
            const bool last = starts.size() == 3;
            // The flag last is captured by value because the action runs after this picture
            // function has returned. At the third run the box is unchecked before the click, so
            // that this reset is the final one.
            post([this, last] {
                if (last)
                    w().form().autostartonresetCheckBox->setChecked(false);
                w().form().resetButton->click();
            });
        }
        return BACKGROUND;
    });
    run();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_LT(starts[0], starts[1]);
    EXPECT_LT(starts[1], starts[2]);
    // Every run's routine sits at the same depth of the stack.
    EXPECT_EQ(stackAtFirstCapture[1], stackAtFirstCapture[0]);
    EXPECT_EQ(stackAtFirstCapture[2], stackAtFirstCapture[0]);
    EXPECT_TRUE(keys().empty());
    expectIdleControls();
}

// A run compares only the split image for 0.1 seconds, then the reset image matches, sends f2 and
// starts the next run. A pause still counted from the first start would be over at once in the
// later runs.
TEST_F(RunLoop, AutoStartCountsTheResetImagePauseFromTheNewStart)
{
    addImage("a.png", 0);
    addImage("reset (0.9) [0.1].png", 200);
    w().form().autostartonresetCheckBox->setChecked(true);
    // The reset image shows all the time.
    std::map<double, int> capturesPerRun;
    std::map<double, double> lastCaptureAfterStart;
    play([&](int) {
        ++capturesPerRun[w().runEngine().runStartTime()];
        lastCaptureAfterStart[w().runEngine().runStartTime()] = steadySeconds() - w().runEngine().runStartTime();
        // Two reset keys have been sent once the third run is going. Unchecking the box there lets
        // the third f2 end the run for good, which gives three keys and three start times.
        if (keys().size() == 2)
            w().form().autostartonresetCheckBox->setChecked(false);
        return 200;
    });
    run();
    EXPECT_EQ(keys(), Keys(3, "f2"));
    ASSERT_EQ(capturesPerRun.size(), 3u);
    // A run with a single capture would mean that the reset image was compared at the first frame.
    // The time of the last capture shows that the match came after the pause and not before it.
    for (const auto& [start, captures] : capturesPerRun) {
        // Frames compare only the split image until the pause has passed.
        EXPECT_GT(captures, 1);
        EXPECT_GT(lastCaptureAfterStart[start], 0.1);
    }
    expectIdleControls();
}

// Without Auto Start On Reset the closed window ends a run silently, as in the WindowClosed case
// of Resets. Here the restart goes through the start checks, which refuse once with a message; two
// captures show that no second run began comparing.
TEST_F(RunLoop, AutoStartAfterTheWindowClosedRefusesWithRegionError)
{
    addImage("a.png", 0);
    w().form().autostartonresetCheckBox->setChecked(true);
    play([this](int capture) {
        if (capture == 1)
            post([this] { windows->closeWindow(game); });
        return BACKGROUND;
    });
    run();
    EXPECT_EQ(modals.texts(), QStringList{message_texts::regionError()});
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(windows->captureCount(), 2);
    expectIdleControls();
}

TEST_F(RunLoop, ClosingTheMainWindowEndsTheRunWithoutRestarting)
{
    addImage("a.png", 0);
    w().form().autostartonresetCheckBox->setChecked(true);
    // A close question, if the settings changed, is answered No.
    modals.setDefaultAnswer(QMessageBox::No);
    // Shown first, so that close() acts on a visible window and the check of isVisible() after the
    // run has a meaning.
    w().show();
    play([this](int capture) {
        if (capture == 2) {
            post([this] {
                // What closing the window does: the close handler accepts
                // the close and asks the application to quit.
                w().close();
                QCoreApplication::exit(0);
            });
        }
        return BACKGROUND;
    });
    run();
    EXPECT_FALSE(w().isVisible());
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(windows->captureCount(), 3);

    // The close handler asked the application to quit, which stops every
    // later event loop of this process; let it quit so that they work again.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Faults that the start checks could not foresee: the run ends with the
// message that a start would have shown, and the controls return to idle.
struct FaultCase {
    const char* label;
    // Called inside the first capture, before its picture is returned, so the fault is in place
    // when the run turns to the second image.
    std::function<void(RunFixture&)> during;  // while the first image is compared
    QString message;
};

class RunFaults : public RunFixture, public ::testing::WithParamInterface<FaultCase> {};

// Both images pass the start checks. Then the first capture brings in the fault and still matches
// a, so one f1 is sent, and the run fails when it comes to b.
TEST_P(RunFaults, EndTheRunWithTheStartCheckMessage)
{
    addImage("a.png", 0);
    addImage("b {m}.png", 50, 255);
    play([this](int capture) {
        if (capture == 0)
            GetParam().during(*this);
        return greyOf(w().runEngine().splitImageFilenames().at(w().runEngine().splitImageNumber()));
    });
    bool boxSeen = false;
    bool runningWhileShown = true;
    TextWatcher watcher([&] {
        // The zero timer keeps firing in the message box's own event loop, which is how the
        // controls can be read while the box is up. The check of boxSeen makes sure that this
        // happened at least once.
        if (!QApplication::activeModalWidget())
            return;
        boxSeen = true;
        runningWhileShown &= w().form().startsplitterButton->text() == QStringLiteral("Running..")
                             && !w().form().startsplitterButton->isEnabled() && !w().form().undosplitButton->isEnabled()
                             && !w().form().skipsplitButton->isEnabled();
    });
    watcher.start();
    run();
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(modals.texts(), QStringList{GetParam().message});
    EXPECT_TRUE(runningWhileShown) << "no start request can slip in while the message is up";
    EXPECT_EQ(keys(), Keys{"f1"});
    expectIdleControls();
}

// The name b {m}.png has neither a threshold nor a pause time in it, so checking one of the custom
// boxes makes it unacceptable from then on. The name a.png lacks them as well, but a is already
// being compared, so the message names b.
INSTANTIATE_TEST_SUITE_P(
    Run, RunFaults,
    ::testing::Values(
        FaultCase{"ImageDeleted", [](RunFixture& f) { QFile::remove(f.imagePath("b {m}.png")); },
                  message_texts::imageTypeError("b {m}.png")},
        FaultCase{"ImageReplacedByText", [](RunFixture& f) { f.addFile("b {m}.png", "text"); },
                  message_texts::imageTypeError("b {m}.png")},
        FaultCase{"ImageReplacedByOneAboveTheSizeLimit",
                  [](RunFixture& f) { f.addFile("b {m}.png", uniform_png(12000, 12000)); },
                  message_texts::imageTypeError("b {m}.png")},
        FaultCase{"AlphaLost",
                  [](RunFixture& f) {
                      // A readable picture of the same size and grey, so nothing but the missing
                      // alpha channel, which {m} asks for, can stop the run.
                      const cv::Mat opaque(12, 16, CV_8UC3, cv::Scalar::all(50));
                      cv::imwrite(f.imagePath("b {m}.png").toStdString(), opaque);
                  },
                  message_texts::alphaChannelError("b {m}.png")},
        FaultCase{"CustomThresholdsChecked",
                  [](RunFixture& f) { f.w().form().customthresholdsCheckBox->setChecked(true); },
                  message_texts::customThresholdError("b {m}.png")},
        FaultCase{"CustomPauseTimesChecked",
                  [](RunFixture& f) { f.w().form().custompausetimesCheckBox->setChecked(true); },
                  message_texts::customPauseError("b {m}.png")},
        FaultCase{"FolderChanged",
                  [](RunFixture& f) { f.w().form().splitimagefolderLineEdit->setText(f.folder.path() + "/elsewhere/"); },
                  message_texts::splitImageDirectoryNotFoundError()},
        FaultCase{"FolderDeleted", [](RunFixture& f) { QDir(f.folder.path()).removeRecursively(); },
                  message_texts::splitImageDirectoryNotFoundError()},
        FaultCase{"FolderRenamed",
                  [](RunFixture& f) { QDir().rename(f.folder.path(), f.work_dir.filePath("renamed")); },
                  message_texts::splitImageDirectoryNotFoundError()}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

// The spin box keeps two decimals, so 0.957 becomes 0.96 for the split image, while the reset
// image's threshold does not pass through it and stays 0.957. The pause of 1e12 is cut to the
// largest value its box takes.
TEST_F(RunLoop, CustomValuesGoThroughTheSpinBoxes)
{
    addImage("a (0.957) [1e12].png", 0);
    addImage("reset (0.957).png", 200);
    w().form().customthresholdsCheckBox->setChecked(true);
    w().form().custompausetimesCheckBox->setChecked(false);
    double threshold = 0;
    play([&](int) {
        threshold = w().form().similaritythresholdDoubleSpinBox->value();
        post([this] { w().form().resetButton->click(); });
        return BACKGROUND;
    });
    run();
    EXPECT_EQ(threshold, 0.96);
    // Fatal, since the next line dereferences the optional.
    ASSERT_TRUE(w().runEngine().resetImageThreshold());
    EXPECT_EQ(*w().runEngine().resetImageThreshold(), 0.957);

    w().form().custompausetimesCheckBox->setChecked(true);
    // Custom pause times are left off for the first run, as the reset image has none in its name.
    // The rename adds one before the second run, which reads the folder again and uses the same
    // picture function, so it too is reset after its first capture.
    QFile::rename(imagePath("reset (0.957).png"), imagePath("reset (0.957) [0].png"));
    run();
    EXPECT_EQ(w().form().pauseDoubleSpinBox->value(), 999999999.0);
}

}  // namespace

int main(int argc, char** argv) { return runWindowTests(argc, argv); }
