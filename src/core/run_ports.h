// What the run engine needs from its surroundings, in small parts: the clock
// and its waits, the controls it reads, the picture of the game, the timer's
// keys, and an observer of what the run shows. The main window implements
// them all; the replay and the tests only those they use.
#pragma once

#include <QString>
#include <optional>
#include <variant>

#include <opencv2/core.hpp>

#include "run_plan.h"

// The check boxes the run reads.
enum class RunOption {
    Loop,
    AutoStartOnReset,
    GroupDummySplits,
    CustomPauseTimes,
    CustomThresholds,
    ShowLiveSimilarity,
    ShowHighestSimilarity,
};

// The keys the run presses for the timer.
enum class TimerKey { Split, Reset, Pause };

// The clock (monotonic seconds) and the three ways the run waits.
class RunClock {
public:
    virtual ~RunClock() = default;
    virtual double now() = 0;
    virtual void sleepFor(double seconds) = 0;  // no events meanwhile
    virtual void processEvents() = 0;           // the events pending now
    virtual void waitWithEvents() = 0;          // about a millisecond, processing events
    // About a millisecond while an image decodes on another thread, processing
    // events. Time spent here belongs to the machine, not to the run: a clock
    // that is a recording's keeps still.
    virtual void waitForLoad() = 0;
};

// The controls, read at the moment the run needs them.
class RunControls {
public:
    virtual ~RunControls() = default;
    // The folder as the folder field names it; none when no folder has been
    // chosen.
    virtual std::optional<QString> chosenFolder() = 0;
    virtual QString splitImageDirectory() = 0;  // the folder the images are read from
    virtual double threshold() = 0;
    virtual double pauseSeconds() = 0;
    virtual double fpsLimit() = 0;
    virtual int comparisonMethod() = 0;
    virtual bool isChecked(RunOption option) = 0;
    // Whether a key has been assigned to the timer action.
    virtual bool keySet(TimerKey key) = 0;
    // A custom value goes into its box, which rounds it to what it can show;
    // the run reads the box back.
    virtual void setThreshold(double value) = 0;
    virtual void setPauseSeconds(double value) = 0;
    // Whether a start may follow a run that ended (Start is disabled while a
    // hotkey is being assigned).
    virtual bool startAllowed() = 0;
    // The application is quitting: the run leaves without restarting.
    virtual bool quitRequested() = 0;
};

// The game window the run watches.
class RunCapture {
public:
    virtual ~RunCapture() = default;
    virtual bool chosenWindowOpen() = 0;
    // The region in comparison form for the masking; black when nothing could
    // be captured. Valid until the next capture.
    virtual const cv::Mat& captureForComparison(bool masked) = 0;
};

// The timer the run drives.
class TimerOutput {
public:
    virtual ~TimerOutput() = default;
    // Presses the timer's key for the action; false when it could not be
    // sent. Asked only for keys that are set.
    virtual bool press(TimerKey key) = 0;
};

// What the file label under the split image tells: nothing, the name of the
// split image shown, or a key that could not be sent.
using FileLabel = std::variant<std::monostate, QString, TimerKey>;

// The two countdowns the split image's place shows.
enum class Countdown { Delay, Pause };

// What the run shows, as values; a host shows what it cares about.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The run has passed its start checks; events are processed right after.
    virtual void runStarted() {}
    // The run's end; events are processed right after.
    virtual void runEnded() {}
    // A reset: Start shows its idle caption at once.
    virtual void resetTaken() {}
    virtual void refused(const StartRefusal& /*refusal*/) {}
    // The current split image in display form (RGB), with its file name.
    virtual void splitImageShown(const cv::Mat& /*rgbDisplayForm*/, const QString& /*fileName*/) {}
    virtual void fileLabelShown(const FileLabel& /*label*/) {}
    virtual void countdownShown(Countdown /*kind*/, double /*remainingSeconds*/) {}
    // The repeat of the current split image; none during a pause.
    virtual void loopShown(std::optional<int> /*loop*/) {}
    // The similarities of the last frame; none where its box is unchecked.
    virtual void similaritiesShown(std::optional<double> /*live*/, std::optional<double> /*highest*/) {}
    virtual void movesAllowed(bool /*undo*/, bool /*skip*/) {}
    // A key the timer could not be sent; the run goes on.
    virtual void keyNotSent(TimerKey /*key*/) {}
    // A frame matched the split image at (image, loop); a dummy sends no key,
    // so a host that logs the run learns of its split only here.
    virtual void splitDecided(int /*image*/, int /*loop*/, bool /*dummy*/) {}
};

// The ports a run engine works with.
struct RunPorts {
    RunClock& clock;
    RunControls& controls;
    RunCapture& capture;
    TimerOutput& timer;
    RunObserver& observer;

    // A host that is all of them at once.
    template <typename Host>
    static RunPorts of(Host& host)
    {
        return RunPorts{host, host, host, host, host};
    }
};
