// The run: start checks, the split images one after another, the frames of
// each, delays, pauses, repeats, the reset image, and the run controls (reset,
// undo, skip). It needs no window: everything it reads, waits for, captures,
// presses or shows goes through its ports (run_ports.h). The main window
// implements them all; the tests drive the engine with a scripted clock and
// scripted frames.
#pragma once

#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>

#include "compare.h"
#include "image_forms.h"
#include "run_plan.h"
#include "run_ports.h"

// What the window's Similarity Threshold and Pause boxes hold of a custom
// value (two decimals, within their ranges): hosts without the boxes keep
// these.
double threshold_box_value(double value);
double pause_box_value(double value);

enum class RunState {
    Idle,
    Checking,   // the start checks; undo, skip and reset wait for the run
    Starting,   // Start shows "Running..", the first events are processed;
                // undo and skip wait for the run's position
    Comparing,  // the frames of a split image
    Delay,      // the split is decided; its key follows the delay
    Pause,      // after a split
    Ending,     // the run has left its loop; its end is not shown yet
    Stopping,   // reset, or the end shown: the routine has not returned yet
};

class RunEngine {
public:
    explicit RunEngine(const RunPorts& ports);
    ~RunEngine();
    RunEngine(const RunEngine&) = delete;
    RunEngine& operator=(const RunEngine&) = delete;

    // The run controls. runSplitter returns when the run (and any run that
    // follows it at once) has ended; the others act on the run that is
    // going on, from the events it processes.
    void runSplitter();
    void reset();
    void undoSplit();
    void skipSplit();

    // Makes a position current, as undo and skip do. For tests and tools that
    // place the run.
    void moveTo(int splitImageNumber, int loopNumber);

    RunState state() const { return state_; }
    bool isIdle() const { return state_ == RunState::Idle; }

    // The plan of the last start.
    const QStringList& splitImageFilenames() const { return split_image_filenames_; }
    int numberOfSplitImages() const { return number_of_split_images_; }
    const std::vector<bool>& dummySplits() const { return plan_.dummy_splits_array; }
    const std::vector<int>& splitImageLoopAmount() const { return plan_.split_image_loop_amount; }
    const std::vector<std::vector<int>>& splitGroups() const { return plan_.split_groups; }

    // The position and the current split image.
    int splitImageNumber() const { return split_image_number_; }
    int loopNumber() const { return loop_number_; }
    double runStartTime() const { return run_start_time_; }
    const QString& splitImagePath() const { return split_image_path_; }
    double similarity() const { return similarity_; }
    double highestSimilarity() const { return highest_similarity_; }

    // The reset image of the last start (no name: none).
    const std::optional<QString>& resetImageName() const { return reset_image_name_; }
    const cv::Mat& resetImage() const { return reset_image_.image(); }
    const cv::Mat& resetMask() const { return reset_image_.mask(); }
    std::optional<double> resetImageThreshold() const { return reset_image_threshold_; }
    double resetImagePauseTime() const { return reset_image_pause_time_; }

    // The split and the undo/skip rules at the current position.
    bool skipAllowedByRules() const;
    bool undoAllowedByRules() const;

private:
    enum class RunEnd { Finished, Reset, Fault, Quit };

    std::optional<StartRefusal> runStartChecks();
    std::optional<StartRefusal> checkSplitImageEntries(const QString& directory, const StartCheckOptions& options);
    void findResetImage();
    // Runs `work` on the loading thread while events are processed; nothing
    // when the application quits meanwhile (the work then finishes unseen).
    template <typename Work>
    std::optional<std::invoke_result_t<Work>> inBackground(Work work);
    void takeEarlyRequests();
    bool undoMove();
    bool skipMove();
    void updateSplitImage();
    std::optional<SplitImageForms> loadSplitImage(const QString& path, bool masked);
    RunEnd runSplitImages();
    bool compareFrames(double frameOrigin);
    bool delayCountdown();
    bool pauseCountdown();
    // Counts down `seconds` (read at every step); true when it ran out or the
    // position moved from (image, loop), false when the run ends meanwhile.
    bool countdown(Countdown kind, const std::function<double()>& seconds, int image, int loop);
    bool shouldCheckResetImage();
    bool resetImageMatches(const cv::Mat& capture);
    void enter(RunState phase);
    void sendTimerKey(TimerKey key);
    void showRunEnd();
    void showMovesByRules();
    void clearSplitImageDisplay();
    bool runEndRequested();
    RunEnd runEndKind();
    bool runTakesMoves();
    bool positionWithinPlan() const;

    RunClock& clock_;
    RunControls& controls_;
    RunCapture& capture_;
    TimerOutput& timer_;
    RunObserver& observer_;
    RunState state_ = RunState::Idle;

    // The plan.
    QStringList split_image_filenames_;
    int number_of_split_images_ = 0;
    SplitPlan plan_;

    // The position and the current split image.
    int split_image_number_ = 0;
    int loop_number_ = 1;
    bool split_below_threshold_ = false;
    double run_start_time_ = 0.0;
    QString split_image_path_;
    int flags_ = 0;
    cv::Mat split_image_display_;
    PreparedImage split_image_;  // comparison form and mask (empty: no mask)
    double split_delay_ = 0.0;
    double similarity_ = 0.0;
    double highest_similarity_ = 0.001;

    // The reset image.
    std::optional<QString> reset_image_name_;
    PreparedImage reset_image_;  // empty: no reset image
    std::optional<double> reset_image_threshold_;
    double reset_image_pause_time_ = 0.0;

    // Why the current split image cannot be used (set by updateSplitImage);
    // the run ends with this message at its next end test.
    std::optional<StartRefusal> split_image_fault_;
    // A start request taken up after a reset, before the reset run has left
    // its loop: the next run starts as soon as that one has ended.
    bool start_requested_after_reset_ = false;
    // Undo, skip and reset requests taken while the start checks decode the
    // images or the run shows its start: the timer has acted on them, so the
    // run does too, in order, once its position is set.
    enum class EarlyRequest { Undo, Skip, Reset };
    std::vector<EarlyRequest> early_requests_;
    // The last key that could not be sent, shown until the next image's name.
    std::optional<TimerKey> key_failure_;

    // Images above this many pixels load on split_image_loader_ while events
    // are processed; smaller ones (a 2560x1600 screen and less) decode in
    // place, within tens of milliseconds.
    static constexpr qint64 IN_PLACE_DECODE_PIXELS = 2560 * 1600;
    QThreadPool split_image_loader_;
    // True while updateSplitImage waits for a large image; an undo or skip
    // handled meanwhile sets split_image_reload_ instead of loading.
    bool split_image_loading_ = false;
    bool split_image_reload_ = false;
};
